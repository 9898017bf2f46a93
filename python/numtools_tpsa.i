// Truncated power series. The nine instantiations of the library are classes
// TPSA<V>_<O> (TPSA3_6 ... TPSA3_1); a coefficient is addressed by its index
// in E order or by its exponent tuple. The in-place operators change the
// series itself; the others give a new series.
%{
#include "vireloc/numtools/TPSA.hh"
#include <climits>
#include <stdexcept>

namespace vireloc_tpsa {

// A Python error already set travels through the module's exception handler.
[[noreturn]] inline void raise(PyObject *type, const char *message)
{
  PyErr_SetString(type, message);
  throw std::runtime_error(message);
}

// A Python or NumPy integer, not a bool: rows of the series' own E table
// hold NumPy integers.
inline bool is_integer(PyObject *o) { return (PyLong_Check(o) && !PyBool_Check(o)) || PyArray_IsScalar(o, Integer); }

// An exponent tuple of V integers; an exponent no char can hold is made -1,
// which no monomial has.
template <size_t V>
std::array<char, V> exponents(PyObject *key)
{
  if (!PySequence_Check(key) || PyUnicode_Check(key) || PySequence_Size(key) != Py_ssize_t(V)) {
    PyErr_Clear();
    raise(PyExc_TypeError, V == 2 ? "a monomial is an index or a sequence of 2 integer exponents"
                                  : "a monomial is an index or a sequence of 3 integer exponents");
  }
  std::array<char, V> e{};
  for (size_t v = 0; v < V; ++v) {
    PyObject *item = PySequence_GetItem(key, Py_ssize_t(v));
    const bool integer = item && is_integer(item);
    int overflow = 0;
    const long x = integer ? PyLong_AsLongAndOverflow(item, &overflow) : 0;
    Py_XDECREF(item);
    if (!integer) {
      PyErr_Clear();
      raise(PyExc_TypeError, "an exponent must be an integer");
    }
    e[v] = (overflow || x < CHAR_MIN || x > CHAR_MAX) ? char(-1) : char(x);
  }
  return e;
}

template <size_t V, size_t O>
int index(PyObject *key)
{
  int overflow = 0;
  const long k = PyLong_AsLongAndOverflow(key, &overflow);
  if (overflow || k < 0 || k >= long(TPSA<V, O>::M))
    throw std::out_of_range("error: power-series coefficient index out of range");
  return int(k);
}

template <size_t V, size_t O>
double getitem(const TPSA<V, O> &s, PyObject *key)
{
  if (is_integer(key))
    return s[index<V, O>(key)];
  return s[exponents<V>(key)];
}

template <size_t V, size_t O>
void setitem(TPSA<V, O> &s, PyObject *key, double value)
{
  if (is_integer(key)) {
    s[index<V, O>(key)] = value;
    return;
  }
  const size_t k = TPSA<V, O>::find(exponents<V>(key));
  if (k >= TPSA<V, O>::M)
    throw std::out_of_range("error: the monomial is not a term of this power series");
  s.data()[k] = value;
}

template <size_t V, size_t O>
TPSA<V, O> make(double v, PyObject *key)
{
  if (is_integer(key)) {
    int overflow = 0;
    const long var = PyLong_AsLongAndOverflow(key, &overflow);
    if (overflow < 0 || (!overflow && var < 0))
      raise(PyExc_ValueError, "a variable number must not be negative");
    // Beyond every position: no coefficient is set, as for any var >= M - 1.
    return TPSA<V, O>(v, overflow ? size_t(-1) : size_t(var));
  }
  return TPSA<V, O>(v, exponents<V>(key));
}

// Any one-dimensional sequence of numbers.
inline std::vector<double> doubles(PyObject *obj)
{
  PyArrayObject *a = reinterpret_cast<PyArrayObject *>(PyArray_FROMANY(obj, NPY_DOUBLE, 1, 1, NPY_ARRAY_CARRAY));
  if (!a)
    throw std::runtime_error("expected a one-dimensional sequence of numbers");
  const double *d = static_cast<const double *>(PyArray_DATA(a));
  std::vector<double> v(d, d + PyArray_SIZE(a));
  Py_DECREF(a);
  return v;
}

template <size_t V, size_t O>
TPSA<V, O> from_coefficients(PyObject *obj)
{
  const std::vector<double> c = doubles(obj);
  if (c.size() != TPSA<V, O>::M)
    raise(PyExc_ValueError, "the number of coefficients must be that of the series");
  TPSA<V, O> s;
  for (size_t k = 0; k < c.size(); ++k)
    s.data()[k] = c[k];
  return s;
}

template <size_t V, size_t O>
PyObject *coefficients(const TPSA<V, O> &s)
{
  return vireloc_numpy::column_to_numpy<double>(TPSA<V, O>::M, [&](size_t k) { return s.data()[k]; }, true);
}

template <size_t V, size_t O>
PyObject *table_E()
{
  npy_intp dims[2] = {npy_intp(TPSA<V, O>::M), npy_intp(V)};
  PyArrayObject *a = vireloc_numpy::new_array(2, dims, NPY_INT64);
  if (!a)
    return nullptr;
  for (size_t k = 0; k < TPSA<V, O>::M; ++k)
    for (size_t v = 0; v < V; ++v)
      *static_cast<npy_int64 *>(PyArray_GETPTR2(a, npy_intp(k), npy_intp(v))) = TPSA<V, O>::E[k][v];
  return reinterpret_cast<PyObject *>(a);
}

template <size_t V, size_t O>
PyObject *table_R()
{
  npy_intp dims[2] = {npy_intp(TPSA<V, O>::R.size()), 3};
  PyArrayObject *a = vireloc_numpy::new_array(2, dims, NPY_INT64);
  if (!a)
    return nullptr;
  for (size_t n = 0; n < TPSA<V, O>::R.size(); ++n)
    for (size_t c = 0; c < 3; ++c)
      *static_cast<npy_int64 *>(PyArray_GETPTR2(a, npy_intp(n), npy_intp(c))) = npy_int64(TPSA<V, O>::R[n][c]);
  return reinterpret_cast<PyObject *>(a);
}

template <size_t V>
PyObject *vector(const std::array<double, V> &g)
{
  return vireloc_numpy::column_to_numpy<double>(V, [&](size_t v) { return g[v]; }, true);
}

template <size_t V, size_t O>
TPSA<V, O> polyval(PyObject *p, const TPSA<V, O> &x)
{
  const std::vector<double> c = doubles(p);
  return ::polyval(c.data(), c.size(), x);
}

template <size_t N>
PyObject *square(const std::array<std::array<double, N>, N> &m)
{
  double flat[N * N];
  for (size_t i = 0; i < N; ++i)
    for (size_t j = 0; j < N; ++j)
      flat[i * N + j] = m[i][j];
  return vireloc_numpy::square_to_numpy(flat, npy_intp(N));
}

} // namespace vireloc_tpsa
%}

