// An embedded interpreter with NumPy for the tests of the NumPy conversions:
// each test program that includes this header starts one interpreter for all
// its tests. Helpers evaluate Python text and read back pending errors.
#ifndef VIRELOC_TESTS_EMBEDDED_PYTHON_HH
#define VIRELOC_TESTS_EMBEDDED_PYTHON_HH

#include <Python.h>
#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#include <numpy/arrayobject.h>

#include <gtest/gtest.h>

#include <string>

namespace {

class Interpreter : public ::testing::Environment {
public:
  void SetUp() override
  {
    Py_Initialize();
    ASSERT_GE(_import_array(), 0);
    main_dict = PyModule_GetDict(PyImport_AddModule("__main__"));
    PyRun_String("import numpy as np", Py_file_input, main_dict, main_dict);
  }
  void TearDown() override { Py_Finalize(); }
  static PyObject *main_dict;
};
PyObject *Interpreter::main_dict = nullptr;

// A new reference to the value of a Python expression.
inline PyObject *eval(const char *expr)
{
  PyObject *o = PyRun_String(expr, Py_eval_input, Interpreter::main_dict, Interpreter::main_dict);
  EXPECT_NE(o, nullptr) << expr;
  return o;
}

// Runs Python statements in the main module; false (with the error printed) on failure.
inline bool run(const char *code)
{
  PyObject *o = PyRun_String(code, Py_file_input, Interpreter::main_dict, Interpreter::main_dict);
  if (!o) {
    PyErr_Print();
    return false;
  }
  Py_DECREF(o);
  return true;
}

// Type name and message of the pending Python error, cleared.
inline std::string pending_error()
{
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  std::string out;
  if (type) {
    out = reinterpret_cast<PyTypeObject *>(type)->tp_name;
    if (value) {
      PyObject *s = PyObject_Str(value);
      out += std::string(": ") + PyUnicode_AsUTF8(s);
      Py_DECREF(s);
    }
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(trace);
  return out;
}

template <typename Convert>
inline std::string convert_error(const char *expr, Convert convert)
{
  PyObject *o = eval(expr);
  const int status = convert(o);
  Py_XDECREF(o);
  return status == 0 ? std::string("ok") : pending_error();
}

// Shape of an array result as text, e.g. "(3, 1)".
inline std::string shape_of(PyObject *a)
{
  PyObject *s = PyObject_Str(PyObject_GetAttrString(a, "shape"));
  std::string out = PyUnicode_AsUTF8(s);
  Py_DECREF(s);
  return out;
}

::testing::Environment *const interpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

}  // namespace

#endif
