// Interpolation of a three-dimensional mesh by a per-axis rule of
// mesh_kernels, nested (first of second of third axis, the innermost over a
// contiguous row); the common body of TMesh3d_LINT and TMesh3d_CINT.
// Coordinates are fractional node indices, inside when each lies in
// [0, n - 1] of its axis; outside, or at a non-finite coordinate, every
// result is zero. Derivatives are per node spacing. Const and
// allocation-free, so any number of threads may share one mesh.
#ifndef VIRELOC_NUMTOOLS_TMESHINTERPOLATED3D_HH
#define VIRELOC_NUMTOOLS_TMESHINTERPOLATED3D_HH

#include "vireloc/numtools/TMesh3d.hh"

#ifndef SWIG
template <typename T, typename Alloc, typename Rule>
class TMeshInterpolated3d : public TMesh3d<T, Alloc> {
public:
  TMeshInterpolated3d(size_t nx = 4, size_t ny = 4, size_t nz = 4) : TMesh3d<T, Alloc>(nx, ny, nz) {}
  TMeshInterpolated3d(const TMesh3d<T, Alloc> &mesh) : TMesh3d<T, Alloc>(mesh) {}

  T operator()(double u, double v, double w) const { return derivative(0, 0, 0, u, v, w); }
  T deriv_x(double u, double v, double w) const { return derivative(1, 0, 0, u, v, w); }
  T deriv_y(double u, double v, double w) const { return derivative(0, 1, 0, u, v, w); }
  T deriv_z(double u, double v, double w) const { return derivative(0, 0, 1, u, v, w); }

  // Mixed derivative of orders (ox, oy, oz), each 0 to 3, per node spacing.
  T derivative(int ox, int oy, int oz, double u, double v, double w) const
  {
    size_t i, j, k;
    double tx, ty, tz;
    const size_t nx = this->size1(), ny = this->size2(), nz = this->size3();
    if (!mesh_kernels::locate(u, nx, i, tx) || !mesh_kernels::locate(v, ny, j, ty) || !mesh_kernels::locate(w, nz, k, tz))
      return T();
    return this->combine(Rule::axis(nx, u, i, tx, ox), Rule::axis(ny, v, j, ty, oy), Rule::axis(nz, w, k, tz, oz));
  }
};
#endif

#endif
