/*
 * Checks two- and three-dimensional meshes: flat storage and its spare element, the sharing of a
 * deposited charge among neighbouring nodes, and linear and cubic interpolation with gradients.
 * Meshes are filled by sampling a function at the node indices, so the spacing is one and
 * coordinates are in node units. Functions that an interpolation reproduces exactly test its
 * values; random meshes test continuity, derivatives against difference quotients, and vector
 * meshes against scalar ones from several threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vireloc/numtools/TMesh2d_CINT.hh"
#include "vireloc/numtools/TMesh2d_LINT.hh"
#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/numtools/TMesh3d_LINT.hh"
#include "vireloc/numtools/default_meshes.hh"
#include "vireloc/numtools/fftwAllocator.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

template <typename M, typename F>
M sampled(size_t nx, size_t ny, size_t nz, F f)
{
  M m(nx, ny, nz);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nz; ++k)
        m.elem(i, j, k) = f(double(i), double(j), double(k));
  return m;
}

// Runs over the flat data only, so a value that landed in the spare element does not count. The
// tests use this to tell a stray write from a real one.
double sum_of(const Mesh3d &m)
{
  double s = 0;
  for (size_t n = 0; n < m.num_elements(); ++n)
    s += m.data()[n];
  return s;
}

// Ignores its arguments and continues one fixed sequence, so two meshes filled in turn differ, and
// the values depend on the calls made before. The generator is shared without a lock: fill meshes
// before starting parallel work.
double random_value(double, double, double)
{
  static std::mt19937 gen(11);
  return std::uniform_real_distribution<double>(-1.0, 1.0)(gen);
}

}  // namespace

TEST(TMesh3d, LayoutSpareElementAndResize)
{
  Mesh3d m(4, 5, 6);
  m.elem(1, 2, 3) = 7.0;
  // The last axis runs fastest: 3 + 6 * (2 + 5 * 1) = 45.
  EXPECT_EQ(m.data()[3 + 6 * (2 + 5 * 1)], 7.0);
  m.elem(4, 0, 0) = 9.0;  // beyond the first axis: the spare element only
  EXPECT_EQ(sum_of(m), 7.0);
  EXPECT_EQ(m.elem(4, 0, 0), 9.0);
  // Each axis is checked by itself. The flat formula alone would turn (0, 0, 6) into position 6,
  // which belongs to (0, 1, 0).
  EXPECT_EQ(m.elem(0, 0, 6), 9.0);

  Mesh3d r(4, 4, 4);
  for (size_t n = 0; n < 64; ++n)
    r.data()[n] = double(n);
  r.resize(2, 2, 2);  // keeps the first 8 flat values, not their old indices
  EXPECT_EQ(r.size1() * r.size2() * r.size3(), 8u);
  for (size_t n = 0; n < 8; ++n)
    EXPECT_EQ(r.data()[n], double(n));
  // Flat position 1 + 2 * (1 + 2 * 1) = 7 in the new shape; in the old one these indices named
  // position 21.
  EXPECT_EQ(r.elem(1, 1, 1), 7.0);
  r.resize(2, 2, 3);
  // Growing again must give zeros, not the 11 this position held before the mesh shrank.
  EXPECT_EQ(r.data()[11], 0.0);
  // The product of the sizes is 2^80, which would wrap to 0 in a 64-bit size_t and pass for an
  // empty mesh.
  EXPECT_THROW(Mesh3d(size_t(1) << 40, size_t(1) << 40, 1), std::length_error);
  EXPECT_EQ(DefaultMesh3d.size3(), 4u);
  EXPECT_EQ(DefaultComplexMesh2d.size2(), 4u);
}

TEST(TMesh3d, DepositConservesChargeAndCentre)
{
  TMesh3d<double, fftwAllocator<double>> m(5, 6, 7);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  double total = 0, mx = 0, my = 0, mz = 0;
  for (int p = 0; p < 200; ++p) {
    // The factors 4, 5 and 6 are the last nodes of the axes, so no charge falls outside, where it
    // would be dropped and upset the totals.
    const double u = 4 * U(gen), v = 5 * U(gen), w = 6 * U(gen), q = 0.5 + U(gen);
    m.deposit(u, v, w, q);
    total += q;
    mx += q * u;
    my += q * v;
    mz += q * w;
  }
  // Cloud-in-cell keeps the total charge and its centre exactly.
  double s = 0, sx = 0, sy = 0, sz = 0;
  // Weights 1 - t and t at nodes i and i + 1 average to i + t, so the first moments survive: at u
  // = 1.25, 0.75 * 1 + 0.25 * 2 = 1.25.
  for (size_t i = 0; i < 5; ++i)
    for (size_t j = 0; j < 6; ++j)
      for (size_t k = 0; k < 7; ++k) {
        const double q = m.elem(i, j, k);
        s += q;
        sx += q * i;
        sy += q * j;
        sz += q * k;
      }
  EXPECT_NEAR(s, total, 1e-12);
  EXPECT_NEAR(sx, mx, 1e-11);
  EXPECT_NEAR(sy, my, 1e-11);
  EXPECT_NEAR(sz, mz, 1e-11);
}

TEST(TMesh3d, DepositAtNodesEdgesAndOutside)
{
  Mesh3d m(3, 3, 3);
  m.deposit(1.0, 2.0, 0.0, 2.5);
  EXPECT_EQ(m.elem(1, 2, 0), 2.5);
  EXPECT_EQ(sum_of(m), 2.5);
  m.deposit(2.0, 2.0, 2.0, 1.0);  // the last corner, nothing beyond it
  EXPECT_EQ(m.elem(2, 2, 2), 1.0);
  // Indices out of range read the spare element, so this shows that no share was sent past the
  // corner.
  EXPECT_EQ(m.elem(3, 3, 3), 0.0);
  // Negative zero counts as inside. The charge 4.0 sits halfway between nodes 0 and 1 of the
  // second axis, so each gets 2.0.
  m.deposit(-0.0, 0.5, 2.0, 4.0);
  EXPECT_EQ(m.elem(0, 0, 2), 2.0);
  EXPECT_EQ(m.elem(0, 1, 2), 2.0);
  const double before = sum_of(m);
  for (double bad : {-1e-9, 2.0 + 1e-9, nan_, std::numeric_limits<double>::infinity()}) {
    m.deposit(bad, 1.0, 1.0, 1.0);
    m.deposit(1.0, 1.0, bad, 1.0);
  }
  EXPECT_EQ(sum_of(m), before);
  EXPECT_EQ(m.elem(9, 9, 9), 0.0);

  TMesh3d<StaticVector<3>> v(2, 2, 2);
  v.deposit(0.5, 0.0, 0.25, StaticVector<3>(4.0, 8.0, -4.0));
  // The weight is 0.5 * 1 * 0.25 = 0.125 here and 0.5 * 1 * 0.75 = 0.375 at the origin, applied to
  // each component.
  EXPECT_EQ(v.elem(1, 0, 1), StaticVector<3>(0.5, 1.0, -0.5));
  EXPECT_EQ(v.elem(0, 0, 0), StaticVector<3>(1.5, 3.0, -1.5));
}

TEST(TMesh3d_LINT, ReproducesTrilinearFunctions)
{
  // At most first order in each variable, products included, which is just what trilinear
  // interpolation reproduces.
  auto f = [](double x, double y, double z) { return 1.0 + 2 * x - y + 0.5 * z + 0.25 * x * y - 0.125 * y * z + 0.3 * x * y * z; };
  const auto m = sampled<TMesh3d_LINT<double>>(4, 3, 5, f);
  for (double x : {0.0, 0.4, 1.5, 3.0})
    for (double y : {0.0, 1.25, 2.0})
      for (double z : {-0.0, 2.6, 4.0})
        EXPECT_NEAR(m(x, y, z), f(x, y, z), 1e-13) << x << y << z;
  EXPECT_EQ(m(3.0 + 1e-12, 1, 1), 0.0);
  EXPECT_EQ(m(1, nan_, 1), 0.0);
  // A single-node axis is constant along itself.
  const auto flat = sampled<TMesh3d_LINT<double>>(3, 1, 3, f);
  EXPECT_NEAR(flat(1.5, 0.0, 0.5), f(1.5, 0.0, 0.5), 1e-14);
  const auto m2 = [&] {
    TMesh2d_LINT<double> p(3, 4);
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 4; ++j)
        p.elem(i, j) = f(double(i), double(j), 0.0);
    return p;
  }();
  EXPECT_NEAR(m2(1.7, 2.2), f(1.7, 2.2, 0.0), 1e-14);
  EXPECT_EQ(m2(2.0, 3.0), f(2.0, 3.0, 0.0));
}

TEST(TMesh3d_CINT, ReproducesLinearFunctionsWithTheirGradient)
{
  auto f = [](double x, double y, double z) { return 0.5 - 1.5 * x + 2.0 * y + 0.25 * z; };
  // Axes of 3 nodes take the first-cell and last-cell pieces.
  for (size_t n : {size_t(3), size_t(4), size_t(6)}) {
    // The y axis has n + 1 nodes, so y = n below is its last node.
    const auto m = sampled<TMesh3d_CINT<double>>(n, n + 1, 5, f);
    for (double x = 0.0; x <= double(n - 1); x += 0.3)
      for (double y : {0.0, 0.7, double(n)})
        for (double z : {0.0, 1.9, 4.0}) {
          EXPECT_NEAR(m(x, y, z), f(x, y, z), 1e-13);
          EXPECT_NEAR(m.deriv_x(x, y, z), -1.5, 1e-13);
          EXPECT_NEAR(m.deriv_y(x, y, z), 2.0, 1e-13);
          EXPECT_NEAR(m.deriv_z(x, y, z), 0.25, 1e-13);
        }
  }
}

TEST(TMesh3d_CINT, ThreeNodeAxesAreSmooth)
{
  // Value and slope are continuous at u = 1 of a 3-node axis, and the end
  // nodes are met.
  const auto m = sampled<TMesh3d_CINT<double>>(3, 3, 3, random_value);
  // These values of y also serve as x in the third check, which crosses u = 1 on the second axis.
  for (double y : {0.0, 0.6, 2.0})
    for (double z : {0.3, 1.0, 1.8}) {
      EXPECT_NEAR(m(1.0 - 1e-10, y, z), m(1.0, y, z), 1e-9);
      EXPECT_NEAR(m.deriv_x(1.0 - 1e-10, y, z), m.deriv_x(1.0, y, z), 1e-9);
      EXPECT_NEAR(m(y, 1.0 - 1e-10, z), m(y, 1.0, z), 1e-9);
    }
  EXPECT_NEAR(m(2.0, 2.0, 2.0), m.elem(2, 2, 2), 1e-15);
  EXPECT_NEAR(m(0.0, 2.0, 0.0), m.elem(0, 2, 0), 1e-15);

  TMesh2d_CINT<double> p(3, 5);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 5; ++j)
      p.elem(i, j) = random_value(0, 0, 0);
  EXPECT_NEAR(p(1.0 - 1e-10, 2.3), p(1.0, 2.3), 1e-9);
  EXPECT_NEAR(p(2.0, 4.0), p.elem(2, 4), 1e-15);
}

TEST(TMesh3d_CINT, DerivativesAreThoseOfTheValue)
{
  const auto m = sampled<TMesh3d_CINT<double>>(5, 6, 7, random_value);
  const double h = 1e-5;
  std::mt19937 gen(5);
  // The margin of 0.01 keeps every point farther than h from the mesh ends, so both sides of each
  // quotient stay inside.
  std::uniform_real_distribution<double> U(0.01, 0.99);
  for (int p = 0; p < 50; ++p) {
    const double x = 4 * U(gen), y = 5 * U(gen), z = 6 * U(gen);
    EXPECT_NEAR(m.deriv_x(x, y, z), (m(x + h, y, z) - m(x - h, y, z)) / (2 * h), 1e-7);
    EXPECT_NEAR(m.deriv_y(x, y, z), (m(x, y + h, z) - m(x, y - h, z)) / (2 * h), 1e-7);
    EXPECT_NEAR(m.deriv_z(x, y, z), (m(x, y, z + h) - m(x, y, z - h)) / (2 * h), 1e-7);
    // The template arguments are the derivative orders along x, y and z. The extra parentheses
    // keep the macro from splitting its arguments at their commas.
    EXPECT_NEAR((m.derivative<1, 1, 0>(x, y, z)), (m.deriv_y(x + h, y, z) - m.deriv_y(x - h, y, z)) / (2 * h), 1e-7);
  }
  // The combined call gives the four separate results, at the last nodes too.
  for (double x : {0.0, 0.5, 2.5, 3.9, 4.0})
    for (double y : {0.0, 3.3, 5.0})
      for (double z : {0.2, 5.5, 6.0}) {
        const auto g = m.value_and_gradient(x, y, z);
        EXPECT_NEAR(g.value, m(x, y, z), 1e-15);
        EXPECT_NEAR(g.dx, m.deriv_x(x, y, z), 1e-15);
        EXPECT_NEAR(g.dy, m.deriv_y(x, y, z), 1e-15);
        EXPECT_NEAR(g.dz, m.deriv_z(x, y, z), 1e-15);
      }
  EXPECT_EQ(m.value_and_gradient(-1.0, 1.0, 1.0).dz, 0.0);
  // At the last node the differentiated axis takes the last-cell slope.
  EXPECT_NEAR(m.deriv_x(4.0, 0.0, 0.0), m.elem(4, 0, 0) - m.elem(3, 0, 0), 1e-15);
}

TEST(TMesh3d_CINT, VectorMeshesMatchTheirComponentsAcrossThreads)
{
  const auto a = sampled<TMesh3d_CINT<double>>(6, 5, 4, random_value);
  const auto b = sampled<TMesh3d_CINT<double>>(6, 5, 4, random_value);
  TMesh3d<StaticVector<4>> vm(6, 5, 4);
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 5; ++j)
      for (size_t k = 0; k < 4; ++k)
        vm.elem(i, j, k) = StaticVector<4>(a.elem(i, j, k), b.elem(i, j, k), 0.0, 1.0);
  // The components are two random fields, a constant 0 and a constant 1; the last must come back
  // as 1 because the weights sum to one.
  const TMesh3d_CINT<StaticVector<4>> v(vm);
  std::vector<double> worst(64, 0.0);
  parallel_for(8, size_t(0), size_t(4000), [&](size_t t, size_t lo, size_t hi) {
    for (size_t p = lo; p < hi; ++p) {
      // Each remainder sweeps its axis from 0 to the last node, ends included. The moduli share no
      // factor, so no point repeats within the 4000.
      const double x = 5.0 * double(p % 97) / 96, y = 4.0 * double(p % 89) / 88, z = 3.0 * double(p % 83) / 82;
      const auto g = v.deriv_z(x, y, z);
      const auto val = v(x, y, z);
      // Every task keeps its maximum in its own slot, so no lock is needed; t must stay below the
      // 64 slots.
      worst[t] = std::max({worst[t], std::abs(g[0] - a.deriv_z(x, y, z)), std::abs(g[1] - b.deriv_z(x, y, z)), std::abs(val[3] - 1.0),
                           std::abs(val[0] - a(x, y, z))});
    }
  });
  for (double w : worst)
    EXPECT_LT(w, 1e-14);
}
