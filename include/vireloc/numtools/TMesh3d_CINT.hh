// Three-dimensional mesh interpolated by the tensor product of uniform cubic
// B-splines (the rule of TMesh1d_CINT per axis), with first derivatives
// deriv_x, deriv_y, deriv_z and mixed derivatives of any order up to three
// per axis. An axis of three nodes uses the first-cell and the last-cell
// pieces, so the spline stays continuous; shorter axes are linear (two
// nodes) or constant (one node). See TMeshInterpolated3d.
#ifndef VIRELOC_NUMTOOLS_TMESH3D_CINT_HH
#define VIRELOC_NUMTOOLS_TMESH3D_CINT_HH

#include "vireloc/numtools/TMeshInterpolated3d.hh"

#ifndef SWIG
template <typename T, typename Alloc = std::allocator<T>>
class TMesh3d_CINT : public TMeshInterpolated3d<T, Alloc, mesh_kernels::CubicRuleAxis> {
public:
  using TMeshInterpolated3d<T, Alloc, mesh_kernels::CubicRuleAxis>::TMeshInterpolated3d;
};

#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh3d_CINT;
#endif

#endif
