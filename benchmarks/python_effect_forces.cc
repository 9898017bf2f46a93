// The two Python forms of compute_force of a multipole kick on 1e6
// particles, as the module runs them: the pair form (the library's pair,
// then a new NumPy array of the force) and the in-place form (the checks of
// the caller's array, the library's force form, the rows copied into the
// array). Each against its floor measured in the same run: the library's
// force form plus one parallel copy of its N x 3 rows into an existing
// array; and, since the pair form has to make its array, the same copy into
// a new array, whose first touch of fresh pages is NumPy's and the
// kernel's cost.
//   python_effect_forces [particles]   default 1e6; 2 threads unless
// VIRELOC_NUMBER_OF_THREADS says otherwise.
#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_timer.hh"
#include "effect_forces.hh"
#include "numpy_support.hh"
#include "particle_loops.hh"
#include "vireloc/matter/MultipoleKick.hh"

namespace {

int run(size_t n)
{
  if (_import_array() < 0) {
    PyErr_Print();
    return 1;
  }
  Bunch6d bunch = bench::make_bunch(n);
  MultipoleKick kick({{0.01, 0.0}, {10.0, 0.5}, {-300.0, 0.0}, {2e4, 1e3}});
  const ParticleSelector selector;
  npy_intp dims[2] = {npy_intp(n), 3};
  PyObject *array = PyArray_ZEROS(2, dims, NPY_DOUBLE, 0);

  // The floor: the library's force form, one parallel copy of the rows.
  auto floor = [&] {
    MatrixNd F;
    kick.compute_force(F, bunch, 0.0, 1.0, selector);
    vireloc_forces::copy_rows(F, array);
  };
  // The floor of a form that returns a new array: the copy goes into one.
  auto floor_new = [&] {
    MatrixNd F;
    kick.compute_force(F, bunch, 0.0, 1.0, selector);
    PyObject *fresh = PyArray_EMPTY(2, dims, NPY_DOUBLE, 0);
    vireloc_forces::copy_rows(F, fresh);
    Py_DECREF(fresh);
  };
  // What the pair form does for Python: the pair, a new array, the bunch of
  // created particles on the heap (its proxy's object).
  auto pair = [&] {
    auto r = kick.compute_force(bunch, 0.0, 1.0);
    PyObject *force = vireloc_numpy::matrix_to_numpy(r.first);
    auto created = std::make_unique<Bunch6d>(std::move(r.second));
    Py_XDECREF(force);
  };
  auto in_place = [&] {
    auto created = vireloc_forces::force_into(array, bunch, [&](MatrixNd &F) {
      return kick.compute_force(F, bunch, 0.0, 1.0, selector);
    });
    if (!created)
      PyErr_Print();
  };

  // Each form in short runs of its own, the runs taken in turn: a form
  // repeated sees the heap as its own previous call left it (a call right
  // after another form would pay for that form's releases), and all three
  // see the same load of a shared machine.
  double t_floor = 1e30, t_floor_new = 1e30, t_pair = 1e30, t_in_place = 1e30;
  for (int round = 0; round < 8; ++round) {
    t_floor = std::min(t_floor, best_seconds(3, floor));
    t_floor_new = std::min(t_floor_new, best_seconds(3, floor_new));
    t_pair = std::min(t_pair, best_seconds(3, pair));
    t_in_place = std::min(t_in_place, best_seconds(3, in_place));
  }
  std::printf("MultipoleKick.compute_force, 4 coefficients, %zu particles, %zu threads\n", n,
              VRL::effective_number_of_threads());
  std::printf("  library call + parallel N x 3 copy  %8.3f ms\n", t_floor * 1e3);
  std::printf("  library call + copy into a new array %8.3f ms\n", t_floor_new * 1e3);
  std::printf("  pair form [force, bunch]             %8.3f ms  (%.2f x the first, %.2f x the second)\n",
              t_pair * 1e3, t_pair / t_floor, t_pair / t_floor_new);
  std::printf("  in-place form (F, bunch, S, dS)      %8.3f ms  (%.2f x)\n", t_in_place * 1e3,
              t_in_place / t_floor);
  Py_DECREF(array);
  return 0;
}

}  // namespace

int main(int argc, char **argv)
{
  bench::use_threads(2);
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : 1000000;
  Py_Initialize();
  const int status = run(n);
  Py_Finalize();
  return status;
}
