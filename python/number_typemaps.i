// Numbers given to parameters declared double, int, size_t or bool: besides
// Python's own numbers, NumPy's numbers are taken as the same values (the
// scalars that indexing and reductions return, of any width, and 0-d arrays).
// Integral parameters take NumPy integers only, as they take Python ints
// only; out-of-range values stay an OverflowError, other kinds a TypeError.

%fragment("vireloc_numbers", "header", fragment=SWIG_AsVal_frag(double), fragment=SWIG_AsVal_frag(int),
          fragment=SWIG_AsVal_frag(size_t), fragment=SWIG_AsVal_frag(bool)) {
namespace vireloc_numbers {

// A NumPy scalar of the kind, or a 0-d array of it.
inline bool numpy_number(PyObject *o, bool integral)
{
  if (PyArray_IsScalar(o, Integer))
    return true;
  if (!integral && PyArray_IsScalar(o, Floating))
    return true;
  if (!PyArray_Check(o) || PyArray_NDIM(reinterpret_cast<PyArrayObject *>(o)) != 0)
    return false;
  PyArrayObject *a = reinterpret_cast<PyArrayObject *>(o);
  return PyArray_ISINTEGER(a) || (!integral && PyArray_ISFLOAT(a));
}

inline bool numpy_bool(PyObject *o)
{
  if (PyArray_IsScalar(o, Bool))
    return true;
  return PyArray_Check(o) && PyArray_NDIM(reinterpret_cast<PyArrayObject *>(o)) == 0 &&
         PyArray_ISBOOL(reinterpret_cast<PyArrayObject *>(o));
}

// Converts a NumPy number to the Python number `make` returns and reads
// that with SWIG's own reader, so ranges and messages are those of Python's.
template <typename T, typename Read>
int read_as(PyObject *o, T *val, PyObject *(*make)(PyObject *), Read read)
{
  PyObject *plain = make(o);
  if (!plain) {
    PyErr_Clear();
    return SWIG_TypeError;
  }
  const int res = read(plain, val);
  Py_DECREF(plain);
  return res;
}

inline PyObject *truth_of(PyObject *o)
{
  const int truth = PyObject_IsTrue(o);
  return truth < 0 ? nullptr : PyBool_FromLong(truth);
}

inline int as_double(PyObject *o, double *val)
{
  if (!PyFloat_Check(o) && !PyLong_Check(o) && numpy_number(o, false))
    return read_as(o, val, PyNumber_Float, SWIG_AsVal_double);
  return SWIG_AsVal_double(o, val);
}

inline int as_int(PyObject *o, int *val)
{
  if (!PyLong_Check(o) && numpy_number(o, true))
    return read_as(o, val, PyNumber_Index, SWIG_AsVal_int);
  return SWIG_AsVal_int(o, val);
}

inline int as_size_t(PyObject *o, size_t *val)
{
  if (!PyLong_Check(o) && numpy_number(o, true))
    return read_as(o, val, PyNumber_Index, SWIG_AsVal_size_t);
  return SWIG_AsVal_size_t(o, val);
}

inline int as_bool(PyObject *o, bool *val)
{
  if (!PyBool_Check(o) && numpy_bool(o))
    return read_as(o, val, truth_of, SWIG_AsVal_bool);
  return SWIG_AsVal_bool(o, val);
}

}  // namespace vireloc_numbers
}

%typemaps_asval(SWIG_TYPECHECK_DOUBLE, vireloc_numbers::as_double, "vireloc_numbers", double);
%typemaps_asval(SWIG_TYPECHECK_INTEGER, vireloc_numbers::as_int, "vireloc_numbers", int);
%typemaps_asval(SWIG_TYPECHECK_SIZE, vireloc_numbers::as_size_t, "vireloc_numbers", size_t);
%typemaps_asval(SWIG_TYPECHECK_BOOL, vireloc_numbers::as_bool, "vireloc_numbers", bool);
