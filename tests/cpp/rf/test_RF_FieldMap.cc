// 3-D RF field maps: mirror folding, power and phase scaling, cylindrical
// maps, one-node axes, refused meshes, smoothing and the polar field scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>

#include "vireloc/rf/RF_FieldMap.hh"
#include "vireloc/rf/RF_FieldMap_1d.hh"

namespace {

using cd = std::complex<double>;
using Map = RF_FieldMap_LINT_t;

struct Meshes {
  ComplexMesh3d c[6];
  Meshes(size_t nx, size_t ny, size_t nz)
  {
    for (auto &m : c)
      m = ComplexMesh3d(nx, ny, nz);
  }
};

// A field with the symmetry of a mode mirrored in x = 0 and y = 0:
// Ex, By odd in x; Ey, Bx odd in y; Bz odd in both; the rest even.
void symmetric_field(double x, double y, double z, cd f[6])
{
  const double g = std::cos(0.01 * x * x + 0.02 * y * y) * std::cos(0.03 * z);
  f[0] = cd(x * g, 0.3 * x);
  f[1] = cd(y * g * 2.0, -0.1 * y);
  f[2] = cd(1e3 * g + x * x, y * y);
  f[3] = cd(-1e-4 * y * g, 2e-6 * y);
  f[4] = cd(1e-4 * x * g, -3e-6 * x);
  f[5] = cd(1e-5 * x * y, 1e-6 * x * y * g);
}

// Nodes x_i = xa + i h of a map of n nodes per transverse axis.
Meshes sample(size_t nx, size_t ny, size_t nz, double xa, double ya, double h, double hz)
{
  Meshes m(nx, ny, nz);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nz; ++k) {
        cd f[6];
        symmetric_field(xa + double(i) * h, ya + double(j) * h, double(k) * hz, f);
        for (int c = 0; c < 6; ++c)
          m.c[c].elem(i, j, k) = f[c];
      }
  return m;
}

Map make(const Meshes &m, double xa_mm, double ya_mm, double h_mm, double hz_mm, double f = 1e9, double dir = 1)
{
  return Map(m.c[0], m.c[1], m.c[2], m.c[3], m.c[4], m.c[5], xa_mm / 1e3, ya_mm / 1e3, h_mm / 1e3, h_mm / 1e3,
             hz_mm / 1e3, -1, f, dir);
}

void expect_same(const RF_Field::ComplexField &a, const RF_Field::ComplexField &b, double tol)
{
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(std::abs(a.first[c] - b.first[c]), 0.0, tol * (1 + std::abs(a.first[c]))) << "E" << c;
    EXPECT_NEAR(std::abs(a.second[c] - b.second[c]), 0.0, tol * (1e-4 + std::abs(a.second[c]))) << "B" << c;
  }
}

}  // namespace

TEST(RF_FieldMap, QuarterMapMirroredEqualsTheFullMap)
{
  const size_t n = 11, nz = 6;
  const double h = 2.0, hz = 5.0;
  Map full = make(sample(2 * n - 1, 2 * n - 1, nz, -h * (n - 1), -h * (n - 1), h, hz), -h * (n - 1), -h * (n - 1), h, hz);
  Map quarter = make(sample(n, n, nz, 0.0, 0.0, h, hz), 0.0, 0.0, h, hz);
  full.set_t0(0.0);
  quarter.set_t0(0.0);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> U(-h * (n - 1), h * (n - 1)), Z(0.0, hz * (nz - 1));
  for (int i = 0; i < 200; ++i) {
    const double x = U(rng), y = U(rng), z = Z(rng), t = 37.0 * i;
    expect_same(quarter.get_field_complex(x, y, z, t), full.get_field_complex(x, y, z, t), 1e-12);
  }
  // The folding has period twice the width: x0 + 2.5 w reads the map as x0 + 0.5 w.
  const double w = h * (n - 1);
  expect_same(quarter.get_field_complex(2.5 * w, 3.0, 7.0, 1.0), quarter.get_field_complex(0.5 * w, 3.0, 7.0, 1.0), 1e-12);
  // x0 + 1.5 w is the mirror image of x0 + 0.5 w: Ex and By (and Bz) change sign.
  const auto a = quarter.get_field_complex(1.5 * w, 3.0, 7.0, 1.0), b = quarter.get_field_complex(0.5 * w, 3.0, 7.0, 1.0);
  EXPECT_NEAR(std::abs(a.first[0] + b.first[0]), 0.0, 1e-12);
  EXPECT_NEAR(std::abs(a.second[1] + b.second[1]), 0.0, 1e-16);
  EXPECT_NEAR(std::abs(a.second[2] + b.second[2]), 0.0, 1e-16);
  EXPECT_NEAR(std::abs(a.first[2] - b.first[2]), 0.0, 1e-12);
}

