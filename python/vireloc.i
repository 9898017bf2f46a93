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
%include "member_rules.i"
%include "strings.i"
%include "path_typemaps.i"
%include "proxies.i"
%include "numpy_typemaps.i"
%include "number_typemaps.i"
%include "empty_tables.i"
// help() texts; each must come before the declarations it describes.
%include "docs_runtime.i"
%include "docs_particles.i"
%include "docs_bunch.i"
%include "docs_generators.i"
%include "docs_numtools.i"
%include "docs_elements.i"
%include "docs_magnets.i"
%include "docs_magnets2.i"
%include "docs_static.i"
%include "docs_lattice.i"
%include "runtime.i"
%include "bunch.i"
%include "numtools.i"
%include "director_ownership.i"
%include "elements.i"
// Declares the Boundless marker that the bends of magnets.i derive from too.
%include "magnets2.i"
%include "magnets.i"
// help() texts, before the classes they document.
%include "docs_rf.i"
%include "docs_volume.i"
%include "docs_spacecharge.i"
%include "docs_effects.i"
%include "docs_plasma.i"
%include "exotic.i"
%include "orbit.i"
%include "rf.i"
%include "rfmaps.i"
%include "tw.i"
%include "static.i"
%include "lattice.i"
%include "volume.i"
%include "vphase.i"
%include "vcoll.i"
%include "wakes_beam_loading_sw.i"
%include "wakes.i"
%include "matter.i"
%include "spacecharge.i"
%include "plasma.i"
%include "beamloading.i"
%include "spacecharge_field.i"
%include "collisions.i"
%include "cooler.i"
// After every element class.
%include "elements_visitors.i"
%include "directors.i"
// help() texts that Python attaches to the finished classes.
%include "docs_late.i"
%include "docs_identifiers.i"
// Flat names lent by intermediate classes; the reprs of the plain records.
%include "flat_names.i"
%include "records.i"
%include "copies.i"

// Every class exists now: each gets the attribute rule and its repr.
%pythoncode %{
_vireloc_close_classes(globals())
_vireloc_close_copies()
%}
