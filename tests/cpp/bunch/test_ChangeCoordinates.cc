// Positions and velocities of both bunch kinds in a moving frame, against
// the Lorentz boost of events at the common time and of four-velocities.
#include <gtest/gtest.h>

#include <cmath>

#include "vireloc/bunch/ChangeCoordinates.hh"
#include "vireloc/runtime/relativity.hh"

namespace {

using V3 = StaticVector<3>;

class Probe : public ChangeCoordinates {
public:
  using ChangeCoordinates::positions;
  using ChangeCoordinates::velocities;
};

void expect_near(const V3 &a, const V3 &b, double tol)
{
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Pc of a proton at speed beta.
double Pc_at(double beta) { return VRL::protonmass * beta / std::sqrt(1 - beta * beta); }

Particle arrival(double x, double xp, double t, double beta)
{
  Particle p(x, xp, 0.0, 0.0, t, Pc_at(beta));
  p.mass = VRL::protonmass;
  p.Q = 1;
  p.N = 1;
  return p;
}

ParticleT at_time(const V3 &X, const V3 &beta)
{
  const double g = 1 / std::sqrt(1 - norm_sqr(beta));
  ParticleT p;
  p.mass = VRL::protonmass;
  p.Q = 1;
  p.N = 1;
  p.X = X[0], p.Y = X[1], p.Z = X[2];
  p.Px = g * p.mass * beta[0], p.Py = g * p.mass * beta[1], p.Pz = g * p.mass * beta[2];
  return p;
}

// Mean arrival time 0: the particle arriving at t = 0 is at z = 0, one that
// arrived 10 mm/c earlier at speed 0.5 has gone 5 mm further.
TEST(ChangeCoordinates, SBasedBunchIsCarriedToItsMeanTime)
{
  Bunch6d b;
  b.particles = {arrival(1.0, 0.0, 0.0, 0.5), arrival(0.0, 0.0, -10.0, 0.5), arrival(2.0, 100.0, 10.0, 0.8)};
  Probe c;
  c.change_reference_frame(b, V3());
  ASSERT_EQ(c.positions.size(), 3u);
  expect_near(c.positions[0], V3(1.0, 0, 0), 1e-12);
  expect_near(c.positions[1], V3(0, 0, 5.0), 1e-12);
  const V3 v2 = V3(100.0, 0, 1000.0) * (0.8 / std::hypot(100.0, 1000.0));
  expect_near(c.velocities[2], v2, 1e-14);
  expect_near(c.positions[2], V3(2.0, 0, 0) - 10.0 * v2, 1e-12);
}

// In the frame of 0.6 c along z, particles moving with it stand still and
// their 1 mm spacing at the common time becomes gamma = 1.25 mm.
TEST(ChangeCoordinates, CoMovingParticlesRestAndStretch)
{
  const V3 beta(0, 0, 0.6);
  Bunch6d b;
  b.particles = {arrival(0, 0, 0.0, 0.6), arrival(0, 0, -1.0 / 0.6, 0.6)};
  Bunch6dT bt;
  bt.particles = {at_time(V3(0, 0, 3.0), beta), at_time(V3(0, 0, 4.0), beta)};
  Probe c, ct;
  c.change_reference_frame(b, beta);
  ct.change_reference_frame(bt, beta);
  for (const Probe *p : {&c, &ct}) {
    EXPECT_NEAR(p->positions[1][2] - p->positions[0][2], 1.25, 1e-12);
    for (const V3 &v : p->velocities)
      expect_near(v, V3(), 1e-15);
  }
}

// A general boost: positions are the spatial part of the boosted event at
// the common time 0, velocities the boosted four-velocity over its time part.
TEST(ChangeCoordinates, AgreesWithTheLorentzBoost)
{
  const V3 beta(0.3, -0.2, 0.7);
  Bunch6dT bt(500);
  for (size_t i = 0; i < bt.size(); ++i) {
    const double u = double(i) / 500.0;
    bt.particles[i] = at_time(V3(3 * u - 1, 2 - u, 10 * u), V3(0.1 * u, -0.3 + 0.2 * u, 0.6 + 0.3 * u));
  }
  Probe c;
  c.change_reference_frame(bt, beta);
  for (size_t i = 0; i < bt.size(); ++i) {
    const ParticleT &p = bt.particles[i];
    const StaticVector<4> X = VRL::lorentz_boost(beta, StaticVector<4>(0.0, p.X, p.Y, p.Z));
    expect_near(c.positions[i], V3(X[1], X[2], X[3]), 1e-12);
    const StaticVector<4> U = VRL::lorentz_boost(beta, p.get_four_velocity());
    expect_near(c.velocities[i], V3(U[1], U[2], U[3]) / U[0], 1e-14);
  }
}

TEST(ChangeCoordinates, CoastingBunchIsFoldedIntoOnePeriod)
{
  struct Case {
    double z, folded;
  };
  Bunch6dT bt;
  bt.set_coasting(100.0);
  // Just below -L/2 the remainder plus L rounds to L itself: still the period's start.
  const Case cases[] = {{70, -30}, {-50, -50}, {50, -50}, {150, -50}, {-130, -30}, {0, 0}, {-1e-17, -1e-17}, {std::nextafter(-50.0, -100.0), -50}};
  for (const Case &c : cases)
    bt.particles.push_back(at_time(V3(0, 0, c.z), V3()));
  Probe ct;
  ct.change_reference_frame(bt, V3());
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NEAR(ct.positions[i][2], cases[i].folded, 1e-12) << cases[i].z;
    EXPECT_GE(ct.positions[i][2], -50.0);
    EXPECT_LT(ct.positions[i][2], 50.0);
  }
}

// Rejected (and lost) particles keep what an earlier call wrote there; the
// entries a resize adds start at zero.
TEST(ChangeCoordinates, RejectedParticlesKeepTheirEntries)
{
  Bunch6dT bt;
  bt.particles = {at_time(V3(1, 2, 3), V3(0.1, 0, 0)), at_time(V3(4, 5, 6), V3(0, 0.2, 0))};
  Probe c;
  c.change_reference_frame(bt, V3());
  bt.particles[1].X = 40;
  bt.particles[1].lost_at(0.0);
  bt.particles.push_back(bt.particles[1]);
  bt.particles[0].X = 10;
  c.change_reference_frame(bt, V3());
  ASSERT_EQ(c.positions.size(), 3u);
  expect_near(c.positions[0], V3(10, 2, 3), 0);
  expect_near(c.positions[1], V3(4, 5, 6), 0);
  expect_near(c.velocities[1], V3(0, 0.2, 0), 1e-15);
  expect_near(c.positions[2], V3(), 0);
  expect_near(c.velocities[2], V3(), 0);
}

// The transformation applies to every accepted particle before the boost.
TEST(ChangeCoordinates, TransformationIsAppliedFirst)
{
  Bunch6dT bt;
  bt.particles = {at_time(V3(1, 2, 3), V3(0, 0, 0.5))};
  Probe c;
  c.change_reference_frame(bt, V3(0, 0, 0.5), ParticleSelector(), [](ParticleT p) {
    p.Z = -p.Z;
    p.Pz = -p.Pz;
    return p;
  });
  const double g = 1 / std::sqrt(0.75);
  expect_near(c.positions[0], V3(1, 2, -3 * g), 1e-12);
  expect_near(c.velocities[0], V3(0, 0, -0.8), 1e-15);
}

}  // namespace

