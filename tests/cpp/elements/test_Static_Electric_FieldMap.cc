// The static electric map: hyperbolic motion in a uniform map, the periodic
// potential of a cosine field against its closed form, the potential form,
// windows and extents, the cut-off, missing nodes and refused meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "static_map_support.hh"
#include "../test_support.hh"
#include "vireloc/elements/Static_Electric_FieldMap.hh"

namespace {

constexpr double MP = 938.2720813;

Particle proton(double Pc)
{
  Particle p(0.0, 0.0, 0.0, 0.0, 0.0, Pc);
  p.mass = MP;
  p.Q = 1.0;
  p.N = 1.0;
  return p;
}

}  // namespace

TEST(Static_Electric_FieldMap, UniformMapGivesHyperbolicMotion)
{
  // 5 MV/m along z over 0.5 m: the energy grows by Q E L and the time of
  // flight is the momentum gained over the force.
  const double E0 = 5e6, L = 0.5, P0 = 50.0;
  Static_Electric_FieldMap m(constant_mesh(5, 5, 11, 0.0), constant_mesh(5, 5, 11, 0.0), constant_mesh(5, 5, 11, E0), -0.02, -0.02, 0.01,
                             0.01, L / 10.0);
  EXPECT_DOUBLE_EQ(m.get_length(), L);
  EXPECT_EQ(m.get_nsteps(), 10);
  for (const char *algorithm : {"rk8pd", "rkf45"}) {
    const Particle out = track_through(m, proton(P0), algorithm, 20);
    const double E_in = std::hypot(P0, MP), E_out = std::hypot(out.Pc, MP);
    EXPECT_NEAR(E_out - E_in, E0 * 1e-6 * L, 1e-9) << algorithm;
    EXPECT_NEAR(out.t, 1000.0 * (out.Pc - P0) / (E0 * 1e-6), 1e-6) << algorithm;
    EXPECT_DOUBLE_EQ(out.x, 0.0);
  }
}

