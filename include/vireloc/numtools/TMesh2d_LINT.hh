// Two-dimensional mesh interpolated bilinearly; along an axis whose index is
// its last node the neighbour beyond is never read. See TMeshInterpolated2d.
#ifndef VIRELOC_NUMTOOLS_TMESH2D_LINT_HH
#define VIRELOC_NUMTOOLS_TMESH2D_LINT_HH

#include "vireloc/numtools/TMeshInterpolated2d.hh"

#ifndef SWIG
template <typename T, typename Alloc = std::allocator<T>>
class TMesh2d_LINT : public TMeshInterpolated2d<T, Alloc, mesh_kernels::LinearRule> {
public:
  using TMeshInterpolated2d<T, Alloc, mesh_kernels::LinearRule>::TMeshInterpolated2d;
};

#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh2d_LINT;
#endif

#endif
