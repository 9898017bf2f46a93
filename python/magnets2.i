// Solenoids and coils, beam-position monitors, radius-profile apertures and
// adiabatic matching devices. Radii, apertures and spacings are given and
// read in metres; fields in T; readings in mm and mm/c.
%{
#include "vireloc/elements/AdiabaticMatchingDevice.hh"
#include "vireloc/elements/Aperture_1d.hh"
#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Coil.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/elements/StaticFields.hh"
%}

%shared_ptr(StaticFields)
%shared_ptr(Solenoid)
%shared_ptr(Coil)
%shared_ptr(Bpm)
%shared_ptr(Aperture_1d)
%shared_ptr(AdiabaticMatchingDevice)

// The marker base carries nothing a script can use: known, not wrapped.
%ignore Boundless;
%include "vireloc/elements/Boundless.hh"

%ignore Bpm::track_beam;

%nodefaultctor StaticFields;
%include "vireloc/elements/StaticFields.hh"

%include "vireloc/elements/Solenoid.hh"
%include "vireloc/elements/Coil.hh"
%include "vireloc/elements/Bpm.hh"
%include "vireloc/elements/Aperture_1d.hh"
%include "vireloc/elements/AdiabaticMatchingDevice.hh"

VIRELOC_ELEMENT_CLASS(10, Bpm)
VIRELOC_ELEMENT_CLASS(20, Solenoid)
VIRELOC_ELEMENT_CLASS(20, Coil)
VIRELOC_ELEMENT_CLASS(20, Aperture_1d)
VIRELOC_ELEMENT_CLASS(20, AdiabaticMatchingDevice)
