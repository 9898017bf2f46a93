// Conversions between NumPy arrays and the library's numbers, vectors and
// matrices. Values are copied, never shared: an input array is read once into
// a new library value, and every result is a new array owning its memory.
// Included only by the generated wrapper, after NumPy's array interface.
#ifndef VIRELOC_PYTHON_NUMPY_SUPPORT_HH
#define VIRELOC_PYTHON_NUMPY_SUPPORT_HH

#include <Python.h>
#include <numpy/arrayobject.h>

#include <complex>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/VectorNd.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace vireloc_numpy {

constexpr int input_requirements = NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ENSUREARRAY | NPY_ARRAY_ALIGNED | NPY_ARRAY_WRITEABLE;

// An array of one or two dimensions of the given element type, or nullptr
// with NumPy's error set. A new reference.
inline PyArrayObject *request(PyObject *obj, int type)
{
  return reinterpret_cast<PyArrayObject *>(PyArray_FromAny(obj, PyArray_DescrFromType(type), 1, 2, input_requirements, nullptr));
}

// Shape (d0, d1) of a one- or two-dimensional array; a 1-D array has d1 = 1.
struct Shape {
  npy_intp d0, d1, s0, s1;
  int ndim;
};

inline Shape shape_of(PyArrayObject *a)
{
  Shape s{PyArray_DIM(a, 0), 1, PyArray_STRIDE(a, 0), 0, PyArray_NDIM(a)};
  if (s.ndim == 2) {
    s.d1 = PyArray_DIM(a, 1);
    s.s1 = PyArray_STRIDE(a, 1);
  }
  return s;
}

template <typename T>
inline T element(PyArrayObject *a, const Shape &s, npy_intp i, npy_intp j)
{
  return *reinterpret_cast<const T *>(PyArray_BYTES(a) + i * s.s0 + j * s.s1);
}

// Calls f(k, value) for every element in row order.
template <typename T, typename F>
inline void for_each_element(PyArrayObject *a, const Shape &s, F f)
{
  npy_intp k = 0;
  for (npy_intp i = 0; i < s.d0; ++i)
    for (npy_intp j = 0; j < s.d1; ++j)
      f(k++, element<T>(a, s, i, j));
}

inline bool is_array(PyObject *obj) { return PyArray_Check(obj); }

inline int fail_vector_type()
{
  PyErr_SetString(PyExc_TypeError, "expected a vector array or a real scalar");
  return -1;
}

// The number path of the vector families: a non-array object must pass the
// interpreter's number check and convert to a float.
inline int read_real_number(PyObject *obj, double &v)
{
  if (!PyNumber_Check(obj))
    return fail_vector_type();
  v = PyFloat_AsDouble(obj);
  return (v == -1.0 && PyErr_Occurred()) ? -1 : 0;
}

// StaticVector<N>: shape (N,), (N, 1) or (1, N); or a number given to every component.
template <size_t N>
int numpy_to_static_vector(PyObject *obj, StaticVector<N> &out)
{
  if (is_array(obj)) {
    PyArrayObject *a = request(obj, NPY_DOUBLE);
    if (!a)
      return -1;
    const Shape s = shape_of(a);
    const bool ok = (s.ndim == 1 && s.d0 == npy_intp(N)) || (s.ndim == 2 && ((s.d0 == npy_intp(N) && s.d1 == 1) || (s.d0 == 1 && s.d1 == npy_intp(N))));
    if (!ok) {
      Py_DECREF(a);
      PyErr_SetString(PyExc_ValueError, N == 3 ? "expected a vector with 3 elements" : N == 4 ? "expected a vector with 4 elements" : "expected a vector with 2 elements");
      return -1;
    }
    for_each_element<double>(a, s, [&](npy_intp k, double v) { out[size_t(k)] = v; });
    Py_DECREF(a);
    return 0;
  }
  double v;
  if (read_real_number(obj, v) < 0)
    return -1;
  out = StaticVector<N>(v);
  return 0;
}

// Runs fill (which builds the result and writes it from array a), then
// releases a. The conversions run outside the wrapper's exception handler,
// so a failed allocation becomes Python's MemoryError here: a C++ exception
// must not unwind into the interpreter. Returns 0 or -1.
template <typename Fill>
int fill_and_release(PyArrayObject *a, Fill fill)
{
  int rc = 0;
  try {
    fill();
  } catch (const std::bad_alloc &) {
    PyErr_SetString(PyExc_MemoryError, "the array given could not be converted: the memory it needs could not be allocated");
    rc = -1;
  } catch (const std::exception &e) {
    PyErr_SetString(PyExc_MemoryError, e.what());
    rc = -1;
  }
  Py_DECREF(a);
  return rc;
}

