// Travelling-wave field from the profiles of a structure (Q, r/Q and vg/c
// as one-dimensional NumPy arrays): TW_Field, steady state (constant input
// power, 7 or 8 arguments) or transient (input power sampled every dt mm/c,
// 9 arguments). Frequency in Hz, phase advance in rad, powers in W.
%{
#include "vireloc/rf/TW_Field.hh"
%}

%shared_ptr(TW_Field)
%ignore TW_Field::TW_Field(const TW_Field &);

// The forms differ in their argument counts: any object reaches the
// conversion, which names what it expected.
%typemap(typecheck, precedence=SWIG_TYPECHECK_DOUBLE_ARRAY) Mesh1d const &P_t, Mesh1d const &Q,
    Mesh1d const &r_over_Q, Mesh1d const &vg_over_c "$1 = 1;"

%include "vireloc/rf/TW_Field.hh"

%typemap(typecheck) Mesh1d const &P_t, Mesh1d const &Q, Mesh1d const &r_over_Q, Mesh1d const &vg_over_c;

// Before its base RF_FieldMap_1d_CINT.
VIRELOC_ELEMENT_CLASS(15, TW_Field)