namespace {
const ParticleT &same(const ParticleT &p) { return p; }
}  // namespace

// In front of a cathode (the plane z = 0) and boosted along a tilted
// velocity: every particle keeps its side and its z is stretched by its own
// share (gamma - 1) n_z^2 z; x and y, the velocities, and the whole change
// for a velocity normal to the plane, are those of the plain change.
TEST(ChangeCoordinates, CathodeFrameKeepsThePlaneAndEachSide)
{
  const V3 beta(0.02, -0.015, 0.04);
  const double g = 1 / std::sqrt(1 - norm_sqr(beta));
  const V3 n = beta / std::sqrt(norm_sqr(beta));
  Bunch6dT bt(400);
  for (size_t i = 0; i < bt.size(); ++i) {
    const double u = double(i) / 400.0;
    const double z = (i % 2 ? 1.0 : -1.0) * std::pow(10.0, -9.0 + 6.0 * u);  // 1e-9 to 1e-3 mm on both sides
    bt.particles[i] = at_time(V3(0.6 * std::cos(40 * u), 0.6 * std::sin(40 * u), z), V3(0.001 * u, -0.002, 0.04 * u));
  }
  Probe plain, cathode;
  plain.change_reference_frame(bt, beta);
  cathode.change_reference_frame_cathode(bt, beta, ParticleSelector(), same);
  size_t crossed = 0;
  for (size_t i = 0; i < bt.size(); ++i) {
    const double z = bt.particles[i].Z;
    EXPECT_EQ(std::signbit(cathode.positions[i][2]), std::signbit(z)) << i;
    EXPECT_NEAR(cathode.positions[i][2], z * (1 + (g - 1) * n[2] * n[2]), 1e-15 * std::fabs(z));
    crossed += std::signbit(plain.positions[i][2]) != std::signbit(z) ? 1 : 0;
    for (int a = 0; a < 2; ++a)
      EXPECT_EQ(cathode.positions[i][a], plain.positions[i][a]);
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(cathode.velocities[i][a], plain.velocities[i][a]);
  }
  EXPECT_GT(crossed, 0u);  // the plain change moves some across the plane
  const V3 normal(0, 0, 0.3);
  plain.change_reference_frame(bt, normal);
  cathode.change_reference_frame_cathode(bt, normal, ParticleSelector(), same);
  for (size_t i = 0; i < bt.size(); ++i)
    for (int a = 0; a < 3; ++a)
      EXPECT_EQ(cathode.positions[i][a], plain.positions[i][a]);
}