TEST(RF_FieldMap, ScaleWindowAndTimeDependence)
{
  Meshes m(2, 2, 11);
  for (auto &c : m.c)
    for (size_t i = 0; i < 2; ++i)
      for (size_t j = 0; j < 2; ++j)
        for (size_t k = 0; k < 11; ++k)
          c.elem(i, j, k) = cd(100.0, 0.0);
  Map map(m.c[0], m.c[1], m.c[2], m.c[3], m.c[4], m.c[5], 0, 0, 0.01, 0.01, 0.01, -1, 1e9, 1);
  EXPECT_EQ(map.get_nsteps(), 10);
  EXPECT_NEAR(map.get_length(), 0.1, 1e-15);
  map.set_t0(0.0);
  const double t = 40.0, p = map.get_omega() * t;
  EXPECT_NEAR(map.get_field(1, 1, 5, t).first[2], 100 * std::cos(p), 1e-9);
  map.set_phid(90);
  EXPECT_NEAR(map.get_field(1, 1, 5, t).first[2], -100 * std::sin(p), 1e-9);
  map.set_phid(0);
  map.set_P_actual(4.0);
  EXPECT_NEAR(map.get_field(1, 1, 5, t).first[2], 200 * std::cos(p), 1e-9);
  map.set_P_actual(-1.0);
  EXPECT_TRUE(std::isnan(map.get_field(1, 1, 5, t).first[2]));
  map.set_P_actual(1.0);
  // The window: both ends inside, just outside exact zeros.
  EXPECT_NEAR(map.get_field(1, 1, 0.0, 0).first[2], 100, 1e-12);
  EXPECT_NEAR(map.get_field(1, 1, 100.0, 0).first[2], 100, 1e-12);
  EXPECT_EQ(map.get_field(1, 1, -1e-9, 0).first[2], 0.0);
  EXPECT_EQ(map.get_field(1, 1, 100.0 + 1e-9, 0).first[2], 0.0);
  // direction 0: a static field.
  map.set_direction(0);
  EXPECT_EQ(map.get_field(1, 1, 5, 3.0).first[2], map.get_field(1, 1, 5, 77.0).first[2]);
  // The static magnetic field is added to B.
  map.set_static_Bfield(0.0, 0.0, 1.5);
  EXPECT_NEAR(map.get_field(1, 1, 5, 0).second[2], 101.5, 1e-12);
}

