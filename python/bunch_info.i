// The statistics records of both bunch kinds.
%{
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/Bunch6dT_info.hh"
%}

// A record's fields come back as a list of Python floats, one per identifier.
%typemap(out) std::vector< double > get_bunch_info {
  $result = PyList_New(Py_ssize_t($1.size()));
  if (!$result) SWIG_fail;
  for (size_t i = 0; i < $1.size(); ++i) {
    PyObject *v = PyFloat_FromDouble($1[i]);
    if (!v) {
      Py_DECREF($result);
      $result = nullptr;
      SWIG_fail;
    }
    PyList_SET_ITEM($result, Py_ssize_t(i), v);
  }
}

%include "vireloc/bunch/Bunch6d_info.hh"
%include "vireloc/bunch/Bunch6dT_info.hh"
