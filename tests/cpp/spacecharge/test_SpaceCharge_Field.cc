#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "../test_support.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/spacecharge/SpaceCharge_Field.hh"
#include "vireloc/spacecharge/SpaceCharge_Field_HorizontalPlates.hh"
#include "vireloc/spacecharge/SpaceCharge_Field_LongCylinder.hh"

namespace {

constexpr double coulomb = 1.43996e6;  // V/m at 1 mm from 1e9 e
// V/m at 1 mm from 1 e, unrounded: 1e6 e / (4 pi eps0), CODATA 2018.
constexpr double point_coulomb = 1e6 * 1.602176634e-19 / (4.0 * std::numbers::pi * 8.8541878128e-12);

ParticleT positron(double X, double Y, double Z, double Pz, double N)
{
  ParticleT p;
  p.mass = VRL::electronmass;
  p.Q = 1;
  p.N = N;
  p.X = X;
  p.Y = Y;
  p.Z = Z;
  p.Pz = Pz;
  return p;
}

// 1e9 e spread evenly over the nodes of a cubic lattice inside a sphere of
// radius 1 mm: cubic symmetry leaves no dipole or quadrupole moment.
Bunch6dT sphere(double Pz)
{
  Bunch6dT b(0);
  const int n = 24;
  for (int i = -n; i <= n; ++i)
    for (int j = -n; j <= n; ++j)
      for (int k = -n; k <= n; ++k) {
        const double x = (i + 0.5) / n, y = (j + 0.5) / n, z = (k + 0.5) / n;
        if (x * x + y * y + z * z <= 1.0)
          b.particles.push_back(positron(x, y, z, Pz, 1.0));
      }
  for (auto &p : b.particles)
    p.N = 1e9 / double(b.size());
  return b;
}

const SpaceCharge_Field &sphere_at_rest()
{
  static const SpaceCharge_Field f(sphere(0.0), 32, 32, 32);
  return f;
}

}  // namespace

struct SpherePoint {
  double x, y, z, E, tolerance;
};

class FrozenSphere : public ::testing::TestWithParam<SpherePoint> {};

TEST_P(FrozenSphere, RadialFieldIsCoulombOutsideAndLinearInside)
{
  const SpherePoint p = GetParam();
  const auto [E, B] = sphere_at_rest().get_field(p.x, p.y, p.z, 0.0);
  const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
  const StaticVector<3> radial(p.x / r, p.y / r, p.z / r);
  EXPECT_NEAR(dot(E, radial), p.E, p.tolerance * p.E);
  EXPECT_LT(norm(E - dot(E, radial) * radial), p.tolerance * p.E);
  EXPECT_EQ(norm(B), 0.0);
}

// Far away (expansion), just outside the box on an axis, and inside.
INSTANTIATE_TEST_SUITE_P(SpaceCharge_Field, FrozenSphere,
                         ::testing::Values(SpherePoint{10, 0, 0, coulomb / 100, 1e-3}, SpherePoint{0, 0, -10, coulomb / 100, 1e-3},
                                           SpherePoint{6, 6, 5.2915, coulomb / 100, 1e-3}, SpherePoint{1.3, 0, 0, coulomb / 1.69, 1e-2},
                                           SpherePoint{0, -1.3, 0, coulomb / 1.69, 1e-2}, SpherePoint{0.5, 0, 0, coulomb * 0.5, 3e-2},
                                           SpherePoint{0, 0.3, 0.4, coulomb * 0.5, 3e-2}));