TEST(RF_FieldMap, OneNodeAxisIsConstantAndUnequalMeshesAreRefused)
{
  Meshes m(3, 1, 4);
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 4; ++k)
      m.c[2].elem(i, 0, k) = cd(10.0 * double(i), 0.0);
  Map map(m.c[0], m.c[1], m.c[2], 0, 0, 0, 0, 0, 0.001, 0.001, 0.001, -1, 0, 0);
  for (double y : {-50.0, 0.0, 3.0, 1e3}) {
    const auto [E, B] = map.get_field(1.5, y, 1.0, 0);
    EXPECT_NEAR(E[2], 15.0, 1e-12) << y;
  }
  // B-only and E-only forms with a mesh of another shape.
  Meshes bad(3, 2, 4);
  EXPECT_THROW(Map(m.c[0], bad.c[1], m.c[2], 0, 0, 0, 0, 0, 0.001, 0.001, 0.001, -1, 0, 0), std::invalid_argument);
  EXPECT_THROW(Map(0, 0, 0, m.c[0], m.c[1], bad.c[2], 0, 0, 0.001, 0.001, 0.001, -1, 0, 0), std::invalid_argument);
  // A B-only map loses the particle where B is NaN.
  Meshes nanb(2, 2, 2);
  for (size_t k = 0; k < 2; ++k)
    nanb.c[0].elem(0, 0, k) = cd(NAN, 0.0);
  Map bmap(0, 0, 0, nanb.c[0], nanb.c[1], nanb.c[2], 0, 0, 0.001, 0.001, 0.001, -1, 0, 0);
  EXPECT_TRUE(std::isnan(bmap.get_field(0.0, 0.0, 0.5, 0).first[0]));
}

TEST(RF_FieldMap, CylindricalMapOfAUniformField)
{
  // A uniform Ex given on a polar grid over 0..90 degrees, then switched to (Er, Etheta).
  const size_t nr = 12, nt = 91, nz = 3;
  const double hr = 2.0, ht = (M_PI / 2) / (nt - 1);
  ComplexMesh3d Ex(nr, nt, nz), Ey(nr, nt, nz), Ez(nr, nt, nz);
  for (size_t i = 0; i < nr; ++i)
    for (size_t j = 0; j < nt; ++j)
      for (size_t k = 0; k < nz; ++k) {
        Ex.elem(i, j, k) = 5.0;
        Ez.elem(i, j, k) = 0.5 * double(i) * hr;  // Ez = r / 2
      }
  Map map(Ex, Ey, Ez, 0, 0, 0, 0.0, 0.0, hr / 1e3, ht, 0.001, -1, 0, 0);
  map.set_cylindrical(true);
  EXPECT_TRUE(map.is_cylindrical());
  for (auto [x, y] : {std::array<double, 2>{3.0, 4.0}, {10.0, 1.0}, {0.5, 15.0}}) {
    const auto [E, B] = map.get_field(x, y, 1.0, 0);
    // Er and Etheta vary as cos and sin over the angular cells (1 degree).
    EXPECT_NEAR(E[0], 5.0, 5e-4);
    EXPECT_NEAR(E[1], 0.0, 5e-4);
    EXPECT_NEAR(E[2], 0.5 * std::hypot(x, y), 1e-9);
    // The mirror image in x = 0 has Ex negated.
    const auto [Em, Bm] = map.get_field(-x, y, 1.0, 0);
    EXPECT_NEAR(Em[0], -5.0, 5e-4);
  }
  // Beyond the largest radius: NaN.
  EXPECT_TRUE(std::isnan(map.get_field(20.0, 15.0, 1.0, 0).first[2]));
  // Switching back restores the Cartesian components.
  map.set_cylindrical(false);
  map.set_cylindrical(true);
  EXPECT_NEAR(map.get_field(3.0, 4.0, 1.0, 0).first[0], 5.0, 5e-4);
}

