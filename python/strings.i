// Texts: a str is taken as its UTF-8 encoding. None is refused for a
// char const * parameter (the generator would otherwise pass a null pointer).
%typemap(in, noblock=1, fragment="SWIG_AsCharPtrAndSize") const char * (int res, char *buf = 0, int alloc = 0) {
  if ($input == Py_None) {
    SWIG_exception_fail(SWIG_TypeError, "in method '" "$symname" "', argument " "$argnum"" of type '" "$1_type""'");
  }
  res = SWIG_AsCharPtrAndSize($input, &buf, NULL, &alloc);
  if (!SWIG_IsOK(res)) {
    SWIG_exception_fail(SWIG_ArgError(res), "in method '" "$symname" "', argument " "$argnum"" of type '" "$1_type""'");
  }
  $1 = reinterpret_cast< $1_ltype >(buf);
}
%typemap(freearg, noblock=1) const char * {
  if (alloc$argnum == SWIG_NEWOBJ) delete[] buf$argnum;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING, noblock=1, fragment="SWIG_AsCharPtrAndSize") const char * {
  $1 = ($input != Py_None && SWIG_IsOK(SWIG_AsCharPtrAndSize($input, 0, NULL, 0))) ? 1 : 0;
}
