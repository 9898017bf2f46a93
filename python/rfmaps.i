// Axisymmetric RF maps and accelerating structures: the 1-D on-axis maps
// RF_FieldMap_1d (linear) and RF_FieldMap_1d_CINT (cubic), the (z, r) maps
// RF_FieldMap_2d (bilinear) and RF_FieldMap_2d_CINT (bicubic), and the
// standing- and travelling-wave structures SW_Structure and TW_Structure.
// Tables come in as NumPy arrays (2-D maps: shape (nz, nr)); lengths in m,
// frequencies in Hz, field queries in mm and mm/c.
%{
#include "vireloc/rf/RF_AxialMap.hh"
#include "vireloc/rf/RF_FieldMap_1d.hh"
#include "vireloc/rf/RF_FieldMap_2d.hh"
#include "vireloc/rf/RF_Structure.hh"
#include "vireloc/rf/SW_Structure.hh"
#include "vireloc/rf/TW_Structure.hh"
%}

%shared_ptr(RF_AxialMap)
%shared_ptr(RF_FieldMap_1d< ComplexMesh1d_LINT >)
%shared_ptr(RF_FieldMap_1d< ComplexMesh1d_CINT >)
%shared_ptr(RF_FieldMap_2d< TMesh2d_LINT< StaticVector< 2,std::complex< double > > > >)
%shared_ptr(RF_FieldMap_2d< TMesh2d_CINT< StaticVector< 2,std::complex< double > > > >)
%shared_ptr(RF_Structure)
%shared_ptr(SW_Structure)
%shared_ptr(TW_Structure)

%nodefaultctor RF_AxialMap;
%nodefaultctor RF_Structure;
%ignore RF_AxialMap::track0_initialize;
%ignore RF_Structure::track0_initialize;
%ignore RF_FieldMap_1d::RF_FieldMap_1d(const RF_FieldMap_1d &);
%ignore RF_FieldMap_2d::RF_FieldMap_2d(const RF_FieldMap_2d &);
%ignore SW_Structure::SW_Structure(const SW_Structure &);
%ignore TW_Structure::TW_Structure(const TW_Structure &);

%define VIRELOC_RF_MAP_1D_EZ(MESH)
%extend RF_FieldMap_1d< MESH > {
  ComplexMesh1d get_Ez() const { return ComplexMesh1d($self->get_Ez()); }
}
%enddef
VIRELOC_RF_MAP_1D_EZ(ComplexMesh1d_LINT)
VIRELOC_RF_MAP_1D_EZ(ComplexMesh1d_CINT)

%include "vireloc/rf/RF_AxialMap.hh"
%include "vireloc/rf/RF_FieldMap_1d.hh"
%include "vireloc/rf/RF_FieldMap_2d.hh"
%include "vireloc/rf/RF_Structure.hh"
%include "vireloc/rf/SW_Structure.hh"
%feature("docstring") TW_Structure "Multi-cell travelling-wave structure (space harmonics): amplitudes in V/m,
frequency in Hz, phase advance per cell in rad.

In a Lattice the structure gets hard-edge kicks of its longitudinal fields
at both ends (end fields, on by default); a Volume integrates its field as
it is and gives no such kicks, so the two roads differ for particles off
the axis. The frequency must be positive; field tables above 2 GiB are
refused.";
%include "vireloc/rf/TW_Structure.hh"

%template(RF_FieldMap_1d) RF_FieldMap_1d< ComplexMesh1d_LINT >;
%template(RF_FieldMap_1d_CINT) RF_FieldMap_1d< ComplexMesh1d_CINT >;
%template(RF_FieldMap_2d) RF_FieldMap_2d< TMesh2d_LINT< StaticVector< 2,std::complex< double > > > >;
%template(RF_FieldMap_2d_CINT) RF_FieldMap_2d< TMesh2d_CINT< StaticVector< 2,std::complex< double > > > >;

%{
using RF_FieldMap_1d_LINT_py = RF_FieldMap_1d< ComplexMesh1d_LINT >;
using RF_FieldMap_1d_CINT_py = RF_FieldMap_1d< ComplexMesh1d_CINT >;
using RF_FieldMap_2d_LINT_py = RF_FieldMap_2d< TMesh2d_LINT< StaticVector< 2,std::complex< double > > > >;
using RF_FieldMap_2d_CINT_py = RF_FieldMap_2d< TMesh2d_CINT< StaticVector< 2,std::complex< double > > > >;
#define SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_1d_LINT_py_t SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_1dT_ComplexMesh1d_LINT_t_t
#define SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_1d_CINT_py_t SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_1dT_ComplexMesh1d_CINT_t_t
#define SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_2d_LINT_py_t \
  SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_2dT_TMesh2d_LINTT_StaticVectorT_2_std__complexT_double_t_t_t_t_t
#define SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_2d_CINT_py_t \
  SWIGTYPE_p_std__shared_ptrT_RF_FieldMap_2dT_TMesh2d_CINTT_StaticVectorT_2_std__complexT_double_t_t_t_t_t
%}

// Ranks of the most-derived test (a class before its bases).
VIRELOC_ELEMENT_CLASS(28, SW_Structure)
VIRELOC_ELEMENT_CLASS(29, TW_Structure)
VIRELOC_ELEMENT_CLASS(33, RF_FieldMap_1d_LINT_py)
VIRELOC_ELEMENT_CLASS(34, RF_FieldMap_1d_CINT_py)
VIRELOC_ELEMENT_CLASS(35, RF_FieldMap_2d_LINT_py)
VIRELOC_ELEMENT_CLASS(36, RF_FieldMap_2d_CINT_py)
VIRELOC_ELEMENT_CLASS(37, RF_AxialMap)
VIRELOC_ELEMENT_CLASS(37, RF_Structure)
