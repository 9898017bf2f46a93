// The static magnetic map: the exact helix in a uniform map, a uniform field
// rebuilt from the faces of the grid, the potential form and its round trip,
// missing nodes, plan failures, windows and refused meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

#include "static_map_support.hh"
#include "../test_support.hh"
#include "vireloc/elements/Static_Magnetic_FieldMap.hh"

namespace {

constexpr double ME = 0.51099895;
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(Static_Magnetic_FieldMap, UniformMapGivesTheExactHelix)
{
  const double Bz = 0.5, L = 0.4, Pz = 20.0, Px = 3.0;
  Static_Magnetic_FieldMap m(constant_mesh(6, 6, 9, 0.0), constant_mesh(6, 6, 9, 0.0), constant_mesh(6, 6, 9, Bz), -0.1, -0.1, 0.04, 0.04,
                             L / 8.0);
  EXPECT_DOUBLE_EQ(m.get_B_mean()[2], Bz);
  // Rounding of the transforms over the grid continued beyond its faces (1.9e-12 mT mm).
  EXPECT_NEAR(m.get_PhiM().elem(3, 3, 3), 0.0, 1e-11);
  EXPECT_NEAR(m.get_divB(1.0, 2.0, 50.0), 0.0, 1e-15);
  Particle p(0.0, 1000.0 * Px / Pz, 0.0, 0.0, 0.0, std::hypot(Px, Pz));
  p.mass = ME;
  p.Q = -1.0;
  p.N = 1.0;
  // Px + i Py turns by exp(-i k s), k = Q c B / Pz; the centre of the circle stays.
  const double k = -299.792458 * Bz / Pz;  // rad/m
  const std::complex<double> P = Px * std::exp(std::complex<double>(0.0, -k * L));
  const std::complex<double> X = 1000.0 * Px / Pz * (std::exp(std::complex<double>(0.0, -k * L)) - 1.0) / std::complex<double>(0.0, -k);
  for (const char *algorithm : {"analytic", "rk8pd"}) {
    const Particle out = track_through(m, p, algorithm, 40);
    EXPECT_NEAR(out.xp, 1000.0 * P.real() / Pz, 1e-7) << algorithm;
    EXPECT_NEAR(out.yp, 1000.0 * P.imag() / Pz, 1e-7) << algorithm;
    EXPECT_NEAR(out.x, X.real(), 1e-7) << algorithm;
    EXPECT_NEAR(out.y, X.imag(), 1e-7) << algorithm;
    EXPECT_NEAR(out.t, 1000.0 * L * std::hypot(std::hypot(Px, Pz), ME) / Pz, 1e-7) << algorithm;
  }
}

TEST(Static_Magnetic_FieldMap, BoundarySumRebuildsAUniformFieldFromTheVectorPotential)
{
  const size_t n = 13;
  const double h = 0.002;
  Static_Magnetic_FieldMap m(constant_mesh(n, n, n, 0.1), constant_mesh(n, n, n, -0.2), constant_mesh(n, n, n, 0.3), 0.0, 0.0, h, h, h, -1.0,
                             0.0);
  EXPECT_EQ(m.get_B_mean()[0], 0.0);
  const Mesh3d PhiM = m.get_PhiM();
  for (size_t i = 0; i < PhiM.num_elements(); ++i)
    ASSERT_EQ(PhiM.data()[i], 0.0);
  EXPECT_EQ(m.get_divB(11.0, 12.0, 13.0), 0.0);
  // The faces are summed by the trapezoidal rule: a few 1e-3 at 13 nodes
  // (counting the edge nodes fully on every face would give 9 % too much).
  for (double x : {12.0, 6.0}) {
    const auto B = m.get_field(x, 12.0, 18.0, 0.0).second;
    EXPECT_NEAR(B[0], 0.1, 5e-4);
    EXPECT_NEAR(B[1], -0.2, 1e-3);
    EXPECT_NEAR(B[2], 0.3, 1.5e-3);
  }
}

TEST(Static_Magnetic_FieldMap, PotentialFormTakesMilliTeslaMillimetreAndRoundTrips)
{
  const double B0 = 0.7, x0 = -4.0, h = 2.0;
  size_t n[3] = {5, 6, 7};
  const Mesh3d Az = sampled(n, x0, 0.0, h, [&](double x, double, double) { return -1000.0 * B0 * (x - x0); });
  const Mesh3d Ay = sampled(n, x0, 0.0, h, [&](double x, double y, double z) { return 30.0 * std::sin(0.1 * x + 0.2 * y) * std::cos(0.05 * z); });
  const Mesh3d PhiM = sampled(n, x0, 0.0, h, [&](double x, double y, double z) { return 5.0 * x * y - 2.0 * z * z; });
  Static_Magnetic_FieldMap m(constant_mesh(5, 6, 7, 0.0), Ay, Az, PhiM, x0 / 1000, 0.0, h / 1000, h / 1000, h / 1000);
  Static_Magnetic_FieldMap only_Az(constant_mesh(5, 6, 7, 0.0), constant_mesh(5, 6, 7, 0.0), Az, DefaultMesh3d, x0 / 1000, 0.0, h / 1000,
                                   h / 1000, h / 1000);
  EXPECT_NEAR(only_Az.get_field(-1.0, 3.0, 5.0, 0.0).second[1], B0, 1e-12);
  EXPECT_EQ(only_Az.get_field(-1.0, 3.0, 5.0, 0.0).first[0], 0.0);
  EXPECT_NEAR(m.get_Az().elem(3, 1, 2), Az.elem(3, 1, 2), 1e-9);

  const Static_Magnetic_FieldMap rebuilt(m.get_Ax(), m.get_Ay(), m.get_Az(), m.get_PhiM(), x0 / 1000, 0.0, h / 1000, h / 1000, h / 1000);
  for (double x : {-3.0, 0.5, 3.9}) {
    const auto a = m.get_field(x, 4.0, 6.0, 0.0).second, b = rebuilt.get_field(x, 4.0, 6.0, 0.0).second;
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(a[c], b[c], 1e-12);
    EXPECT_NEAR(m.get_divB(x, 4.0, 6.0), rebuilt.get_divB(x, 4.0, 6.0), 1e-12);
  }
  // div B = -laplacian PhiM: -(0 + 0 - 4) 1e-3 T/mm of the stored PhiM / 1000 in the interior.
  EXPECT_NEAR(m.get_divB(0.0, 5.0, 6.0), 4.0e-3, 1e-9);
}

TEST(Static_Magnetic_FieldMap, MissingNodesBecomeLossesNearThem)
{
  Mesh3d Bx = constant_mesh(8, 8, 8, 0.2);
  const Mesh3d zero = constant_mesh(8, 8, 8, 0.0);
  Bx.elem(3, 3, 3) = nan_;
  for (double cutoff : {1.0, 0.0}) {
    Static_Magnetic_FieldMap m(Bx, zero, zero, 0.0, 0.0, 0.001, 0.001, 0.001, -1.0, cutoff);
    for (const Mesh3d &p : {m.get_PhiM(), m.get_Ax(), m.get_Ay(), m.get_Az()})
      EXPECT_TRUE(std::isnan(p.elem(3, 3, 3)));
    const auto near = m.get_field(3.3, 3.0, 2.9, 0.0);
    for (int c = 0; c < 3; ++c) {
      EXPECT_TRUE(std::isnan(near.first[c]));
      EXPECT_TRUE(std::isnan(near.second[c]));
    }
    EXPECT_TRUE(std::isfinite(m.get_field(6.5, 6.5, 6.5, 0.0).second[0]));
  }
}

TEST(Static_Magnetic_FieldMap, WindowExtentAndRefusedMeshesLeaveTheMapAsItWas)
{
  const Mesh3d a = constant_mesh(4, 4, 4, 0.1), b = constant_mesh(4, 4, 5, 0.1);
  EXPECT_THROW(Static_Magnetic_FieldMap(a, b, a, 0, 0, 1, 1, 1), std::invalid_argument);
  EXPECT_THROW(Static_Magnetic_FieldMap(a, a, a, b), std::invalid_argument);
  Static_Magnetic_FieldMap m(a, a, a, 0.0, 0.0, 0.001, 0.001, 0.001);
  EXPECT_NE(captured_stderr([&] { m.set_Bx_By_Bz(a, b, a); }).find("requires three field meshes of equal dimensions"), std::string::npos);
  EXPECT_DOUBLE_EQ(m.get_field(1.0, 1.0, 1.0, 0.0).second[2], 0.1);
  EXPECT_EQ(m.get_nz(), 4.0);
  // Outside the window or the transverse extent nothing acts, beyond the
  // last node inside the window only B_mean.
  EXPECT_EQ(m.get_field(1.0, 1.0, 3.5, 0.0).second[2], 0.0);
  EXPECT_EQ(m.get_field(3.1, 1.0, 1.0, 0.0).second[2], 0.0);
  m.set_length(0.005);
  EXPECT_DOUBLE_EQ(m.get_field(1.0, 1.0, 4.0, 0.0).second[2], 0.1);
  // A new grid keeps the step count and the window.
  m.set_Bx_By_Bz(constant_mesh(6, 6, 6, 0.0), constant_mesh(6, 6, 6, 0.0), constant_mesh(6, 6, 6, 1.0));
  EXPECT_EQ(m.get_nsteps(), 3);
  EXPECT_DOUBLE_EQ(m.get_length(), 0.005);
  EXPECT_DOUBLE_EQ(m.get_x1(), 0.005);
  // A grid of no nodes cannot be planned: the error, the means, no potentials.
  const std::string err = captured_stderr([&] { m.set_Bx_By_Bz(Mesh3d(0, 3, 3), Mesh3d(0, 3, 3), Mesh3d(0, 3, 3)); });
  EXPECT_NE(err.find("error: something when wrong while initializing fftw...\n"), std::string::npos);
  EXPECT_EQ(m.get_nx(), 0.0);
  EXPECT_EQ(m.get_field(0.0, 0.0, 0.0, 0.0).second[2], 0.0);
}
