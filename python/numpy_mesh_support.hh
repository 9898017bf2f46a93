// Conversions between NumPy arrays and the library's meshes. A mesh argument
// must be a NumPy array (or a subtype) of exactly the mesh's number of
// dimensions; it is read once, through its strides with the last index
// fastest, into a new mesh of the array's extents, so array element [i, j, k]
// becomes node (i, j, k). Results are new arrays of the mesh's extents.
// Included only by the generated wrapper, after numpy_support.hh.
#ifndef VIRELOC_PYTHON_NUMPY_MESH_SUPPORT_HH
#define VIRELOC_PYTHON_NUMPY_MESH_SUPPORT_HH

#include <Python.h>
#include <numpy/arrayobject.h>

#include <complex>
#include <exception>
#include <new>

#include "numpy_support.hh"
#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh2d.hh"
#include "vireloc/numtools/TMesh3d.hh"

namespace vireloc_numpy {

template <typename T>
constexpr int numpy_type_of()
{
  return std::is_same_v<T, double> ? NPY_DOUBLE : NPY_CDOUBLE;
}

// The array of exactly ndim dimensions of T's element type, or nullptr with
// the Python error set (the TypeError below for a non-array). A new reference.
template <typename T>
PyArrayObject *request_mesh_array(PyObject *obj, int ndim)
{
  if (!PyArray_Check(obj)) {
    static const char *const messages[] = {"Expected a one-dimensional NumPy array", "Expected a two-dimensional NumPy array",
                                           "Expected a three-dimensional NumPy array"};
    PyErr_SetString(PyExc_TypeError, messages[ndim - 1]);
    return nullptr;
  }
  return reinterpret_cast<PyArrayObject *>(PyArray_FromAny(obj, PyArray_DescrFromType(numpy_type_of<T>()), ndim, ndim, input_requirements, nullptr));
}

// Element [i, j, k] of an array of one to three dimensions, through its strides.
template <typename T>
inline T &array_at(PyArrayObject *a, npy_intp i, npy_intp j = 0, npy_intp k = 0)
{
  const int nd = PyArray_NDIM(a);
  const char *p = PyArray_BYTES(a) + i * PyArray_STRIDE(a, 0);
  if (nd > 1)
    p += j * PyArray_STRIDE(a, 1);
  if (nd > 2)
    p += k * PyArray_STRIDE(a, 2);
  return *reinterpret_cast<T *>(const_cast<char *>(p));
}

template <typename T, typename A>
int numpy_to_mesh(PyObject *obj, TMesh1d<T, A> &out)
{
  PyArrayObject *a = request_mesh_array<T>(obj, 1);
  if (!a)
    return -1;
  return fill_and_release(a, [&] {
    const npy_intp n = PyArray_DIM(a, 0);
    out = TMesh1d<T, A>(size_t(n));
    for (npy_intp i = 0; i < n; ++i)
      out.elem(size_t(i)) = array_at<T>(a, i);
  });
}

template <typename T, typename A>
int numpy_to_mesh(PyObject *obj, TMesh2d<T, A> &out)
{
  PyArrayObject *a = request_mesh_array<T>(obj, 2);
  if (!a)
    return -1;
  return fill_and_release(a, [&] {
    const npy_intp n0 = PyArray_DIM(a, 0), n1 = PyArray_DIM(a, 1);
    out = TMesh2d<T, A>(size_t(n0), size_t(n1));
    for (npy_intp i = 0; i < n0; ++i)
      for (npy_intp j = 0; j < n1; ++j)
        out.elem(size_t(i), size_t(j)) = array_at<T>(a, i, j);
  });
}

template <typename T, typename A>
int numpy_to_mesh(PyObject *obj, TMesh3d<T, A> &out)
{
  PyArrayObject *a = request_mesh_array<T>(obj, 3);
  if (!a)
    return -1;
  return fill_and_release(a, [&] {
    const npy_intp n0 = PyArray_DIM(a, 0), n1 = PyArray_DIM(a, 1), n2 = PyArray_DIM(a, 2);
    out = TMesh3d<T, A>(size_t(n0), size_t(n1), size_t(n2));
    T *dst = out.data();
    for (npy_intp i = 0; i < n0; ++i)
      for (npy_intp j = 0; j < n1; ++j)
        for (npy_intp k = 0; k < n2; ++k)
          *dst++ = array_at<T>(a, i, j, k);
  });
}

// The input families by name, one per mesh type.
inline int numpy_to_mesh1d(PyObject *obj, Mesh1d &out) { return numpy_to_mesh(obj, out); }
inline int numpy_to_complex_mesh1d(PyObject *obj, ComplexMesh1d &out) { return numpy_to_mesh(obj, out); }
inline int numpy_to_mesh2d(PyObject *obj, Mesh2d &out) { return numpy_to_mesh(obj, out); }
inline int numpy_to_complex_mesh2d(PyObject *obj, ComplexMesh2d &out) { return numpy_to_mesh(obj, out); }
inline int numpy_to_mesh3d(PyObject *obj, Mesh3d &out) { return numpy_to_mesh(obj, out); }
inline int numpy_to_complex_mesh3d(PyObject *obj, ComplexMesh3d &out) { return numpy_to_mesh(obj, out); }

// A Python sequence (list or tuple, nested for more dimensions) that may
// stand for a mesh: any sequence but a text or a byte string.
inline bool is_mesh_sequence(PyObject *obj)
{
  return PySequence_Check(obj) && !PyUnicode_Check(obj) && !PyBytes_Check(obj) && !PyByteArray_Check(obj);
}

inline bool array_or_mesh_sequence(PyObject *obj) { return PyArray_Check(obj) || is_mesh_sequence(obj); }

// A mesh from a NumPy array or from a sequence of numbers: the sequence is
// first made an array of the type NumPy finds for it, which must be numeric
// (TypeError "expected a sequence of numbers" otherwise), then read as an
// array. Anything else is refused as by numpy_to_mesh.
template <typename Mesh>
int sequence_to_mesh(PyObject *obj, Mesh &out)
{
  if (!is_mesh_sequence(obj) || PyArray_Check(obj))
    return numpy_to_mesh(obj, out);
  PyObject *a = PyArray_FromAny(obj, nullptr, 0, 0, 0, nullptr);
  if (!a)
    return -1;
  if (!PyTypeNum_ISNUMBER(PyArray_TYPE(reinterpret_cast<PyArrayObject *>(a)))) {
    Py_DECREF(a);
    PyErr_SetString(PyExc_TypeError, "expected a sequence of numbers");
    return -1;
  }
  const int rc = numpy_to_mesh(a, out);
  Py_DECREF(a);
  return rc;
}

inline int sequence_to_mesh1d(PyObject *obj, Mesh1d &out) { return sequence_to_mesh(obj, out); }
inline int sequence_to_mesh2d(PyObject *obj, Mesh2d &out) { return sequence_to_mesh(obj, out); }
inline int sequence_to_mesh3d(PyObject *obj, Mesh3d &out) { return sequence_to_mesh(obj, out); }

template <typename T, typename A>
PyObject *mesh1d_to_numpy(const TMesh1d<T, A> &m)
{
  npy_intp dims[1] = {npy_intp(m.size())};
  PyArrayObject *a = new_array(1, dims, numpy_type_of<T>());
  if (!a)
    return nullptr;
  for (npy_intp i = 0; i < dims[0]; ++i)
    array_at<T>(a, i) = m.elem(size_t(i));
  return reinterpret_cast<PyObject *>(a);
}

template <typename T, typename A>
PyObject *mesh3d_to_numpy(const TMesh3d<T, A> &m)
{
  npy_intp dims[3] = {npy_intp(m.size1()), npy_intp(m.size2()), npy_intp(m.size3())};
  PyArrayObject *a = new_array(3, dims, numpy_type_of<T>());
  if (!a)
    return nullptr;
  const T *src = m.data();
  for (npy_intp i = 0; i < dims[0]; ++i)
    for (npy_intp j = 0; j < dims[1]; ++j)
      for (npy_intp k = 0; k < dims[2]; ++k)
        array_at<T>(a, i, j, k) = *src++;
  return reinterpret_cast<PyObject *>(a);
}

}  // namespace vireloc_numpy

#endif
