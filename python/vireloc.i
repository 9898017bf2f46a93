// The Python module _Vireloc and its proxy module Vireloc.
%module(directors="1") Vireloc

%{
#include <Python.h>
#include <numpy/arrayobject.h>
#include "numpy_support.hh"
#include "vireloc/runtime/VRL.hh"
%}

%include <stdint.i>
%include <std_string.i>
%include <std_shared_ptr.i>

%include "exceptions.i"
%include "strings.i"
%include "proxies.i"
%include "numpy_typemaps.i"
%include "runtime.i"
%include "bunch.i"
%include "numtools.i"
%include "elements.i"
%include "magnets2.i"
%include "magnets.i"
%include "orbit.i"
%include "rf.i"
%include "lattice.i"
// After every element class.
%include "elements_visitors.i"
// Declares the Boundless marker that the bends of magnets.i derive from too.

// Every class exists now: each gets the attribute rule and its repr.
%pythoncode %{
_vireloc_close_classes(globals())
%}
