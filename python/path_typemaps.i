// File names: besides a str, any path-like object (pathlib.Path,
// os.DirEntry, anything with __fspath__) is taken as the name it gives;
// bytes names are decoded as the file system encodes them. The rest of the
// rules of strings.i hold: None and other kinds are refused, a NUL is
// refused with a ValueError.

%{
namespace vireloc_paths {
// A new reference to the text of a file name argument: a path-like object
// as its str, anything else as it is (refused later by the text reader).
inline PyObject *as_text(PyObject *o)
{
  if (PyUnicode_Check(o) || o == Py_None || !PyObject_HasAttrString(reinterpret_cast<PyObject *>(Py_TYPE(o)), "__fspath__")) {
    Py_INCREF(o);
    return o;
  }
  PyObject *name = PyOS_FSPath(o);
  if (!name || !PyBytes_Check(name))
    return name;
  PyObject *text = PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(name), PyBytes_GET_SIZE(name));
  Py_DECREF(name);
  return text;
}

inline bool is_file_name(PyObject *o)
{
  if (o == Py_None)
    return false;
  PyObject *text = as_text(o);
  if (!text) {
    PyErr_Clear();
    return false;
  }
  const bool ok = PyUnicode_Check(text);
  Py_DECREF(text);
  return ok;
}
}  // namespace vireloc_paths
%}

// The text stays alive until the call has returned: the reader may lend its buffer.
%typemap(in, noblock=1, fragment="SWIG_AsCharPtrAndSize") const char *filename (PyObject *text = 0, int res, char *buf = 0, size_t size = 0, int alloc = 0) {
  text = vireloc_paths::as_text($input);
  if (!text) SWIG_fail;
  if (text == Py_None) {
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" of type '" "$1_type""'");
  }
  res = SWIG_AsCharPtrAndSize(text, &buf, &size, &alloc);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum"" of type '" "$1_type""'");
  }
  $1 = reinterpret_cast< $1_ltype >(buf);
  if (buf && !vireloc_strings::refuse_nul(buf, size > 0 ? size - 1 : 0, "$symname", $argnum)) SWIG_fail;
}
%typemap(freearg, noblock=1) const char *filename {
  if (alloc$argnum == SWIG_NEWOBJ) delete[] buf$argnum;
  Py_XDECREF(text$argnum);
}

%typemap(in, noblock=1, fragment=SWIG_AsPtr_frag(std::string)) const std::string &filename (int res = SWIG_OLDOBJ) {
  {
    std::string *ptr = (std::string *)0;
    PyObject *text = vireloc_paths::as_text($input);
    if (!text) SWIG_fail;
    res = SWIG_AsPtr_std_string(text, &ptr);
    Py_DECREF(text);
    if (!SWIG_IsOK(res)) {
      SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum"" of type '" "$type""'");
    }
    if (!ptr) {
      SWIG_exception_fail(SWIG_NullReferenceError, "invalid null reference " "in method '" "$symname" "', argument " "$argnum"" of type '" "$type""'");
    }
    $1 = ptr;
  }
  if (!vireloc_strings::refuse_nul($1->data(), $1->size(), "$symname", $argnum)) SWIG_fail;
}

%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING, noblock=1) const char *filename, const std::string &filename {
  $1 = vireloc_paths::is_file_name($input) ? 1 : 0;
}