// da takes an index or an exponent tuple through %extend.
%ignore TPSA::da(size_t);
%copyctor TPSA;
%include "vireloc/numtools/TPSA.hh"

%define VIRELOC_TPSA(NAME, V, O)
%extend TPSA<V, O, double> {
  TPSA(double v, PyObject *key) { return new TPSA<V, O>(vireloc_tpsa::make<V, O>(v, key)); }
  static TPSA<V, O, double> da(PyObject *key) { return vireloc_tpsa::make<V, O>(0.0, key); }
  static TPSA<V, O, double> from_coefficients(PyObject *c) { return vireloc_tpsa::from_coefficients<V, O>(c); }
  static size_t compute_M() { return TPSA<V, O>::compute_M(); }
  static PyObject *E() { return vireloc_tpsa::table_E<V, O>(); }
  static PyObject *R() { return vireloc_tpsa::table_R<V, O>(); }

  PyObject *get1() const { return vireloc_tpsa::vector<V>($self->get1()); }
  PyObject *get2() const { return vireloc_tpsa::square<V>($self->get2()); }
  PyObject *coefficients() const { return vireloc_tpsa::coefficients<V, O>(*$self); }
  TPSA<V, O, double> reciprocal() const { return $self->reciprocal(); }

  double __getitem__(PyObject *key) const { return vireloc_tpsa::getitem<V, O>(*$self, key); }
  void __setitem__(PyObject *key, double value) { vireloc_tpsa::setitem<V, O>(*$self, key, value); }
  size_t __len__() const { return TPSA<V, O>::M; }
  std::string __str__() const { return $self->print(); }
  bool __eq__(TPSA<V, O, double> const &b) const { return *$self == b; }
  bool __ne__(TPSA<V, O, double> const &b) const { return *$self != b; }
  bool __eq__(double b) const { return *$self == TPSA<V, O>(b); }
  bool __ne__(double b) const { return *$self != TPSA<V, O>(b); }

  TPSA<V, O, double> __add__(TPSA<V, O, double> const &b) const { return *$self + b; }
  TPSA<V, O, double> __add__(double b) const { return *$self + b; }
  TPSA<V, O, double> __radd__(double b) const { return b + *$self; }
  TPSA<V, O, double> __sub__(TPSA<V, O, double> const &b) const { return *$self - b; }
  TPSA<V, O, double> __sub__(double b) const { return *$self - b; }
  TPSA<V, O, double> __rsub__(double b) const { return b - *$self; }
  TPSA<V, O, double> __mul__(TPSA<V, O, double> const &b) const { return *$self * b; }
  TPSA<V, O, double> __mul__(double b) const { return *$self * b; }
  TPSA<V, O, double> __rmul__(double b) const { return b * *$self; }
  TPSA<V, O, double> __truediv__(TPSA<V, O, double> const &b) const { return *$self / b; }
  TPSA<V, O, double> __truediv__(double b) const { return *$self / b; }
  TPSA<V, O, double> __rtruediv__(double b) const { return b / *$self; }
  TPSA<V, O, double> __neg__() const { return -*$self; }
  TPSA<V, O, double> __pos__() const { return *$self; }

  void _iadd(TPSA<V, O, double> const &b) { *$self += b; }
  void _iadd(double b) { *$self += b; }
  void _isub(TPSA<V, O, double> const &b) { *$self -= b; }
  void _isub(double b) { *$self -= b; }
  void _imul(TPSA<V, O, double> const &b) { *$self *= b; }
  void _imul(double b) { *$self *= b; }
  void _idiv(TPSA<V, O, double> const &b) { *$self /= b; }
  void _idiv(double b) { *$self /= b; }

  %pythoncode %{
    def __iadd__(self, other):
        _Vireloc.NAME##__iadd(self, other)
        return self

    def __isub__(self, other):
        _Vireloc.NAME##__isub(self, other)
        return self

    def __imul__(self, other):
        """series *= other: multiplies this series in place by another series or a number."""
        _Vireloc.NAME##__imul(self, other)
        return self

    def __itruediv__(self, other):
        """series /= other: divides this series in place by another series or a number."""
        _Vireloc.NAME##__idiv(self, other)
        return self

    def __repr__(self):
        return "<" + type(self).__name__ + "\n" + _Vireloc.NAME##_print(self) + ">"

    __hash__ = None
  %}
}
%template(NAME) TPSA<V, O, double>;
%inline %{
TPSA<V, O, double> polyval(PyObject *p, TPSA<V, O, double> const &x) { return vireloc_tpsa::polyval<V, O>(p, x); }
%}
%enddef

VIRELOC_TPSA(TPSA3_6, 3, 6)
VIRELOC_TPSA(TPSA3_5, 3, 5)
VIRELOC_TPSA(TPSA3_4, 3, 4)
VIRELOC_TPSA(TPSA3_3, 3, 3)
VIRELOC_TPSA(TPSA2_6, 2, 6)
VIRELOC_TPSA(TPSA2_5, 2, 5)
VIRELOC_TPSA(TPSA2_4, 2, 4)
VIRELOC_TPSA(TPSA2_3, 2, 3)
VIRELOC_TPSA(TPSA3_1, 3, 1)
