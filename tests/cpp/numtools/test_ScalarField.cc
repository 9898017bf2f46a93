#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "field_test_support.hh"
#include "vireloc/numtools/ScalarField.hh"

using namespace field_test;

namespace {

// Dyadic spacings and origins, so node positions map back to exact node
// coordinates and the last nodes are reached exactly.
const Geometry G{6, 5, 7, -1.25, 0.75, 0.25, 0.125, 0.5};

double linear(double x, double y, double z) { return 1.5 + 2.0 * x - 3.0 * y + 0.5 * z; }

}  // namespace

// The cubic B-spline reproduces linear functions, first and last cells included.
TEST(ScalarField, LinearFunctionAndItsGradientAreExactEverywhereInside)
{
  const ScalarField f(sample(G, linear), G.x0, G.y0, G.hx, G.hy, G.hz);
  for (const auto &p : probe_nodes(G, 1)) {
    const double x = G.x(p[0]), y = G.y(p[1]), z = G.z(p[2]);
    EXPECT_NEAR(f(x, y, z), linear(x, y, z), 1e-12) << at(p);
    expect_near(f.grad(x, y, z), StaticVector<3>(2.0, -3.0, 0.5), 1e-12, at(p));
  }
}

TEST(ScalarField, PointsOutsideGiveZeroWhateverTheOrigin)
{
  const double inf = std::numeric_limits<double>::infinity();
  const ScalarField f(sample(G, [](double, double, double) { return 3.0; }), G.x0, G.y0, G.hx, G.hy, G.hz);
  const double xm = G.x(2.5), ym = G.y(1.5), zm = G.z(3.5);
  const struct {
    double x, y, z;
    const char *what;
  } outside[] = {
    {G.x0 - 1e-9, ym, zm, "x just below the first node"},
    {xm, G.y0 - 1e-9, zm, "y just below the first node"},
    {G.x(5) + 1e-9, ym, zm, "x just beyond the last node"},
    {xm, G.y(4) + 1e-9, zm, "y just beyond the last node"},
    // x and y lie inside with a negative origin; z is measured from 0.
    {xm, ym, -1e-9, "z below 0"},
    {xm, ym, G.z(6) + 1e-9, "z beyond the last node"},
    {inf, ym, zm, "x infinite"},
    {xm, -inf, zm, "y minus infinity"},
    {xm, ym, inf, "z infinite"},
  };
  for (const auto &c : outside) {
    EXPECT_EQ(f(c.x, c.y, c.z), 0.0) << c.what;
    expect_near(f.grad(c.x, c.y, c.z), StaticVector<3>(), 0.0, c.what);
  }
  // A constant mesh: the constant inside, bounds inclusive, and no slope.
  for (const auto &p : probe_nodes(G, 2)) {
    EXPECT_NEAR(f(G.x(p[0]), G.y(p[1]), G.z(p[2])), 3.0, 1e-14) << at(p);
    expect_near(f.grad(G.x(p[0]), G.y(p[1]), G.z(p[2])), StaticVector<3>(), 1e-13, at(p));
  }
}

TEST(ScalarField, NanCoordinateIsInsideAndGivesNan)
{
  const ScalarField f(sample(G, linear), G.x0, G.y0, G.hx, G.hy, G.hz);
  EXPECT_TRUE(std::isnan(f(std::nan(""), G.y(1), G.z(1))));
  EXPECT_TRUE(std::isnan(f.grad(G.x(1), G.y(1), std::nan(""))[2]));
}

TEST(ScalarField, LastNodeTakesTheLastPlaneAndTheBackwardSlope)
{
  // Values vary along x only, irregularly, so the cubic blend differs from
  // the node values everywhere except at the ends.
  const double p[] = {0.3, -1.1, 2.4, 0.9, -0.4, 1.7};
  Geometry g = G;
  const ScalarField f(sample(g, [&](double x, double, double) { return p[int(std::lround((x - g.x0) / g.hx))]; }), g.x0, g.y0, g.hx, g.hy, g.hz);
  const double y = g.y(1.7), z = g.z(2.2);
  EXPECT_NEAR(f(g.x(5), y, z), p[5], 1e-14);
  EXPECT_NEAR(f.grad(g.x(5), y, z)[0], (p[5] - p[4]) / g.hx, 1e-12);
  EXPECT_NEAR(f(g.x0, y, z), p[0], 1e-14);
  // Inside an interior cell at t = 0 the B-spline blends three nodes.
  EXPECT_NEAR(f(g.x(2), y, z), (p[1] + 4 * p[2] + p[3]) / 6, 1e-14);
}

TEST(ScalarField, EmptyAxisPutsEveryPointOutside)
{
  const ScalarField f(Mesh3d(0, 4, 4), 0, 0, 1, 1, 1);
  EXPECT_EQ(f(0, 0, 0), 0.0);
  expect_near(f.grad(0, 0, 0), StaticVector<3>(), 0.0);
}

TEST(ScalarField, CloneIsAnIndependentCopy)
{
  ScalarField f(sample(G, linear), G.x0, G.y0, G.hx, G.hy, G.hz);
  std::unique_ptr<ScalarField> c(f.clone());
  f = ScalarField(sample(G, [](double, double, double) { return 0.0; }), G.x0, G.y0, G.hx, G.hy, G.hz);
  const double x = G.x(2.2), y = G.y(3.1), z = G.z(4.4);
  EXPECT_NEAR((*c)(x, y, z), linear(x, y, z), 1e-12);
  EXPECT_EQ(f(x, y, z), 0.0);
}
