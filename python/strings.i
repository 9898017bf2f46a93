// Texts: a str is taken as its UTF-8 encoding. None is refused for a
// char const * parameter (the generator would otherwise pass a null pointer).
// A NUL inside a C string or a file name would silently cut it short (saving
// "a\0b" would write "a"), so such a text is refused; the overload is still
// chosen by type, so the refusal is a ValueError, not the overload TypeError.
%{
#include <cstring>
namespace vireloc_strings {
inline bool refuse_nul(const char *data, size_t size, const char *method, int argnum)
{
  if (size == 0 || !std::memchr(data, '\0', size))
    return true;
  PyErr_Format(PyExc_ValueError, "in method '%s', argument %d: embedded null character", method, argnum);
  return false;
}
}  // namespace vireloc_strings
%}
%typemap(in, noblock=1, fragment="SWIG_AsCharPtrAndSize") const char * (int res, char *buf = 0, size_t size = 0, int alloc = 0) {
  if ($input == Py_None) {
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" of type '" "$1_type""'");
  }
  res = SWIG_AsCharPtrAndSize($input, &buf, &size, &alloc);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum"" of type '" "$1_type""'");
  }
  $1 = reinterpret_cast< $1_ltype >(buf);
  // size counts the terminating NUL
  if (buf && !vireloc_strings::refuse_nul(buf, size > 0 ? size - 1 : 0, "$symname", $argnum)) SWIG_fail;
}
%typemap(freearg, noblock=1) const char * {
  if (alloc$argnum == SWIG_NEWOBJ) delete[] buf$argnum;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING, noblock=1, fragment="SWIG_AsCharPtrAndSize") const char * {
  $1 = ($input != Py_None && SWIG_IsOK(SWIG_AsCharPtrAndSize($input, 0, NULL, 0))) ? 1 : 0;
}

// File names held as std::string (and the base name of the particle dumps).
%typemap(in, noblock=1, fragment=SWIG_AsPtr_frag(std::string)) const std::string &filename (int res = SWIG_OLDOBJ), const std::string &wp_basename (int res = SWIG_OLDOBJ) {
  {
    std::string *ptr = (std::string *)0;
    res = SWIG_AsPtr_std_string($input, &ptr);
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
%typemap(freearg, noblock=1) const std::string &filename, const std::string &wp_basename {
  if (SWIG_IsNewObj(res$argnum)) delete $1;
}
