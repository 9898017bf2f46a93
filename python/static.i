// Static field maps: the 3-D electric map Static_Electric_FieldMap and
// magnetic map Static_Magnetic_FieldMap (potentials or field components on
// a regular grid, shape (nx, ny, nz)), and the axisymmetric magnetic maps
// Static_Magnetic_FieldMap_1d (on-axis Bz, linear) and _1d_CINT (cubic),
// Static_Magnetic_FieldMap_2d (Br and Bz of shape (nz, nr), Br first,
// bilinear) and _2d_CINT (bicubic). Positions, spacings and lengths in m;
// field queries in mm; fields in V/m and T.
%{
#include "vireloc/elements/Static_GridMap.hh"
#include "vireloc/elements/Static_Electric_FieldMap.hh"
#include "vireloc/elements/Static_Magnetic_FieldMap.hh"
#include "vireloc/elements/Static_AxialMap.hh"
#include "vireloc/elements/Static_Magnetic_FieldMap_1d.hh"
#include "vireloc/elements/Static_Magnetic_FieldMap_2d.hh"
%}

%shared_ptr(Static_GridMap)
%shared_ptr(Static_Electric_FieldMap)
%shared_ptr(Static_Magnetic_FieldMap)
%shared_ptr(Static_AxialMap)
%shared_ptr(Static_Magnetic_FieldMap_1d< Mesh1d_LINT >)
%shared_ptr(Static_Magnetic_FieldMap_1d< Mesh1d_CINT >)
%shared_ptr(Static_Magnetic_FieldMap_2d< TMesh2d_LINT< StaticVector< 2 > > >)
%shared_ptr(Static_Magnetic_FieldMap_2d< TMesh2d_CINT< StaticVector< 2 > > >)

%nodefaultctor Static_GridMap;
%nodefaultctor Static_AxialMap;
%ignore Static_Magnetic_FieldMap_1d::Static_Magnetic_FieldMap_1d(const Static_Magnetic_FieldMap_1d &);
%ignore Static_Magnetic_FieldMap_2d::Static_Magnetic_FieldMap_2d(const Static_Magnetic_FieldMap_2d &);
// The components are wrapped meshes taken by value, so one wrapper serves
// both argument counts and a wrong argument is named by its position.
%feature("compactdefaultargs") Static_Magnetic_FieldMap::set_Bx_By_Bz;

VIRELOC_MESH_SEQUENCE_INPUTS
%include "vireloc/elements/Static_GridMap.hh"
%include "vireloc/elements/Static_Electric_FieldMap.hh"
%include "vireloc/elements/Static_Magnetic_FieldMap.hh"
%include "vireloc/elements/Static_AxialMap.hh"
%include "vireloc/elements/Static_Magnetic_FieldMap_1d.hh"
%include "vireloc/elements/Static_Magnetic_FieldMap_2d.hh"

%template(Static_Magnetic_FieldMap_1d) Static_Magnetic_FieldMap_1d< Mesh1d_LINT >;
%template(Static_Magnetic_FieldMap_1d_CINT) Static_Magnetic_FieldMap_1d< Mesh1d_CINT >;
%template(Static_Magnetic_FieldMap_2d) Static_Magnetic_FieldMap_2d< TMesh2d_LINT< StaticVector< 2 > > >;
%template(Static_Magnetic_FieldMap_2d_CINT) Static_Magnetic_FieldMap_2d< TMesh2d_CINT< StaticVector< 2 > > >;
VIRELOC_MESH_ARRAY_INPUTS

%{
using Static_Magnetic_FieldMap_1d_LINT_py = Static_Magnetic_FieldMap_1d< Mesh1d_LINT >;
using Static_Magnetic_FieldMap_1d_CINT_py = Static_Magnetic_FieldMap_1d< Mesh1d_CINT >;
using Static_Magnetic_FieldMap_2d_LINT_py = Static_Magnetic_FieldMap_2d< TMesh2d_LINT< StaticVector< 2 > > >;
using Static_Magnetic_FieldMap_2d_CINT_py = Static_Magnetic_FieldMap_2d< TMesh2d_CINT< StaticVector< 2 > > >;
#define SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_1d_LINT_py_t SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_1dT_Mesh1d_LINT_t_t
#define SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_1d_CINT_py_t SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_1dT_Mesh1d_CINT_t_t
#define SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_2d_LINT_py_t \
  SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_2dT_TMesh2d_LINTT_StaticVectorT_2_double_t_t_t_t
#define SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_2d_CINT_py_t \
  SWIGTYPE_p_std__shared_ptrT_Static_Magnetic_FieldMap_2dT_TMesh2d_CINTT_StaticVectorT_2_double_t_t_t_t
%}

// Ranks of the most-derived test (a class before its bases).
VIRELOC_ELEMENT_CLASS(27, Static_Electric_FieldMap)
VIRELOC_ELEMENT_CLASS(28, Static_Magnetic_FieldMap)
VIRELOC_ELEMENT_CLASS(29, Static_Magnetic_FieldMap_1d_CINT_py)
VIRELOC_ELEMENT_CLASS(30, Static_Magnetic_FieldMap_1d_LINT_py)
VIRELOC_ELEMENT_CLASS(31, Static_Magnetic_FieldMap_2d_CINT_py)
VIRELOC_ELEMENT_CLASS(32, Static_Magnetic_FieldMap_2d_LINT_py)
VIRELOC_ELEMENT_CLASS(37, Static_GridMap)
VIRELOC_ELEMENT_CLASS(37, Static_AxialMap)
