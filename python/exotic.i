// Undulators, toroidal-harmonic fields and broadband dielectric structures
// (time slices of field maps, set from NumPy arrays of shape (nx, ny, nz)).
// Periods, radii and spacings are given in metres, fields in T and V/m,
// times in mm/c; the coefficient matrices of the toroidal harmonics are read
// as NumPy copies and set from arrays (a number is a 1 x 1 matrix).
// The laser beam's position (m) and direction are read and set as arrays of
// three; its other parameters are plain attributes.
%{
#include "vireloc/elements/BroadbandDielectricStructure.hh"
#include "vireloc/elements/ToroidalHarmonics.hh"
#include "vireloc/elements/Undulator.hh"
#include "vireloc/rf/LaserBeam.hh"
%}

%shared_ptr(Undulator)
%shared_ptr(ToroidalHarmonics)
%shared_ptr(BroadbandDielectricStructure)
%shared_ptr(LaserBeam)

%warnfilter(SWIGWARN_TYPE_UNDEFINED_CLASS) ToroidalHarmonics;

%ignore ToroidalHarmonics::Mcc;
%ignore ToroidalHarmonics::Mcs;
%ignore ToroidalHarmonics::Msc;
%ignore ToroidalHarmonics::Mss;

%include "vireloc/elements/Undulator.hh"
%include "vireloc/elements/ToroidalHarmonics.hh"
%include "vireloc/elements/BroadbandDielectricStructure.hh"

%ignore LaserBeam::position;
%ignore LaserBeam::direction;
%include "vireloc/rf/LaserBeam.hh"
%extend LaserBeam {
  StaticVector<3> _get_position_vector() const { return $self->position; }
  void _set_position_vector(StaticVector<3> const &p)
  {
    if (vireloc_member::accept(p, "LaserBeam_position_set", "position"))
      $self->position = p;
  }
  StaticVector<3> _get_direction_vector() const { return $self->direction; }
  void _set_direction_vector(StaticVector<3> const &d)
  {
    if (vireloc_member::accept(d, "LaserBeam_direction_set", "direction"))
      $self->direction = d;
  }
  %pythoncode %{
    position = property(_get_position_vector, _set_position_vector,
                        doc="The focus [x, y, z] in m, an array of 3.")
    direction = property(_get_direction_vector, _set_direction_vector,
                         doc="The direction [x, y, z] the laser travels (any length), an array of 3.")
  %}
}

%define VIRELOC_TOROIDAL_MATRIX(NAME)
%extend ToroidalHarmonics {
  MatrixNd _get_##NAME() const { return $self->NAME; }
  %pythoncode %{
    NAME = property(_get_##NAME, set_##NAME, doc="A matrix of harmonic coefficients in A: reading gives a copy, setting\n        calls the set_ method of the same name.")
  %}
}
%enddef
VIRELOC_TOROIDAL_MATRIX(Mcc)
VIRELOC_TOROIDAL_MATRIX(Mcs)
VIRELOC_TOROIDAL_MATRIX(Msc)
VIRELOC_TOROIDAL_MATRIX(Mss)

VIRELOC_ELEMENT_CLASS(6, Undulator)
VIRELOC_ELEMENT_CLASS(11, LaserBeam)
VIRELOC_ELEMENT_CLASS(37, ToroidalHarmonics)
VIRELOC_ELEMENT_CLASS(45, BroadbandDielectricStructure)
