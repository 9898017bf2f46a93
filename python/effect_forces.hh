// The force-argument forms of compute_force: the caller gives the NumPy
// array (one per bunch for a train) that receives the effect's force rows,
// one row Fx, Fy, Fz (MeV/m) per particle of the bunch, lost ones included.
//
// The array is written through its data pointer, so only an array that
// already is the force's own layout is taken: float64 in native byte order,
// two dimensions (N, 3), C-contiguous, aligned and writeable. Anything else
// is refused with ValueError before the effect runs, so that a refused call
// neither changes the array nor advances the effect's state (the random
// generators, the cavity state of beam loading). The library computes into a
// matrix of its own, whose rows are then copied on the thread pool.
// Included by the generated wrapper and by the benchmarks, after NumPy's
// array interface.
#ifndef VIRELOC_PYTHON_EFFECT_FORCES_HH
#define VIRELOC_PYTHON_EFFECT_FORCES_HH

#include <Python.h>
#include <numpy/arrayobject.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <valarray>
#include <vector>

#include "numpy_support.hh"
#include "vireloc/runtime/MatrixNd.hh"

namespace vireloc_forces {

inline const char *array_kind() { return "writeable C-contiguous float64 array"; }

// Whether obj can take the rows of a force of `rows` particles in place.
inline bool is_force_array(PyObject *obj, size_t rows)
{
  if (!obj || !PyArray_Check(obj))
    return false;
  auto *a = reinterpret_cast<PyArrayObject *>(obj);
  return PyArray_TYPE(a) == NPY_DOUBLE && PyArray_ISNOTSWAPPED(a) && PyArray_NDIM(a) == 2 &&
         PyArray_DIM(a, 0) == npy_intp(rows) && PyArray_DIM(a, 1) == 3 && PyArray_IS_C_CONTIGUOUS(a) &&
         PyArray_ISALIGNED(a) && PyArray_ISWRITEABLE(a);
}

inline std::string shape_text(size_t rows)
{
  char text[32];
  std::snprintf(text, sizeof text, "(%zu, 3)", rows);
  return text;
}

inline bool refuse(const std::string &text)
{
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return false;
}

// The array for a bunch of `rows` particles, or false with ValueError set.
inline bool check_force_array(PyObject *obj, size_t rows)
{
  if (is_force_array(obj, rows))
    return true;
  return refuse(std::string("compute_force: the force must be a ") + array_kind() + " of shape " + shape_text(rows));
}

// A list (or tuple) of arrays, one per bunch of the train, each of its
// bunch's shape; false with ValueError set otherwise.
template <class TRAIN>
bool check_force_list(PyObject *obj, const TRAIN &train)
{
  const size_t n = train.size();
  const bool sequence = obj && (PyList_Check(obj) || PyTuple_Check(obj));
  if (sequence && size_t(PySequence_Fast_GET_SIZE(obj)) == n) {
    size_t k = 0;
    while (k < n && is_force_array(PySequence_Fast_GET_ITEM(obj, Py_ssize_t(k)), train[k].size()))
      ++k;
    if (k == n)
      return true;
    if (n > 1)
      return refuse("compute_force: force " + std::to_string(k) + " of the list must be a " + array_kind() +
                    " of shape " + shape_text(train[k].size()));
  }
  std::string shapes;
  for (size_t k = 0; k < std::min<size_t>(n, 4); ++k)
    shapes += (k ? ", " : "") + shape_text(train[k].size());
  if (n > 4)
    shapes += ", ...";
  return refuse("compute_force: the forces must be a list of " + std::to_string(n) + " " + array_kind() +
                (n == 1 ? "" : "s") + ", one per bunch" + (n ? ", of shapes " + shapes : std::string()));
}

// The library must have given one row of three per particle (an empty
// bunch may come back with no columns): anything else leaves the array as
// it was.
inline bool check_result(const MatrixNd &F, size_t rows)
{
  if (F.size1() == rows && (F.size2() == 3 || rows == 0))
    return true;
  PyErr_Format(PyExc_RuntimeError, "compute_force: the effect gave a %zu x %zu force for a bunch of %zu particles",
               F.size1(), F.size2(), rows);
  return false;
}

// The rows of F (that passed check_result) into an array that passed
// is_force_array.
inline void copy_rows(const MatrixNd &F, PyObject *obj)
{
  if (F.size1() == 0)
    return;
  double *to = static_cast<double *>(PyArray_DATA(reinterpret_cast<PyArrayObject *>(obj)));
  const double *from = F.data();
  vireloc_numpy::parallel_rows(F.size1(), [&](size_t i) { std::copy_n(from + 3 * i, 3, to + 3 * i); });
}

// compute(F) runs the library's force form into F; true once its rows are
// in the array, false with the Python error set (the array then unchanged).
// Library exceptions pass through.
template <class Compute>
bool fill_force(PyObject *obj, size_t rows, Compute compute)
{
  if (!check_force_array(obj, rows))
    return false;
  MatrixNd F;
  compute(F);
  if (!check_result(F, rows))
    return false;
  copy_rows(F, obj);
  return true;
}

// The same for an effect, whose compute(F) gives the bunch of the particles
// it creates: that bunch, or null with the Python error set.
template <class BUNCH, class Compute>
std::unique_ptr<BUNCH> force_into(PyObject *obj, const BUNCH &bunch, Compute compute)
{
  std::unique_ptr<BUNCH> created;
  if (!fill_force(obj, bunch.size(), [&](MatrixNd &F) { created = std::make_unique<BUNCH>(compute(F)); }))
    return nullptr;
  return created;
}

// The same for a train: compute(forces) fills one matrix per bunch.
template <class TRAIN, class Compute>
std::unique_ptr<TRAIN> forces_into(PyObject *obj, const TRAIN &train, Compute compute)
{
  if (!check_force_list(obj, train))
    return nullptr;
  std::valarray<MatrixNd> forces;
  auto created = std::make_unique<TRAIN>(compute(forces));
  bool ok = forces.size() == train.size();
  if (!ok)
    PyErr_Format(PyExc_RuntimeError, "compute_force: the effect gave %zu forces for a train of %zu bunches",
                 forces.size(), train.size());
  for (size_t k = 0; ok && k < train.size(); ++k)
    ok = check_result(forces[k], train[k].size());
  if (!ok)
    return nullptr;
  for (size_t k = 0; k < train.size(); ++k)
    copy_rows(forces[k], PySequence_Fast_GET_ITEM(obj, Py_ssize_t(k)));
  return created;
}

}  // namespace vireloc_forces

#endif
