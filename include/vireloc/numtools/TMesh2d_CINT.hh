// Two-dimensional mesh interpolated by the tensor product of uniform cubic
// B-splines (the rule of TMesh1d_CINT per axis). An axis of three nodes uses
// the first-cell and the last-cell pieces, so the spline stays continuous;
// shorter axes are linear (two nodes) or constant (one node). See
// TMeshInterpolated2d.
#ifndef VIRELOC_NUMTOOLS_TMESH2D_CINT_HH
#define VIRELOC_NUMTOOLS_TMESH2D_CINT_HH

#include "vireloc/numtools/TMeshInterpolated2d.hh"

#ifndef SWIG
template <typename T, typename Alloc = std::allocator<T>>
class TMesh2d_CINT : public TMeshInterpolated2d<T, Alloc, mesh_kernels::CubicRuleAxis> {
public:
  using TMeshInterpolated2d<T, Alloc, mesh_kernels::CubicRuleAxis>::TMeshInterpolated2d;
};

#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh2d_CINT;
#endif

#endif
