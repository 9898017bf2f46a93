// Meshes cross the boundary as NumPy arrays: a parameter declared as a const
// reference to a mesh takes an array of the mesh's number of dimensions, and
// a mesh result becomes a new array (numpy_mesh_support.hh). A mesh declared
// by value is not converted; it stays a wrapped type.

%{
#include "numpy_mesh_support.hh"
#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/numtools/TMesh1d_LINT.hh"
#include "vireloc/numtools/default_meshes.hh"
%}

template <typename T, typename Alloc> class TMesh1d;
template <typename T, typename Alloc> class TMesh2d;
template <typename T, typename Alloc> class TMesh3d;
template <typename T, typename Alloc> class TMesh1d_LINT;
template <typename T, typename Alloc> class TMesh1d_CINT;
typedef TMesh1d< double, std::allocator< double > > Mesh1d;
typedef TMesh1d< std::complex< double >, std::allocator< std::complex< double > > > ComplexMesh1d;
typedef TMesh2d< double, std::allocator< double > > Mesh2d;
typedef TMesh2d< std::complex< double >, std::allocator< std::complex< double > > > ComplexMesh2d;
typedef TMesh3d< double, std::allocator< double > > Mesh3d;
typedef TMesh3d< std::complex< double >, std::allocator< std::complex< double > > > ComplexMesh3d;
typedef TMesh1d_LINT< double, std::allocator< double > > Mesh1d_LINT;
typedef TMesh1d_CINT< double, std::allocator< double > > Mesh1d_CINT;
typedef TMesh1d_LINT< std::complex< double >, std::allocator< std::complex< double > > > ComplexMesh1d_LINT;
typedef TMesh1d_CINT< std::complex< double >, std::allocator< std::complex< double > > > ComplexMesh1d_CINT;

%define VIRELOC_MESH_INPUT_FAMILY_CHECKED(TYPE, CONVERT, CHECK)
%typemap(in) TYPE const & (TYPE temp) {
  if (CONVERT($input, temp) < 0) SWIG_fail;
  $1 = &temp;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_DOUBLE_ARRAY) TYPE const & {
  $1 = CHECK($input) ? 1 : 0;
}
%enddef
%define VIRELOC_MESH_INPUT_FAMILY(TYPE, CONVERT)
VIRELOC_MESH_INPUT_FAMILY_CHECKED(TYPE, CONVERT, PyArray_Check)
%enddef

// The static field maps also take their tables as (nested) sequences of
// numbers; static.i turns this family on around their declarations.
%define VIRELOC_MESH_SEQUENCE_INPUTS
VIRELOC_MESH_INPUT_FAMILY_CHECKED(Mesh1d, vireloc_numpy::sequence_to_mesh1d, vireloc_numpy::array_or_mesh_sequence)
VIRELOC_MESH_INPUT_FAMILY_CHECKED(Mesh2d, vireloc_numpy::sequence_to_mesh2d, vireloc_numpy::array_or_mesh_sequence)
VIRELOC_MESH_INPUT_FAMILY_CHECKED(Mesh3d, vireloc_numpy::sequence_to_mesh3d, vireloc_numpy::array_or_mesh_sequence)
%enddef
%define VIRELOC_MESH_ARRAY_INPUTS
VIRELOC_MESH_INPUT_FAMILY(Mesh1d, vireloc_numpy::numpy_to_mesh1d)
VIRELOC_MESH_INPUT_FAMILY(Mesh2d, vireloc_numpy::numpy_to_mesh2d)
VIRELOC_MESH_INPUT_FAMILY(Mesh3d, vireloc_numpy::numpy_to_mesh3d)
%enddef

VIRELOC_MESH_INPUT_FAMILY(Mesh1d, vireloc_numpy::numpy_to_mesh1d)
VIRELOC_MESH_INPUT_FAMILY(ComplexMesh1d, vireloc_numpy::numpy_to_complex_mesh1d)
VIRELOC_MESH_INPUT_FAMILY(Mesh2d, vireloc_numpy::numpy_to_mesh2d)
VIRELOC_MESH_INPUT_FAMILY(ComplexMesh2d, vireloc_numpy::numpy_to_complex_mesh2d)
VIRELOC_MESH_INPUT_FAMILY(Mesh3d, vireloc_numpy::numpy_to_mesh3d)
VIRELOC_MESH_INPUT_FAMILY(ComplexMesh3d, vireloc_numpy::numpy_to_complex_mesh3d)

VIRELOC_OUTPUT_FAMILY(Mesh1d, vireloc_numpy::mesh1d_to_numpy)
VIRELOC_OUTPUT_FAMILY(ComplexMesh1d, vireloc_numpy::mesh1d_to_numpy)
VIRELOC_OUTPUT_FAMILY(Mesh1d_LINT, vireloc_numpy::mesh1d_to_numpy)
VIRELOC_OUTPUT_FAMILY(Mesh1d_CINT, vireloc_numpy::mesh1d_to_numpy)
VIRELOC_OUTPUT_FAMILY(ComplexMesh1d_LINT, vireloc_numpy::mesh1d_to_numpy)
VIRELOC_OUTPUT_FAMILY(ComplexMesh1d_CINT, vireloc_numpy::mesh1d_to_numpy)
VIRELOC_OUTPUT_FAMILY(Mesh3d, vireloc_numpy::mesh3d_to_numpy)
