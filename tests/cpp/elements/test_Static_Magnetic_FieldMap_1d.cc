// The on-axis static magnetic maps: a finite sheet solenoid against its
// closed-form axial field and the paraxial Br = -(r/2) dBz/dz, the
// derivatives of the cubic instance, smoothing, windows and NaN nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "vireloc/elements/Static_Magnetic_FieldMap_1d.hh"

namespace {

using Linear = Static_Magnetic_FieldMap_1d<Mesh1d_LINT>;
using Cubic = Static_Magnetic_FieldMap_1d<Mesh1d_CINT>;

// Sheet solenoid of radius a from z1 to z2 (mm) with B0 = mu0 K: Bz on the
// axis and its derivative per mm.
struct SheetSolenoid {
  double a = 40.0, z1 = 150.0, z2 = 450.0, B0 = 1.5;
  double Bz(double z) const
  {
    return 0.5 * B0 * ((z - z1) / std::hypot(z - z1, a) - (z - z2) / std::hypot(z - z2, a));
  }
  double dBz(double z) const
  {
    return 0.5 * B0 * a * a * (std::pow(std::hypot(z - z1, a), -3) - std::pow(std::hypot(z - z2, a), -3));
  }
};

Mesh1d table(size_t n, double hz_mm, const std::function<double(double)> &f)
{
  Mesh1d m(n);
  for (size_t i = 0; i < n; ++i)
    m.elem(i) = f(double(i) * hz_mm);
  return m;
}

template <typename Map>
void expect_solenoid(double on_axis_tol)
{
  const SheetSolenoid s;
  const size_t n = 601;
  const double hz = 1.0;  // mm
  Map m(table(n, hz, [&](double z) { return s.Bz(z); }), hz / 1000.0);
  m.set_static_Bfield(0.01, -0.02, 0.03);
  EXPECT_DOUBLE_EQ(m.get_length(), 0.6);
  EXPECT_EQ(m.get_nsteps(), 600);
  for (double z : {100.5, 160.5, 300.5, 449.5}) {
    const auto on = m.get_field(0.0, 0.0, z, 0.0);
    EXPECT_EQ(on.first[0], 0.0);
    EXPECT_EQ(on.second[0], 0.01);
    EXPECT_EQ(on.second[1], -0.02);
    EXPECT_NEAR(on.second[2], s.Bz(z) + 0.03, on_axis_tol);
    const double x = 1.5, y = -0.8, r = std::hypot(x, y);
    const auto off = m.get_field(x, y, z, 0.0);
    const double Br = -0.5 * r * s.dBz(z);
    EXPECT_NEAR(off.second[0] - 0.01, Br * x / r, 5e-3 * std::fabs(Br) + 1e-7) << z;
    EXPECT_NEAR(off.second[1] + 0.02, Br * y / r, 5e-3 * std::fabs(Br) + 1e-7) << z;
    EXPECT_EQ(off.first[2], 0.0);
  }
}

}  // namespace

TEST(Static_Magnetic_FieldMap_1d, SheetSolenoidGivesItsAxialFieldAndParaxialBr)
{
  expect_solenoid<Linear>(1e-4);
  expect_solenoid<Cubic>(1e-4);
}

TEST(Static_Magnetic_FieldMap_1d, CubicInstanceUsesTheSecondAndThirdDerivatives)
{
  // Nodes of Bz = c Z^2: in interior cells Bz'' = 2c, Bz''' = 0.
  const double c = 2e-5, hz = 2.0;
  Cubic m(table(50, hz, [&](double z) { return c * z * z; }), hz / 1000.0);
  const double z = 41.3, x = 3.0, r2 = x * x;
  const auto on = m.get_field(0.0, 0.0, z, 0.0).second[2];
  const auto off = m.get_field(x, 0.0, z, 0.0).second;
  EXPECT_NEAR((on - off[2]) * 4.0 / r2, 2.0 * c, 1e-12);
  // Br / r = -Bz'/2 with the spline's own slope, which is 2 c z here.
  EXPECT_NEAR(off[0] / x, -0.5 * 2.0 * c * z, 1e-10);
  // At the last node the curvature is 0 and the third derivative that of the
  // last cell, -(p[n-3] - 2 p[n-2] + p[n-1]) = -2 c hz^2; the slope is p[n-1] - p[n-2].
  const double Z = 49 * hz, p1 = c * Z * Z, p2 = c * (Z - hz) * (Z - hz);
  const auto last = m.get_field(x, 0.0, Z, 0.0).second;
  EXPECT_NEAR(last[2], m.get_field(0.0, 0.0, Z, 0.0).second[2], 1e-15);
  EXPECT_NEAR(last[0] / x, r2 * (-2.0 * c * hz * hz) / (16.0 * hz * hz * hz) - (p1 - p2) / (2.0 * hz), 1e-12);
  // The linear instance keeps Bz(r) = Bz(z) off the axis.
  Linear l(table(50, hz, [&](double z) { return c * z * z; }), hz / 1000.0);
  EXPECT_DOUBLE_EQ(l.get_field(x, 0.0, z, 0.0).second[2], l.get_field(0.0, 0.0, z, 0.0).second[2]);
}