inline int numpy_to_vector(PyObject *obj, VectorNd &out)
{
  if (is_array(obj)) {
    PyArrayObject *a = request(obj, NPY_DOUBLE);
    if (!a)
      return -1;
    const Shape s = shape_of(a);
    if (s.ndim == 2 && s.d0 != 1 && s.d1 != 1) {
      Py_DECREF(a);
      PyErr_SetString(PyExc_ValueError, "expected a vector array");
      return -1;
    }
    return fill_and_release(a, [&] {
      out.resize(size_t(s.d0 * s.d1));
      for_each_element<double>(a, s, [&](npy_intp k, double v) { out[k] = v; });
    });
  }
  double v;
  if (read_real_number(obj, v) < 0)
    return -1;
  out = VectorNd(1, v);
  return 0;
}

template <typename T>
int numpy_to_std_vector(PyObject *obj, std::vector<T> &out)
{
  constexpr bool complex = !std::is_same_v<T, double>;
  if (is_array(obj)) {
    PyArrayObject *a = request(obj, complex ? NPY_CDOUBLE : NPY_DOUBLE);
    if (!a)
      return -1;
    const Shape s = shape_of(a);
    return fill_and_release(a, [&] {
      out.resize(size_t(s.d0 * s.d1));
      for_each_element<T>(a, s, [&](npy_intp k, T v) { out[size_t(k)] = v; });
    });
  }
  if (!PyNumber_Check(obj))
    return fail_vector_type();
  if constexpr (complex) {
    const Py_complex c = PyComplex_AsCComplex(obj);
    if (c.real == -1.0 && PyErr_Occurred())
      return -1;
    out.assign(1, T(c.real, c.imag));
  } else {
    double v;
    if (read_real_number(obj, v) < 0)
      return -1;
    out.assign(1, v);
  }
  return 0;
}

inline int numpy_to_double_vector(PyObject *obj, std::vector<double> &out) { return numpy_to_std_vector(obj, out); }
inline int numpy_to_complex_vector(PyObject *obj, std::vector<std::complex<double>> &out) { return numpy_to_std_vector(obj, out); }

// Rows are copied on the thread pool; the Python objects stay referenced by
// the calling thread until every task is done.
template <typename F>
inline void parallel_rows(size_t count, F copy_row)
{
  parallel_for(VRL::number_of_threads, size_t(0), count, [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      copy_row(i);
  });
}

inline int numpy_to_matrix(PyObject *obj, MatrixNd &out)
{
  if (is_array(obj)) {
    PyArrayObject *a = request(obj, NPY_DOUBLE);
    if (!a)
      return -1;
    const Shape s = shape_of(a);
    const size_t rows = s.ndim == 1 ? 1 : size_t(s.d0);
    const size_t cols = s.ndim == 1 ? size_t(s.d0) : size_t(s.d1);
    return fill_and_release(a, [&] {
      out.resize(rows, cols);
      const char *base = PyArray_BYTES(a);
      // A 1-D array is one row whose elements follow the first stride.
      const npy_intp row_stride = s.ndim == 1 ? 0 : s.s0;
      const npy_intp col_stride = s.ndim == 1 ? s.s0 : s.s1;
      parallel_rows(rows, [&](size_t i) {
        const char *row = base + npy_intp(i) * row_stride;
        double *dst = out.row_data(i);
        for (size_t j = 0; j < cols; ++j)
          dst[j] = *reinterpret_cast<const double *>(row + npy_intp(j) * col_stride);
      });
    });
  }
  const double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred())
    return -1;
  out.resize(1, 1, v);
  return 0;
}

// A new row-major array of the given shape and element type, or nullptr.
inline PyArrayObject *new_array(int ndim, npy_intp *dims, int type)
{
  return reinterpret_cast<PyArrayObject *>(PyArray_New(&PyArray_Type, ndim, dims, type, nullptr, nullptr, 0, 0, nullptr));
}

template <typename T>
inline void set_element(PyArrayObject *a, npy_intp i, npy_intp j, T v)
{
  char *p = PyArray_BYTES(a) + i * PyArray_STRIDE(a, 0) + (PyArray_NDIM(a) > 1 ? j * PyArray_STRIDE(a, 1) : 0);
  *reinterpret_cast<T *>(p) = v;
}

// A column of n values: shape (n, 1), or (n,) when flat is set.
template <typename T, typename Get>
inline PyObject *column_to_numpy(size_t n, Get get, bool flat = false)
{
  npy_intp dims[2] = {npy_intp(n), 1};
  PyArrayObject *a = new_array(flat ? 1 : 2, dims, std::is_same_v<T, double> ? NPY_DOUBLE : NPY_CDOUBLE);
  if (!a)
    return nullptr;
  for (size_t i = 0; i < n; ++i)
    set_element<T>(a, npy_intp(i), 0, get(i));
  return PyArray_Return(a);
}

