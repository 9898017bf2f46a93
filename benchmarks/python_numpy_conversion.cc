// NumPy <-> MatrixNd conversion of a 1e6 x 6 phase space, against numpy.copy
// of the same array, measured in one run.
#include <Python.h>
// NumPy's headers read this macro, so it has to stand above the include of arrayobject.h.
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>

#include "bench_timer.hh"
#include <cstdio>

#include "numpy_support.hh"

namespace {

int run()
{
  // Fills the NumPy C-API table that the PyArray calls below go through; on failure a Python
  // exception is pending and gets printed.
  if (_import_array() < 0) {
    PyErr_Print();
    return 1;
  }
  npy_intp dims[2] = {1000000, 6};
  PyArrayObject *src = reinterpret_cast<PyArrayObject *>(PyArray_ZEROS(2, dims, NPY_DOUBLE, 0));
  double *d = static_cast<double *>(PyArray_DATA(src));
  for (npy_intp i = 0; i < dims[0] * dims[1]; ++i)
    d[i] = double(i % 977) * 0.5;
  PyObject *obj = reinterpret_cast<PyObject *>(src);

  const double t_copy = best_seconds(20, [&] {
    PyObject *c = PyArray_NewCopy(src, NPY_CORDER);
    Py_DECREF(c);
  });
  MatrixNd M;
  // M lives outside the timed lambdas: these runs fill it, and the opposite conversion below needs
  // it filled.
  const double t_in = best_seconds(20, [&] { vireloc_numpy::numpy_to_matrix(obj, M); });
  const double t_out = best_seconds(20, [&] {
    PyObject *a = vireloc_numpy::matrix_to_numpy(M);
    Py_DECREF(a);
  });
  std::printf("threads %zu\n", VRL::effective_number_of_threads());
  std::printf("numpy.copy            %.3f ms\n", t_copy * 1e3);
  std::printf("numpy -> MatrixNd     %.3f ms  (%.2f x copy)\n", t_in * 1e3, t_in / t_copy);
  std::printf("MatrixNd -> numpy     %.3f ms  (%.2f x copy)\n", t_out * 1e3, t_out / t_copy);
  // obj and src are one and the same reference, so it is released once.
  Py_DECREF(obj);
  return 0;
}

}  // namespace

int main()
{
  Py_Initialize();
  const int status = run();
  Py_Finalize();
  return status;
}
