// One-dimensional mesh interpolated linearly between nodes: the value,
// the slope of the segment (the last segment's at the last node), and zero
// second and third derivatives. See TMeshInterpolated1d for coordinates.
#ifndef VIRELOC_NUMTOOLS_TMESH1D_LINT_HH
#define VIRELOC_NUMTOOLS_TMESH1D_LINT_HH

#include "vireloc/numtools/TMeshInterpolated1d.hh"

#ifndef SWIG
template <typename T, typename Alloc = std::allocator<T>>
class TMesh1d_LINT : public TMeshInterpolated1d<T, Alloc, mesh_kernels::LinearRule> {
public:
  using TMeshInterpolated1d<T, Alloc, mesh_kernels::LinearRule>::TMeshInterpolated1d;
};

using Mesh1d_LINT = TMesh1d_LINT<double>;
using ComplexMesh1d_LINT = TMesh1d_LINT<std::complex<double>>;
#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh1d_LINT;
#endif

#endif
