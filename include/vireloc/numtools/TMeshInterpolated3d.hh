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

  T operator()(double u, double v, double w) const { return derivative<0, 0, 0>(u, v, w); }
  T deriv_x(double u, double v, double w) const { return derivative<1, 0, 0>(u, v, w); }
  T deriv_y(double u, double v, double w) const { return derivative<0, 1, 0>(u, v, w); }
  T deriv_z(double u, double v, double w) const { return derivative<0, 0, 1>(u, v, w); }

  // The value and the three first derivatives at one point, reading every
  // node once: the same numbers as the four separate calls, at about half
  // their cost.
  struct ValueGradient {
    T value, dx, dy, dz;
  };
  ValueGradient value_and_gradient(double u, double v, double w) const
  {
    size_t i, j, k;
    double tx, ty, tz;
    const size_t nx = this->size1(), ny = this->size2(), nz = this->size3();
    if (!mesh_kernels::locate(u, nx, i, tx) || !mesh_kernels::locate(v, ny, j, ty) || !mesh_kernels::locate(w, nz, k, tz))
      return ValueGradient{T(), T(), T(), T()};
    const auto sx = Rule::template axis<0>(nx, u, i, tx), dx = Rule::template axis<1>(nx, u, i, tx);
    const auto sy = Rule::template axis<0>(ny, v, j, ty), dy = Rule::template axis<1>(ny, v, j, ty);
    const auto sz = Rule::template axis<0>(nz, w, k, tz), dz = Rule::template axis<1>(nz, w, k, tz);
    // A derivative stencil may start one node lower than the value stencil
    // (the last node); those meshes take the separate, general path.
    if (sx.first != dx.first || sy.first != dy.first || sz.first != dz.first || sx.count != dx.count || sy.count != dy.count ||
        sz.count != dz.count)
      return ValueGradient{this->combine(sx, sy, sz), this->combine(dx, sy, sz), this->combine(sx, dy, sz), this->combine(sx, sy, dz)};
    if (sx.count == 4 && sy.count == 4 && sz.count == 4)
      return gradient_sum<4>(sx, dx, sy, dy, sz, dz);
    return gradient_sum<0>(sx, dx, sy, dy, sz, dz);
  }

private:
  // The nested sums of value_and_gradient; Count = 4 fixes the loop bounds
  // of the interior, Count = 0 takes them from the stencils.
  template <unsigned Count>
  ValueGradient gradient_sum(const mesh_kernels::Stencil &sx, const mesh_kernels::Stencil &dx, const mesh_kernels::Stencil &sy,
                             const mesh_kernels::Stencil &dy, const mesh_kernels::Stencil &sz, const mesh_kernels::Stencil &dz) const
  {
    const size_t ny = this->size2(), nz = this->size3();
    const unsigned cx = Count ? Count : sx.count, cy = Count ? Count : sy.count;
    const T *base = this->data() + sz.first + nz * (sy.first + ny * sx.first);
    ValueGradient out{T(), T(), T(), T()};
    for (unsigned a = 0; a < cx; ++a) {
      T v_y = T(), dy_y = T(), dz_y = T();
      for (unsigned b = 0; b < cy; ++b) {
        const T *row = base + nz * (b + ny * a);
        T v_z, d_z;
        if constexpr (Count == 4) {
          v_z = sz.w[0] * row[0] + sz.w[1] * row[1] + sz.w[2] * row[2] + sz.w[3] * row[3];
          d_z = dz.w[0] * row[0] + dz.w[1] * row[1] + dz.w[2] * row[2] + dz.w[3] * row[3];
        } else {
          v_z = mesh_kernels::apply<T>(sz, row - sz.first);
          d_z = mesh_kernels::apply<T>(dz, row - dz.first);
        }
        v_y += sy.w[b] * v_z;
        dy_y += dy.w[b] * v_z;
        dz_y += sy.w[b] * d_z;
      }
      out.value += sx.w[a] * v_y;
      out.dx += dx.w[a] * v_y;
      out.dy += sx.w[a] * dy_y;
      out.dz += sx.w[a] * dz_y;
    }
    return out;
  }

public:
  // Mixed derivative of orders (ox, oy, oz), each 0 to 3, per node spacing.
  template <int ox, int oy, int oz>
  T derivative(double u, double v, double w) const
  {
    size_t i, j, k;
    double tx, ty, tz;
    const size_t nx = this->size1(), ny = this->size2(), nz = this->size3();
    if (!mesh_kernels::locate(u, nx, i, tx) || !mesh_kernels::locate(v, ny, j, ty) || !mesh_kernels::locate(w, nz, k, tz))
      return T();
    return this->combine(Rule::template axis<ox>(nx, u, i, tx), Rule::template axis<oy>(ny, v, j, ty), Rule::template axis<oz>(nz, w, k, tz));
  }
};
#endif

#endif