TEST(RF_FieldMap, SmoothingKeepsConstantsAndNaNNodes)
{
  Meshes m(6, 5, 7);
  for (size_t i = 0; i < 6; ++i)
    for (size_t j = 0; j < 5; ++j)
      for (size_t k = 0; k < 7; ++k) {
        m.c[0].elem(i, j, k) = cd(3.0, -1.0);
        m.c[1].elem(i, j, k) = double(i + j + k);
      }
  m.c[1].elem(2, 2, 3) = cd(NAN, 0.0);
  Map map(m.c[0], m.c[1], m.c[2], 0, 0, 0, 0, 0, 0.001, 0.001, 0.001, -1, 0, 0);
  Map same = map;
  same.set_smooth(0.0);
  map.set_smooth(1.3);
  for (double x : {0.0, 2.0, 5.0})
    for (double z : {0.0, 3.0, 6.0}) {
      const auto f = map.get_field_complex(x, 4.0, z, 0.0);
      EXPECT_NEAR(f.first[0].real(), 3.0, 1e-12);
      EXPECT_NEAR(f.first[0].imag(), -1.0, 1e-12);
      EXPECT_EQ(same.get_field(x, 4.0, z, 0).first[1], double(x + 4 + z));
    }
  EXPECT_TRUE(std::isnan(map.get_field(2.0, 2.0, 3.0, 0).first[1]));
  // Its neighbours are finite.
  EXPECT_TRUE(std::isfinite(map.get_field(3.0, 2.0, 3.0, 0).first[1]));
}

// The 3-D map scales its tables by the same polar rule as the axisymmetric
// maps: on the axis of a uniform Ez both give the same Ez for every power
// ratio and phase, the negative-zero and NaN ones included (a ratio of -0
// is no power: NaN, a lost particle, not a zero field); an infinite ratio
// gives no finite field.
TEST(RF_FieldMap, FieldScaleFollowsTheAxialMapsPolarRule)
{
  constexpr double inf = std::numeric_limits<double>::infinity(), nan_ = std::numeric_limits<double>::quiet_NaN();
  Meshes m(2, 2, 11);
  ComplexMesh1d axis(11);
  for (size_t k = 0; k < 11; ++k) {
    axis.elem(k) = cd(100.0, 0.0);
    for (size_t i = 0; i < 2; ++i)
      for (size_t j = 0; j < 2; ++j)
        m.c[2].elem(i, j, k) = cd(100.0, 0.0);
  }
  struct Case {
    double P_map, P_actual, phi;
  } cases[] = {{1, 4, 0.3}, {1, 1, M_PI / 2}, {-1, 0, 0}, {-1, 1, 0}, {1, 1, inf}, {1, nan_, 0}, {0, 1, 0}};
  for (const auto &c : cases) {
    // Powers without a meaning (a map power not above 0, an applied one
    // below 0 or not finite) are refused by both constructors alike.
    if (!(c.P_map > 0.0 && std::isfinite(c.P_map)) || !(c.P_actual >= 0.0 && std::isfinite(c.P_actual))) {
      EXPECT_THROW(Map(m.c[0], m.c[1], m.c[2], m.c[3], m.c[4], m.c[5], -0.005, -0.005, 0.01, 0.01, 0.01, -1, 1e9, 0,
                       c.P_map, c.P_actual),
                   std::invalid_argument);
      EXPECT_THROW(RF_FieldMap_1d<ComplexMesh1d_CINT>(axis, 0.01, -1, 1e9, 0, c.P_map, c.P_actual), std::invalid_argument);
      continue;
    }
    Map map(m.c[0], m.c[1], m.c[2], m.c[3], m.c[4], m.c[5], -0.005, -0.005, 0.01, 0.01, 0.01, -1, 1e9, 0, c.P_map,
            c.P_actual);
    RF_FieldMap_1d<ComplexMesh1d_CINT> axial(axis, 0.01, -1, 1e9, 0, c.P_map, c.P_actual);
    map.set_phi(c.phi);
    axial.set_phi(c.phi);
    map.set_t0(0.0);
    axial.set_t0(0.0);
    const double Ez = map.get_field(0, 0, 25, 0).first[2], expected = axial.get_field(0, 0, 25, 0).first[2];
    EXPECT_TRUE((std::isnan(Ez) && std::isnan(expected)) || std::fabs(Ez - expected) <= 1e-12 * (1.0 + std::fabs(expected)))
        << c.P_map << " " << c.P_actual << " " << c.phi << ": " << Ez << " against " << expected;
  }
}
