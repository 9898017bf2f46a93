// One-dimensional mesh interpolated by the uniform cubic B-spline whose
// control values are the nodes: it meets the first and the last node
// exactly, not the interior ones (at a node i inside the value is
// (p(i-1) + 4 p(i) + p(i+1)) / 6). Meshes of fewer than four nodes fall back
// to the parabola through their nodes (3), a line (2) or a constant (1).
// See TMeshInterpolated1d for coordinates and derivatives.
#ifndef VIRELOC_NUMTOOLS_TMESH1D_CINT_HH
#define VIRELOC_NUMTOOLS_TMESH1D_CINT_HH

#include "vireloc/numtools/TMeshInterpolated1d.hh"

#ifndef SWIG
template <typename T, typename Alloc = std::allocator<T>>
class TMesh1d_CINT : public TMeshInterpolated1d<T, Alloc, mesh_kernels::CubicRule1d> {
public:
  using TMeshInterpolated1d<T, Alloc, mesh_kernels::CubicRule1d>::TMeshInterpolated1d;
};

using Mesh1d_CINT = TMesh1d_CINT<double>;
using ComplexMesh1d_CINT = TMesh1d_CINT<std::complex<double>>;
#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh1d_CINT;
#endif

#endif
