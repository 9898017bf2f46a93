// Sampling of analytic functions onto meshes and tolerant comparisons, shared
// by the tests of the tabulated fields.
#ifndef VIRELOC_TESTS_FIELD_TEST_SUPPORT_HH
#define VIRELOC_TESTS_FIELD_TEST_SUPPORT_HH

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/StaticMatrix.hh"
#include "vireloc/runtime/StaticVector.hh"

namespace field_test {

// Node (i, j, k) at (x0 + i hx, y0 + j hy, k hz).
struct Geometry {
  size_t nx, ny, nz;
  double x0, y0, hx, hy, hz;
  double x(double u) const { return x0 + u * hx; }
  double y(double v) const { return y0 + v * hy; }
  double z(double w) const { return w * hz; }
};

template <typename F>
Mesh3d sample(const Geometry &g, F f)
{
  Mesh3d m(g.nx, g.ny, g.nz);
  for (size_t i = 0; i < g.nx; ++i)
    for (size_t j = 0; j < g.ny; ++j)
      for (size_t k = 0; k < g.nz; ++k)
        m.elem(i, j, k) = f(g.x(double(i)), g.y(double(j)), g.z(double(k)));
  return m;
}

inline Mesh3d random_mesh(size_t nx, size_t ny, size_t nz, unsigned seed)
{
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  Mesh3d m(nx, ny, nz);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nz; ++k)
        m.elem(i, j, k) = d(gen);
  return m;
}

// Node coordinates of test points: random ones, the corners of the mesh and
// the last node of each axis combined with interior values.
inline std::vector<StaticVector<3>> probe_nodes(const Geometry &g, unsigned seed, int count = 40)
{
  std::mt19937 gen(seed);
  const double lx = double(g.nx - 1), ly = double(g.ny - 1), lz = double(g.nz - 1);
  std::uniform_real_distribution<double> du(0, lx), dv(0, ly), dw(0, lz);
  std::vector<StaticVector<3>> p;
  for (int n = 0; n < count; ++n)
    p.emplace_back(du(gen), dv(gen), dw(gen));
  for (double u : {0.0, lx})
    for (double v : {0.0, ly})
      for (double w : {0.0, lz})
        p.emplace_back(u, v, w);
  p.emplace_back(lx, 0.5 * ly, 0.3 * lz);
  p.emplace_back(0.4 * lx, ly, 0.7 * lz);
  p.emplace_back(0.6 * lx, 0.2 * ly, lz);
  return p;
}

inline void expect_near(const StaticVector<3> &a, const StaticVector<3> &b, double tol, const std::string &where = "")
{
  for (size_t c = 0; c < 3; ++c)
    EXPECT_NEAR(a[c], b[c], tol) << "component " << c << " " << where;
}

inline void expect_near(const StaticMatrix<3, 3> &a, const StaticMatrix<3, 3> &b, double tol, const std::string &where = "")
{
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < 3; ++c)
      EXPECT_NEAR(a(r, c), b(r, c), tol) << "element (" << r << ", " << c << ") " << where;
}

inline std::string at(const StaticVector<3> &p)
{
  return "at node coordinates (" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
}

// The Jacobian of a field against central differences of its values, at a
// point moved off node p: the differences need room on both sides and points
// away from the knots, where the third derivative jumps.
template <typename Field>
void expect_jacobian_matches_differences(const Field &F, const Geometry &g, const StaticVector<3> &p)
{
  const double d = 1e-5;
  const StaticVector<3> q(1.0137 + p[0] * 0.75, 1.0137 + p[1] * 0.75, 1.0137 + p[2] * 0.75);
  const double x = g.x(q[0]), y = g.y(q[1]), z = g.z(q[2]);
  const StaticMatrix<3, 3> J = F.jacobian(x, y, z);
  const StaticVector<3> dx = (F(x + d, y, z) - F(x - d, y, z)) / (2 * d);
  const StaticVector<3> dy = (F(x, y + d, z) - F(x, y - d, z)) / (2 * d);
  const StaticVector<3> dz = (F(x, y, z + d) - F(x, y, z - d)) / (2 * d);
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_NEAR(J(r, 0), dx[r], 1e-6) << at(q);
    EXPECT_NEAR(J(r, 1), dy[r], 1e-6) << at(q);
    EXPECT_NEAR(J(r, 2), dz[r], 1e-6) << at(q);
  }
}

}  // namespace field_test

#endif
