// A Python error carried through the library as a C++ exception.
//
// The Python subclasses of the user classes are called back from inside the
// library; when their method raises, the director takes the pending Python
// error into a PythonError and throws it. The tracking roads let it through
// (a ForeignError), so it normally leaves the library through a wrapped
// call: the wrapper puts the error back (restore) and Python sees the
// exception the method raised. Should the library catch it and go on
// instead, the traceback is printed on sys.stderr, once, when the last copy
// of the exception is dropped, and no Python error is left pending.
// Made and dropped only on a thread that holds the interpreter lock.
#ifndef VIRELOC_PYTHON_PYTHON_ERROR_HH
#define VIRELOC_PYTHON_PYTHON_ERROR_HH

#include <Python.h>

#include <exception>
#include <memory>
#include <string>

#include "vireloc/runtime/ForeignError.hh"

namespace vireloc_python {

class PythonError : public ForeignError {
  struct Pending {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    ~Pending()
    {
      if (!type || !Py_IsInitialized())
        return;
      PyGILState_STATE gil = PyGILState_Ensure();
      PyObject *outer_type, *outer_value, *outer_tb;
      PyErr_Fetch(&outer_type, &outer_value, &outer_tb);
      PyErr_NormalizeException(&type, &value, &traceback);
      PyErr_Display(type, value, traceback);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      PyErr_Restore(outer_type, outer_value, outer_tb);
      PyGILState_Release(gil);
    }
  };
  std::shared_ptr<Pending> pending;
  std::string text;

public:
  // Takes the pending Python error (one is set when none is pending: the
  // given type with the text).
  explicit PythonError(const std::string &what, PyObject *type_if_none = PyExc_RuntimeError)
      : pending(std::make_shared<Pending>()), text(what)
  {
    if (!PyErr_Occurred())
      PyErr_SetString(type_if_none, what.c_str());
    PyErr_Fetch(&pending->type, &pending->value, &pending->traceback);
  }

  const char *what() const noexcept override { return text.c_str(); }

  // Makes the error pending again, for the caller in Python to raise it;
  // from then on nothing is printed.
  void restore() const
  {
    if (!pending->type) {
      if (!PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, text.c_str());
      return;
    }
    PyErr_Restore(pending->type, pending->value, pending->traceback);
    pending->type = pending->value = pending->traceback = nullptr;
  }
};

}  // namespace vireloc_python

#endif
