// Trains of bunches, Beam (s-based) and BeamT (time-based), with the
// container protocol. Item proxies (beam[i], iteration) refer to the bunch
// inside the train through the train (proxies.i).
%{
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/BeamT.hh"
%}

%pythonappend Beam::__assign__ %{
    val = self
%}

%extend Beam {
  // The train becomes one copy of the bunch, or a copy of the other train;
  // the result is the train's own proxy.
  Beam &__assign__(const Bunch6d &bunch) { return *$self = bunch; }
  Beam &__assign__(const Beam &beam) { return *$self = beam; }
}

%ignore Beam::operator=;
%ignore BeamT::operator=;
// Returned trains move into their Python objects, as bunches do.
%typemap(out) Beam {
  $result = SWIG_NewPointerObj(new Beam(std::move($1)), $descriptor(Beam *), SWIG_POINTER_OWN);
}
%typemap(out) BeamT {
  $result = SWIG_NewPointerObj(new BeamT(std::move($1)), $descriptor(BeamT *), SWIG_POINTER_OWN);
}
%include "vireloc/bunch/Beam.hh"
%include "vireloc/bunch/BeamT.hh"

VIRELOC_ITEM_PROXY(Beam, Bunch6d, c.size(), c[i], "index out of range")
VIRELOC_ITEM_PROXY(BeamT, Bunch6dT, c.size(), c[i], "index out of range")
VIRELOC_REPR(Beam)
VIRELOC_REPR(BeamT)
