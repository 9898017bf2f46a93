// Three-dimensional mesh interpolated trilinearly; along an axis whose index
// is its last node the neighbour beyond is never read. See
// TMeshInterpolated3d, which also gives the (piecewise constant) first
// derivatives.
#ifndef VIRELOC_NUMTOOLS_TMESH3D_LINT_HH
#define VIRELOC_NUMTOOLS_TMESH3D_LINT_HH

#include "vireloc/numtools/TMeshInterpolated3d.hh"

#ifndef SWIG
template <typename T, typename Alloc = std::allocator<T>>
class TMesh3d_LINT : public TMeshInterpolated3d<T, Alloc, mesh_kernels::LinearRule> {
public:
  using TMeshInterpolated3d<T, Alloc, mesh_kernels::LinearRule>::TMeshInterpolated3d;
};

#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh3d_LINT;
#endif

#endif
