// NumPy conversion families, chosen by the declared library type of a
// parameter or result (see numpy_support.hh for the conversions themselves).

%init %{
  // NumPy's array interface serves every conversion of the module. A NumPy
  // that cannot be imported or is too old fails the import, never the process.
  if (_import_array() < 0) {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    PyObject *text = value ? PyObject_Str(value) : nullptr;
    PyErr_Format(PyExc_ImportError, "_Vireloc needs NumPy 2 or later: %s",
                 text ? PyUnicode_AsUTF8(text) : "numpy._core._multiarray_umath failed to import");
    Py_XDECREF(text);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(trace);
    return -1;
  }
%}

// Input family for a parameter declared T const & or T by value.
%define VIRELOC_INPUT_FAMILY(TYPE, CONVERT, CHECK)
%typemap(in) TYPE const & (TYPE temp) {
  if (CONVERT($input, temp) < 0) SWIG_fail;
  $1 = &temp;
}
%typemap(in) TYPE {
  if (CONVERT($input, $1) < 0) SWIG_fail;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_DOUBLE_ARRAY) TYPE const &, TYPE {
  $1 = CHECK($input) ? 1 : 0;
}
%enddef

// Output family for a result of type T (by value or by reference).
%define VIRELOC_OUTPUT_FAMILY(TYPE, CONVERT)
%typemap(out) TYPE {
  $result = CONVERT(static_cast<TYPE const &>($1));
  if (!$result) SWIG_fail;
}
%typemap(out) TYPE const &, TYPE & {
  $result = CONVERT(*$1);
  if (!$result) SWIG_fail;
}
%enddef

%{
namespace vireloc_numpy {
inline bool array_or_number(PyObject *o) { return PyArray_Check(o) || PyNumber_Check(o); }
}
%}

%define VIRELOC_STATIC_VECTOR(N)
VIRELOC_INPUT_FAMILY(StaticVector< N >, vireloc_numpy::numpy_to_static_vector< N >, vireloc_numpy::array_or_number)
VIRELOC_INPUT_FAMILY(%arg(StaticVector< N, double >), vireloc_numpy::numpy_to_static_vector< N >, vireloc_numpy::array_or_number)
VIRELOC_OUTPUT_FAMILY(StaticVector< N >, vireloc_numpy::static_vector_to_numpy)
VIRELOC_OUTPUT_FAMILY(%arg(StaticVector< N, double >), vireloc_numpy::static_vector_to_numpy)
%enddef

VIRELOC_STATIC_VECTOR(3)
VIRELOC_STATIC_VECTOR(4)

VIRELOC_INPUT_FAMILY(VectorNd, vireloc_numpy::numpy_to_vector, vireloc_numpy::array_or_number)
VIRELOC_OUTPUT_FAMILY(VectorNd, vireloc_numpy::vector_to_numpy)
VIRELOC_INPUT_FAMILY(MatrixNd, vireloc_numpy::numpy_to_matrix, vireloc_numpy::array_or_number)
VIRELOC_OUTPUT_FAMILY(MatrixNd, vireloc_numpy::matrix_to_numpy)
VIRELOC_INPUT_FAMILY(std::vector< double >, vireloc_numpy::numpy_to_double_vector, vireloc_numpy::array_or_number)
VIRELOC_OUTPUT_FAMILY(std::vector< double >, vireloc_numpy::double_vector_to_numpy)
VIRELOC_INPUT_FAMILY(std::vector< std::complex< double > >, vireloc_numpy::numpy_to_complex_vector, vireloc_numpy::array_or_number)
VIRELOC_OUTPUT_FAMILY(std::vector< std::complex< double > >, vireloc_numpy::complex_vector_to_numpy)
VIRELOC_OUTPUT_FAMILY(std::vector< MatrixNd >, vireloc_numpy::matrices_to_numpy)

// Vector3d is converted on output only; as a parameter it is a wrapped object.
%typemap(out) Vector3d {
  $result = vireloc_numpy::static_vector_to_numpy(StaticVector<3>(static_cast<Vector3d const &>($1)));
  if (!$result) SWIG_fail;
}

%typemap(out) VRL::BoostMatrix {
  $result = vireloc_numpy::square_to_numpy(static_cast<VRL::BoostMatrix const &>($1).data(), 4);
  if (!$result) SWIG_fail;
}