TEST(SpaceCharge_Field, ChargeDensityIntegratesToTheBunchAndVanishesOutside)
{
  const SpaceCharge_Field &f = sphere_at_rest();
  const StaticVector<3> o = f.get_origin(), h = f.get_spacing();
  double sum = 0.0;
  for (size_t i = 0; i < f.get_Nx(); ++i)
    for (size_t j = 0; j < f.get_Ny(); ++j)
      for (size_t k = 0; k < f.get_Nz(); ++k)
        sum += f.get_Q(o[0] + i * h[0], o[1] + j * h[1], o[2] + k * h[2]);
  EXPECT_NEAR(sum * h[0] * h[1] * h[2], 1e9, 1e7);
  EXPECT_NEAR(f.get_Q(0, 0, 0), 1e9 / (4.0 / 3.0 * M_PI), 0.03 * 1e9 / (4.0 / 3.0 * M_PI));
  EXPECT_EQ(f.get_Q(0, 0, 1.3), 0.0);
  EXPECT_EQ(norm(f.get_V(0, 0, 0)), 0.0);
  // The box's faces belong to the near field (whose spline has only its end
  // form there), a step beyond to the far one, which is Coulomb's.
  const double face = o[0] + (f.get_Nx() - 1) * h[0];
  const auto in = f.get_field(face, 0, 0, 0.0).first, out = f.get_field(std::nextafter(face, 2.0), 0, 0, 0.0).first;
  EXPECT_NEAR(out[0], coulomb / (face * face), 1e-2 * out[0]);
  EXPECT_NE(in[0], out[0]);
  EXPECT_NEAR(in[0], out[0], 0.1 * out[0]);
  EXPECT_EQ(f.get_field(face, 0, 0, 0.0).first[0], f.get_field(face, 0, 0, 1e6).first[0]);
}

TEST(SpaceCharge_Field, SphereAtHalfTheSpeedOfLight)
{
  const double beta = 0.5, Pz = VRL::electronmass * beta / std::sqrt(1.0 - beta * beta);
  const SpaceCharge_Field f(sphere(Pz), 32, 32, 32);
  const auto [E, B] = f.get_field(10, 0, 0, 0.0);
  // A point charge would give gamma 1.43996e4 = 1.6627e4; the spheroid's
  // quadrupole takes 1.0e-3 off.
  EXPECT_NEAR(E[0], 1.6611e4, 1e-3 * 1.6611e4);
  for (const StaticVector<3> &p : {StaticVector<3>(10, 0, 0), StaticVector<3>(0, -3, 2), StaticVector<3>(1.5, 1.5, 0), StaticVector<3>(0.2, 0.1, 30)}) {
    const auto [e, b] = f.get_field(p[0], p[1], p[2], 0.0);
    const StaticVector<3> expected = cross(StaticVector<3>(0, 0, beta), e) / VRL::clight;
    EXPECT_LT(norm(b - expected), 1e-9 * norm(expected)) << p[0] << " " << p[1] << " " << p[2];
  }
}

// A line charge in the ultra-relativistic limit: 2 k lambda / r transversely
// at the middle, nothing along z, and nothing beyond the bunch's bins.
TEST(SpaceCharge_Field, UltraRelativisticSliceIsALineCharge)
{
  Bunch6dT b(0);
  const int n = 4000;
  const double Pz = VRL::electronmass * 2e4;
  for (int i = 0; i < n; ++i)
    b.particles.push_back(positron(0.0, 0.0, 10.0 * (i + 0.5) / n, Pz, 1e9 / n));
  const SpaceCharge_Field f(b, 8, 8, 64);
  ASSERT_GE(f.get_slices().at(0).gamma, 1e4);
  const auto [E, B] = f.get_field(3, 4, 5, 0.0);
  // The charge of the bin holding z = 5 over the bin's length.
  const double hz = f.get_spacing()[2];
  const size_t k = size_t(std::lround((5.0 - f.get_origin()[2]) / hz));
  const double lambda = double(f.get_slices()[0].bin_particles.at(k).size()) * 1e9 / n / hz;  // e/mm
  EXPECT_NEAR(std::hypot(E[0], E[1]), 2.0 * point_coulomb * lambda / 5.0, 1e-9 * 2.0 * point_coulomb * lambda / 5.0);
  EXPECT_NEAR(E[1] / E[0], 4.0 / 3.0, 1e-9);
  EXPECT_EQ(E[2], 0.0);
  const StaticVector<3> beta = f.get_slices()[0].beta;
  EXPECT_LT(norm(B - cross(beta, E) / VRL::clight), 1e-12 * norm(B));
  const auto beyond = f.get_field(3, 4, 25, 0.0);
  EXPECT_EQ(norm(beyond.first) + norm(beyond.second), 0.0);
}