TEST(Static_Electric_FieldMap, CosineFieldGivesItsPotentialNodeByNode)
{
  size_t n[3] = {16, 4, 6};
  const double h = 2.0, x0 = -7.0, E0 = 3e5, kx = 2.0 * M_PI / (16 * h);
  const Mesh3d Ex = sampled(n, x0, 0.0, h, [&](double x, double, double) { return E0 * std::cos(kx * (x - x0)); });
  const Mesh3d zero = constant_mesh(16, 4, 6, 0.0);
  Static_Electric_FieldMap m(Ex, zero, zero, x0 / 1000, 0.0, h / 1000, h / 1000, h / 1000);
  const Mesh3d Phi = m.get_Phi();
  for (size_t i = 0; i < 16; ++i)
    for (size_t j = 0; j < 4; ++j)
      for (size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(Phi.elem(i, j, k), -E0 * std::sin(kx * double(i) * h) / (1000.0 * kx), 5e-4 * E0 / (1000.0 * kx));  // the splines at 16 nodes a period
  EXPECT_NEAR(m.get_E_mean()[0], 0.0, 1e-9);
  // Inside the grid the spline gradient follows the field, its peaks rounded
  // by about (kx h)^2 / 6 = 2.5 % at 16 nodes a period.
  const auto f = m.get_field(x0 + 13.0, 2.0, 4.0, 0.0);
  EXPECT_NEAR(f.first[0], E0 * std::cos(kx * 13.0), 3e-2 * E0);
  EXPECT_NEAR(f.first[1], 0.0, 1e-9 * E0);
  EXPECT_EQ(f.second[0], 0.0);

  // No mode survives a cut-off of 0: the mean alone.
  m.set_Ex_Ey_Ez(constant_mesh(16, 4, 6, 7.0), zero, Ex, 0.0);
  const auto g = m.get_field(x0 + 13.0, 2.0, 4.0, 0.0);
  EXPECT_NEAR(g.first[0], 7.0, 1e-12);
  EXPECT_NEAR(g.first[2], 0.0, 1e-9);
}

TEST(Static_Electric_FieldMap, LinearPotentialGivesAUniformFieldInsideGridAndWindow)
{
  const double E0 = 2e6, x0 = -10.0, h = 5.0;
  size_t n[3] = {5, 5, 5};
  Static_Electric_FieldMap m(sampled(n, x0, x0, h, [&](double x, double, double) { return -E0 * (x - x0) / 1000.0; }), x0 / 1000, x0 / 1000,
                             h / 1000, h / 1000, h / 1000);
  EXPECT_NEAR(m.get_field(3.0, -1.0, 7.0, 0.0).first[0], E0, 1e-6);
  EXPECT_DOUBLE_EQ(m.get_x1(), 0.01);
  EXPECT_DOUBLE_EQ(m.get_length(), 0.02);
  // Beyond the transverse extent or the window: nothing.
  for (double x : {-10.5, 10.5})
    EXPECT_EQ(m.get_field(x, 0.0, 7.0, 0.0).first[0], 0.0);
  EXPECT_EQ(m.get_field(0.0, 0.0, 20.5, 0.0).first[0], 0.0);
  // A window longer than the grid: only the uniform field beyond the last node.
  m.set_Ex_Ey_Ez(constant_mesh(5, 5, 5, 1.0), constant_mesh(5, 5, 5, 2.0), constant_mesh(5, 5, 5, 3.0));
  m.set_length(0.03);
  const auto f = m.get_field(0.0, 0.0, 25.0, 0.0).first;
  EXPECT_DOUBLE_EQ(f[0], 1.0);
  EXPECT_DOUBLE_EQ(f[2], 3.0);
  m.set_z0(0.005);
  EXPECT_DOUBLE_EQ(m.get_length(), 0.025);
}

TEST(Static_Electric_FieldMap, NewGridKeepsStepsAndWindowAndMissingNodesStayLocal)
{
  Static_Electric_FieldMap m(constant_mesh(6, 6, 9, 0.0), 0.0, 0.0, 0.001, 0.001, 0.001);
  EXPECT_EQ(m.get_nsteps(), 8);
  Mesh3d Ex = constant_mesh(8, 8, 8, 100.0);
  Ex.elem(2, 2, 2) = std::numeric_limits<double>::quiet_NaN();
  const Mesh3d zero = constant_mesh(8, 8, 8, 0.0);
  m.set_Ex_Ey_Ez(Ex, zero, zero);
  EXPECT_EQ(m.get_nsteps(), 8);
  EXPECT_DOUBLE_EQ(m.get_length(), 0.008);
  EXPECT_EQ(m.get_nz(), 8.0);
  EXPECT_TRUE(std::isnan(m.get_Phi().elem(2, 2, 2)));
  EXPECT_TRUE(std::isnan(m.get_field(2.2, 2.0, 2.0, 0.0).first[0]));
  EXPECT_TRUE(std::isfinite(m.get_field(6.5, 6.5, 6.5, 0.0).first[0]));
}

TEST(Static_Electric_FieldMap, UnequalComponentsAreRefusedAndChangeNothing)
{
  const Mesh3d a = constant_mesh(4, 4, 4, 1.0), b = constant_mesh(4, 5, 4, 1.0);
  EXPECT_THROW(Static_Electric_FieldMap(a, a, b, 0, 0, 1, 1, 1), std::invalid_argument);
  Static_Electric_FieldMap m(a, a, a, 0, 0, 0.001, 0.001, 0.001);
  const std::string err = captured_stderr([&] { m.set_Ex_Ey_Ez(b, a, a); });
  EXPECT_NE(err.find("requires three field meshes of equal dimensions"), std::string::npos);
  EXPECT_DOUBLE_EQ(m.get_field(1.0, 1.0, 1.0, 0.0).first[1], 1.0);
  EXPECT_EQ(m.get_ny(), 4.0);
  // A grid of no nodes cannot be transformed: no field, no failure.
  m.set_Ex_Ey_Ez(Mesh3d(0, 4, 4), Mesh3d(0, 4, 4), Mesh3d(0, 4, 4));
  EXPECT_EQ(m.get_field(0.0, 0.0, 0.0, 0.0).first[0], 0.0);
}

TEST(Static_Electric_FieldMap, CopiesAreDeep)
{
  Static_Electric_FieldMap m(constant_mesh(4, 4, 4, 0.0), constant_mesh(4, 4, 4, 0.0), constant_mesh(4, 4, 4, 5.0), 0, 0, 0.001, 0.001,
                             0.001);
  auto copy = std::static_pointer_cast<Static_Electric_FieldMap>(m.clone());
  m.set_Ex_Ey_Ez(constant_mesh(4, 4, 4, 0.0), constant_mesh(4, 4, 4, 0.0), constant_mesh(4, 4, 4, -5.0));
  EXPECT_DOUBLE_EQ(copy->get_field(1.0, 1.0, 1.0, 0.0).first[2], 5.0);
  EXPECT_DOUBLE_EQ(m.get_field(1.0, 1.0, 1.0, 0.0).first[2], -5.0);
}
