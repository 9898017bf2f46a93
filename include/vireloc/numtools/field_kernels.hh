// Evaluation steps shared by the tabulated fields (ScalarField, VectorField
// and its curl-free and divergence-free forms): mapping a position to node
// coordinates, and gradients, curls and Jacobians from the cubic kernels of
// their meshes. A field's first node lies at (x0, y0, 0): there is no z
// origin. Derivatives come out per unit of the spacings.
#ifndef VIRELOC_NUMTOOLS_FIELD_KERNELS_HH
#define VIRELOC_NUMTOOLS_FIELD_KERNELS_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/numtools/StaticMatrix.hh"
#include "vireloc/runtime/StaticVector.hh"

namespace field_kernels {

// The last node index of an axis, formed as a 32-bit signed integer so that
// an empty axis gives -1 and puts every point outside.
inline double last_node(size_t n) { return double(int32_t(n) - 1); }

// Fractional node coordinates (u, v, w) of (x, y, z) on a mesh of
// nx x ny x nz nodes; false when the point lies outside (bounds inclusive).
// A NaN coordinate is not outside.
inline bool node_coordinates(double x, double y, double z, double x0, double y0, double hx, double hy, double hz, size_t nx, size_t ny, size_t nz, double &u, double &v, double &w)
{
  u = (x - x0) / hx;
  v = (y - y0) / hy;
  w = z / hz;
  return !(u < 0 || v < 0 || u > last_node(nx) || v > last_node(ny) || w < 0 || w > last_node(nz));
}

inline void fill(double &r, double v) { r = v; }
inline void fill(StaticVector<3> &r, double v) { r = StaticVector<3>(v); }
inline void fill(StaticMatrix<3, 3> &r, double v) { r.m.fill(v); }

// A query of a field whose extent is that of mesh m: zero outside, NaN at an
// undefined point (the mesh kernels would give 0 there and hide it),
// otherwise eval(u, v, w).
template <typename Result, typename Mesh, typename Eval>
inline Result query(const Mesh &m, double x, double y, double z, double x0, double y0, double hx, double hy, double hz, Eval eval)
{
  Result r{};
  double u, v, w;
  if (!node_coordinates(x, y, z, x0, y0, hx, hy, hz, m.size1(), m.size2(), m.size3(), u, v, w))
    return r;
  if (std::isnan(u) || std::isnan(v) || std::isnan(w)) {
    fill(r, std::numeric_limits<double>::quiet_NaN());
    return r;
  }
  return eval(u, v, w);
}

using Cubic = TMesh3d_CINT<double>;

// The three first derivatives come from one pass over the nodes.
inline StaticVector<3> gradient(const Cubic &m, double u, double v, double w, double hx, double hy, double hz)
{
  const auto d = m.value_and_gradient(u, v, w);
  return StaticVector<3>(d.dx / hx, d.dy / hy, d.dz / hz);
}

inline StaticVector<3> curl(const Cubic &Ax, const Cubic &Ay, const Cubic &Az, double u, double v, double w, double hx, double hy, double hz)
{
  const StaticVector<3> gx = gradient(Ax, u, v, w, hx, hy, hz);
  const StaticVector<3> gy = gradient(Ay, u, v, w, hx, hy, hz);
  const StaticVector<3> gz = gradient(Az, u, v, w, hx, hy, hz);
  return StaticVector<3>(gz[1] - gy[2], gx[2] - gz[0], gy[0] - gx[1]);
}

// Element (r, c) = dV_r/dx_c.
inline StaticMatrix<3, 3> jacobian(const Cubic &Vx, const Cubic &Vy, const Cubic &Vz, double u, double v, double w, double hx, double hy, double hz)
{
  const StaticVector<3> gx = gradient(Vx, u, v, w, hx, hy, hz);
  const StaticVector<3> gy = gradient(Vy, u, v, w, hx, hy, hz);
  const StaticVector<3> gz = gradient(Vz, u, v, w, hx, hy, hz);
  return StaticMatrix<3, 3>(gx[0], gx[1], gx[2], gy[0], gy[1], gy[2], gz[0], gz[1], gz[2]);
}

// Second derivatives of one mesh, each divided by the product of its two
// spacings; only the ones the caller asks for are evaluated.
struct SecondDerivatives {
  double xx = 0, xy = 0, xz = 0, yy = 0, yz = 0, zz = 0;
};

enum : unsigned { XX = 1, XY = 2, XZ = 4, YY = 8, YZ = 16, ZZ = 32, ALL = 63 };

inline SecondDerivatives second_derivatives(const Cubic &m, unsigned which, double u, double v, double w, double hx, double hy, double hz)
{
  SecondDerivatives d;
  if (which & XX)
    d.xx = m.deriv2_xx(u, v, w) / (hx * hx);
  if (which & XY)
    d.xy = m.deriv2_xy(u, v, w) / (hx * hy);
  if (which & XZ)
    d.xz = m.deriv2_xz(u, v, w) / (hx * hz);
  if (which & YY)
    d.yy = m.deriv2_yy(u, v, w) / (hy * hy);
  if (which & YZ)
    d.yz = m.deriv2_yz(u, v, w) / (hy * hz);
  if (which & ZZ)
    d.zz = m.deriv2_zz(u, v, w) / (hz * hz);
  return d;
}

// The Hessian of a mesh; each mixed derivative is evaluated once and put in
// both of its places, so the matrix is exactly symmetric.
inline StaticMatrix<3, 3> hessian(const Cubic &m, double u, double v, double w, double hx, double hy, double hz)
{
  const SecondDerivatives d = second_derivatives(m, ALL, u, v, w, hx, hy, hz);
  return StaticMatrix<3, 3>(d.xx, d.xy, d.xz, d.xy, d.yy, d.yz, d.xz, d.yz, d.zz);
}

// The Jacobian of curl A from fifteen second derivatives; each is used in
// both of its places, so the trace cancels.
inline StaticMatrix<3, 3> curl_jacobian(const Cubic &Ax, const Cubic &Ay, const Cubic &Az, double u, double v, double w, double hx, double hy, double hz)
{
  const SecondDerivatives X = second_derivatives(Ax, XY | XZ | YY | YZ | ZZ, u, v, w, hx, hy, hz);
  const SecondDerivatives Y = second_derivatives(Ay, XX | XY | XZ | YZ | ZZ, u, v, w, hx, hy, hz);
  const SecondDerivatives Z = second_derivatives(Az, XX | XY | XZ | YY | YZ, u, v, w, hx, hy, hz);
  return StaticMatrix<3, 3>(Z.xy - Y.xz, Z.yy - Y.yz, Z.yz - Y.zz,  //
                            X.xz - Z.xx, X.yz - Z.xy, X.zz - Z.xz,  //
                            Y.xx - X.xy, Y.xy - X.yy, Y.xz - X.yz);
}

}  // namespace field_kernels
#endif

#endif