template <size_t N, typename T>
inline PyObject *static_vector_to_numpy(const StaticVector<N, T> &v, bool flat = false)
{
  return column_to_numpy<T>(N, [&](size_t i) { return v[i]; }, flat);
}

inline PyObject *vector_to_numpy(const VectorNd &v)
{
  return column_to_numpy<double>(size_t(v.size()), [&](size_t i) { return v[Eigen::Index(i)]; });
}

template <typename T>
inline PyObject *std_vector_to_numpy(const std::vector<T> &v)
{
  return column_to_numpy<T>(v.size(), [&](size_t i) { return v[i]; });
}

inline PyObject *double_vector_to_numpy(const std::vector<double> &v) { return std_vector_to_numpy(v); }
inline PyObject *complex_vector_to_numpy(const std::vector<std::complex<double>> &v) { return std_vector_to_numpy(v); }

inline PyObject *square_to_numpy(const double *values, npy_intp n)
{
  npy_intp dims[2] = {n, n};
  PyArrayObject *a = new_array(2, dims, NPY_DOUBLE);
  if (!a)
    return nullptr;
  for (npy_intp i = 0; i < n; ++i)
    for (npy_intp j = 0; j < n; ++j)
      set_element<double>(a, i, j, values[i * n + j]);
  return PyArray_Return(a);
}

inline PyObject *matrix_to_numpy(const MatrixNd &m)
{
  npy_intp dims[2] = {npy_intp(m.rows()), npy_intp(m.cols())};
  PyArrayObject *a = new_array(2, dims, NPY_DOUBLE);
  if (!a)
    return nullptr;
  char *base = PyArray_BYTES(a);
  const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = PyArray_STRIDE(a, 1);
  const size_t cols = size_t(m.cols());
  if (PyArray_IS_C_CONTIGUOUS(a)) {
    // Both are row-major: each task copies its stretch of rows in one block.
    double *to = reinterpret_cast<double *>(base);
    parallel_for(VRL::number_of_threads, size_t(0), size_t(m.rows()), [&](size_t, size_t b, size_t e) {
      if (e > b)
        std::memcpy(to + b * cols, m.row_data(b), (e - b) * cols * sizeof(double));
    });
    return PyArray_Return(a);
  }
  parallel_rows(size_t(m.rows()), [&](size_t i) {
    char *row = base + npy_intp(i) * s0;
    const double *src = m.row_data(i);
    for (size_t j = 0; j < cols; ++j)
      *reinterpret_cast<double *>(row + npy_intp(j) * s1) = src[j];
  });
  return PyArray_Return(a);
}

inline PyObject *matrices_to_numpy(const std::vector<MatrixNd> &ms)
{
  if (ms.empty()) {
    npy_intp dims[3] = {0, 0, 0};
    return PyArray_Return(new_array(3, dims, NPY_DOUBLE));
  }
  if (ms.size() == 1)
    return matrix_to_numpy(ms[0]);
  const npy_intp r = npy_intp(ms[0].rows()), c = npy_intp(ms[0].cols());
  for (const auto &m : ms)
    if (m.rows() != r || m.cols() != c) {
      PyErr_SetString(PyExc_ValueError, "the tables of the bunches differ in shape");
      return nullptr;
    }
  npy_intp dims[3] = {npy_intp(ms.size()), r, c};
  PyArrayObject *a = new_array(3, dims, NPY_DOUBLE);
  if (!a)
    return nullptr;
  char *base = PyArray_BYTES(a);
  const npy_intp s0 = PyArray_STRIDE(a, 0), s1 = PyArray_STRIDE(a, 1), s2 = PyArray_STRIDE(a, 2);
  parallel_rows(ms.size(), [&](size_t k) {
    for (npy_intp i = 0; i < r; ++i)
      for (npy_intp j = 0; j < c; ++j)
        *reinterpret_cast<double *>(base + npy_intp(k) * s0 + i * s1 + j * s2) = ms[k](i, j);
  });
  return PyArray_Return(a);
}

// Appends an output to a result: the first output is the result, later ones
// turn it into a list.
inline PyObject *append_output(PyObject *result, PyObject *output)
{
  if (!result || result == Py_None) {
    Py_XDECREF(result);
    return output;
  }
  if (!PyList_Check(result)) {
    PyObject *list = PyList_New(1);
    PyList_SET_ITEM(list, 0, result);
    result = list;
  }
  PyList_Append(result, output);
  Py_DECREF(output);
  return result;
}

}  // namespace vireloc_numpy

#endif
