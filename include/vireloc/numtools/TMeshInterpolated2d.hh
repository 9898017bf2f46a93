// Interpolation of a two-dimensional mesh by a per-axis rule of
// mesh_kernels, nested (first axis of second axis); the common body of
// TMesh2d_LINT and TMesh2d_CINT. Coordinates are fractional node indices,
// inside when 0 <= u <= nx - 1 and 0 <= v <= ny - 1; outside, or at a
// non-finite coordinate, the value is zero. Const and allocation-free.
#ifndef VIRELOC_NUMTOOLS_TMESHINTERPOLATED2D_HH
#define VIRELOC_NUMTOOLS_TMESHINTERPOLATED2D_HH

#include "vireloc/numtools/TMesh2d.hh"

#ifndef SWIG
template <typename T, typename Alloc, typename Rule>
class TMeshInterpolated2d : public TMesh2d<T, Alloc> {
public:
  TMeshInterpolated2d(size_t nx = 4, size_t ny = 4) : TMesh2d<T, Alloc>(nx, ny) {}
  TMeshInterpolated2d(const TMesh2d<T, Alloc> &mesh) : TMesh2d<T, Alloc>(mesh) {}

  T operator()(double u, double v) const { return derivative<0, 0>(u, v); }

  // Mixed derivative of orders (ox, oy), each 0 to 3, per node spacing.
  template <int ox, int oy>
  T derivative(double u, double v) const
  {
    size_t i, j;
    double tx, ty;
    const size_t nx = this->size1(), ny = this->size2();
    if (!mesh_kernels::locate(u, nx, i, tx) || !mesh_kernels::locate(v, ny, j, ty))
      return T();
    return this->combine(Rule::template axis<ox>(nx, u, i, tx), Rule::template axis<oy>(ny, v, j, ty));
  }
};
#endif

#endif
