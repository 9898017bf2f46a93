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

  // Second derivatives per node spacing squared, for the Jacobians of fields
  // kept as potentials. At the last node of an axis the curvature along it
  // is 0.
  T deriv2_xx(double u, double v, double w) const { return this->template derivative<2, 0, 0>(u, v, w); }
  T deriv2_xy(double u, double v, double w) const { return this->template derivative<1, 1, 0>(u, v, w); }
  T deriv2_xz(double u, double v, double w) const { return this->template derivative<1, 0, 1>(u, v, w); }
  T deriv2_yy(double u, double v, double w) const { return this->template derivative<0, 2, 0>(u, v, w); }
  T deriv2_yz(double u, double v, double w) const { return this->template derivative<0, 1, 1>(u, v, w); }
  T deriv2_zz(double u, double v, double w) const { return this->template derivative<0, 0, 2>(u, v, w); }
};

#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh3d_CINT;
#endif

#endif