// A particle on an inner velocity edge is counted once, in the upper slice.
TEST(SpaceCharge_Field, InnerVelocityEdgeBelongsToTheUpperSlice)
{
  Bunch6dT b(0);
  const double m = VRL::electronmass;
  const auto speed = [&](double Pz) { return Pz / norm4_scaled(m, 0.0, 0.0, Pz); };
  for (double bz : {0.1, 0.2, 0.3})
    b.particles.push_back(positron(bz, 0.0, 10 * bz, m * bz / std::sqrt(1.0 - bz * bz), 1.0));
  // The middle speed moved onto the edge (bmin + bmax) / 2 to the last bit.
  const double edge = (speed(b.particles[2].Pz) + speed(b.particles[0].Pz)) / 2;
  double &Pz = b.particles[1].Pz;
  for (int step = 0; step < 1000 && speed(Pz) != edge; ++step)
    Pz = std::nextafter(Pz, speed(Pz) < edge ? 1.0 : 0.0);
  ASSERT_EQ(speed(Pz), edge);
  const SpaceCharge_Field f(b, 8, 8, 8, 2);
  ASSERT_EQ(f.get_slices().size(), 2u);
  EXPECT_EQ(f.get_slices()[0].particles.size(), 1u);
  EXPECT_EQ(f.get_slices()[1].particles.size(), 2u);
}