TEST(Static_Magnetic_FieldMap_1d, SmoothingStartsFromTheTableAsGiven)
{
  Linear m(table(100, 1.0, [](double) { return 1.0; }), 0.001);
  m.set_smooth(2.0);
  EXPECT_NEAR(m.get_Bz().elem(50), 1.0, 1e-12);
  EXPECT_NEAR(m.get_Bz().elem(0), 0.641, 5e-4);
  EXPECT_NEAR(m.get_Bz().elem(99), 0.641, 5e-4);
  m.set_smooth(0.0);
  for (size_t i = 0; i < 100; ++i)
    ASSERT_EQ(m.get_Bz().elem(i), 1.0);

  // Neighbour averaging: a single spike of 8 spreads by one node per pass.
  Linear spike(table(9, 1.0, [](double z) { return z == 4.0 ? 8.0 : 0.0; }), 0.001);
  spike.set_smooth(-2.7);
  const double two[9] = {0, 0, 2, 0, 4, 0, 2, 0, 0};
  for (size_t i = 0; i < 9; ++i)
    EXPECT_DOUBLE_EQ(spike.get_Bz().elem(i), two[i]) << i;
  spike.set_smooth(-3.0);
  const double three[9] = {0, 1, 0, 3, 0, 3, 0, 1, 0};
  for (size_t i = 0; i < 9; ++i)
    EXPECT_DOUBLE_EQ(spike.get_Bz().elem(i), three[i]) << i;

  Cubic empty(Mesh1d(0), 0.001);
  empty.set_smooth(2.0);
  empty.set_smooth(-2.0);
  EXPECT_EQ(empty.get_nz(), 0.0);
  EXPECT_EQ(empty.get_length(), 0.0);
  // Enough passes reach the fixed point, the line between the end nodes.
  Linear ramp(table(5, 1.0, [](double z) { return z == 4.0 ? 4.0 : 0.0; }), 0.001);
  ramp.set_smooth(-1e12);
  for (size_t i = 0; i < 5; ++i)
    EXPECT_NEAR(ramp.get_Bz().elem(i), double(i), 1e-12);
}

TEST(Static_Magnetic_FieldMap_1d, WindowOfTheMapAndNaNNodes)
{
  Linear m(table(11, 100.0, [](double z) { return z / 1000.0; }), 0.1);
  m.set_static_Bfield(0.0, 0.0, 5.0);
  m.set_z0(0.1);
  m.set_length(-1.0);
  EXPECT_DOUBLE_EQ(m.get_length(), 0.9);
  EXPECT_DOUBLE_EQ(m.get_field(0.0, 0.0, 0.0, 0.0).second[2], 5.1);
  EXPECT_DOUBLE_EQ(m.get_field(0.0, 0.0, 900.0, 0.0).second[2], 6.0);
  EXPECT_EQ(m.get_field(0.0, 0.0, 900.001, 0.0).second[2], 0.0);
  EXPECT_EQ(m.get_field(0.0, 0.0, -1e-9, 0.0).second[2], 0.0);
  // The linear instance off the axis: Bx = static Bx - x/2 dBz/dz.
  EXPECT_DOUBLE_EQ(m.get_field(2.0, 0.0, 300.0, 0.0).second[0], -2.0 / 2.0 * 1e-3);
  m.set_z0(0.2);
  m.set_length(0.5);
  EXPECT_DOUBLE_EQ(m.get_z1(), 0.7);
  m.set_z0(0.3);
  EXPECT_DOUBLE_EQ(m.get_length(), 0.4);
  // A window beyond the table: the static field alone.
  m.set_z0(0.0);
  m.set_length(2.0);
  EXPECT_DOUBLE_EQ(m.get_field(1.0, 0.0, 1500.0, 0.0).second[2], 5.0);

  Mesh1d t = table(11, 100.0, [](double) { return 1.0; });
  t.elem(5) = std::numeric_limits<double>::quiet_NaN();
  const Cubic bad(t, 0.1);
  EXPECT_TRUE(std::isnan(bad.get_field(1.0, 0.0, 480.0, 0.0).first[0]));
  EXPECT_EQ(bad.get_field(1.0, 0.0, 50.0, 0.0).first[0], 0.0);
  const Linear none;
  EXPECT_EQ(none.get_nsteps(), 1);
  EXPECT_EQ(none.get_nz(), 4.0);
  EXPECT_EQ(none.get_length(), 0.0);
}