TEST(SpaceCharge_Field, RefusesWhatItCannotBuildAndAnswersZeroWithoutGoodParticles)
{
  const Bunch6dT b = sphere(0.0);
  for (size_t n : {1, 2, 7})
    EXPECT_THROW(SpaceCharge_Field(b, 8, n, 8), std::invalid_argument) << n;
  EXPECT_THROW(SpaceCharge_Field(b, size_t(1) << 40, 8, 8), std::length_error);
  EXPECT_THROW(SpaceCharge_Field_LongCylinder(b, 8, 8, 8, 1, 0.0), std::invalid_argument);
  EXPECT_THROW(SpaceCharge_Field_HorizontalPlates(b, 8, 8, 8, 1, std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
  Bunch6dT bad = b;
  bad.particles[5].Px = std::numeric_limits<double>::infinity();
  EXPECT_THROW(SpaceCharge_Field(bad, 8, 8, 8), std::runtime_error);
  bad.particles[5].t_lost = 1.0;  // lost particles are not read
  EXPECT_NO_THROW(SpaceCharge_Field(bad, 0, 8, 8));
  EXPECT_EQ(SpaceCharge_Field(bad, 0, 8, 8).get_Nx(), 16u);

  Bunch6dT lost = b;
  for (auto &p : lost.particles)
    p.t_lost = 0.0;
  const SpaceCharge_Field none(lost, 8, 8, 8);
  EXPECT_TRUE(none.is_empty());
  const auto [E, B] = none.get_field(0, 0, 0, 0.0);
  EXPECT_EQ(norm(E) + norm(B) + none.get_Q(0, 0, 0), 0.0);

  // One particle: every axis gets the smallest extent, the field stays finite.
  Bunch6dT one(0);
  one.particles.push_back(positron(0.1, 0.2, 0.3, 0.0, 1e9));
  const SpaceCharge_Field single(one, 8, 8, 8);
  const auto far = single.get_field(10.1, 0.2, 0.3, 0.0).first;
  EXPECT_NEAR(far[0], 1e9 * point_coulomb / 100, 1e-12 * 1e9 * point_coulomb / 100);
  EXPECT_TRUE(std::isfinite(norm(single.get_field(0.1, 0.2, 0.3, 0.0).first)));
}

TEST(SpaceCharge_Field, BoundedFormsKeepTheirParametersInMetres)
{
  const Bunch6dT b = sphere(0.0);
  EXPECT_EQ(SpaceCharge_Field_LongCylinder(b, 8, 8, 8).get_aperture(), 0.001);
  EXPECT_EQ(SpaceCharge_Field_LongCylinder(b, 8, 8, 8, 1, 0.02).get_aperture(), 0.02);
  EXPECT_EQ(SpaceCharge_Field_HorizontalPlates(b, 8, 8, 8, 1, 0.003).get_hgap(), 0.003);
  // A wide pipe barely changes the field at the bunch's edge; close grounded
  // plates draw the vertical field towards them.
  const SpaceCharge_Field freefield(b, 16, 16, 16);
  const SpaceCharge_Field_LongCylinder wide(b, 16, 16, 16, 1, 1.0);
  const SpaceCharge_Field_HorizontalPlates close(b, 16, 16, 16, 1, 0.0015);
  const double Ey = freefield.get_field(0, 0.9, 0, 0).first[1];
  EXPECT_NEAR(wide.get_field(0, 0.9, 0, 0).first[1], Ey, 1e-3 * Ey);
  EXPECT_GT(close.get_field(0, 0.9, 0, 0).first[1], 1.1 * Ey);
  EXPECT_NEAR(close.get_field(0.9, 0, 0, 0).first[0], freefield.get_field(0.9, 0, 0, 0).first[0], 0.2 * Ey);
  auto copy = close.clone();
  EXPECT_NE(dynamic_cast<SpaceCharge_Field_HorizontalPlates *>(copy.get()), nullptr);
  EXPECT_EQ(copy->get_field(0, 0.9, 0, 0).first[1], close.get_field(0, 0.9, 0, 0).first[1]);
  EXPECT_EQ(copy->get_length(), 0.0);
}

TEST(SpaceCharge_Field, VectorSamplesCheckTheirLengths)
{
  const SpaceCharge_Field &f = sphere_at_rest();
  VectorNd x(3), y(3), z(2);
  const std::string err = captured_stderr([&] { EXPECT_THROW(f.get_Q(x, y, z), VRL::EXCEPTION); });
  EXPECT_NE(err.find("the vectors 'x', 'y', and 'z' must have the same number of elements."), std::string::npos);
  EXPECT_EQ(f.get_V(VectorNd(0), VectorNd(0), VectorNd(0)).cols(), 3);
}

struct SliceCount {
  size_t asked;
  bool one_speed;
  size_t slices;
};

class FrozenSlices : public ::testing::TestWithParam<SliceCount> {};

// One speed always makes one slice; otherwise as many as asked, none for 0.
TEST_P(FrozenSlices, SliceCountFollowsTheSpeeds)
{
  const SliceCount c = GetParam();
  Bunch6dT b(0);
  for (int i = 0; i < 20; ++i)
    b.particles.push_back(positron(0.1 * i, 0.05 * (i % 3), 0.2 * (i % 5), c.one_speed ? 1.0 : 1.0 + 0.1 * i, 1e6));
  const SpaceCharge_Field f(b, 8, 8, 8, c.asked);
  EXPECT_EQ(f.get_slices().size(), c.slices);
  double charge = 0.0;
  for (const auto &s : f.get_slices())
    for (const auto &q : s.particles)
      charge += q.q;
  EXPECT_EQ(charge, c.slices == 0 ? 0.0 : 20e6);
}

INSTANTIATE_TEST_SUITE_P(SpaceCharge_Field, FrozenSlices,
                         ::testing::Values(SliceCount{0, false, 0}, SliceCount{0, true, 1}, SliceCount{3, true, 1}, SliceCount{3, false, 3},
                                           SliceCount{1, false, 1}));
