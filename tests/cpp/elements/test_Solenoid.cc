// The hard-edge solenoid map against the paraxial Lorentz-force solution
// (matrix exponential of the equations of motion, Eigen), symplecticity,
// independence of the step count, the time of flight along the lab helix and
// the spin tune of a longitudinal field.
#include <gtest/gtest.h>

#include <unsupported/Eigen/MatrixFunctions>

#include <cmath>
#include <limits>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/elements/Solenoid.hh"

namespace {

constexpr double KC = 299.792458;  // MeV/c per (T m) per unit charge

Particle make_particle(double mass, double Q, double Pc, double x, double xp, double y, double yp)
{
  Particle p(x, xp, y, yp, 0.0, Pc);
  p.mass = mass;
  p.Q = Q;
  p.N = 1.0;
  p.lifetime = 1e9;
  return p;
}

using Vec4 = Eigen::Vector4d;
using Mat4 = Eigen::Matrix4d;

Vec4 phase(const Particle &p) { return Vec4(p.x, p.xp, p.y, p.yp); }

Vec4 track(const Solenoid &s, Particle p, int nsteps)
{
  s.track0(p, 0, nsteps, nsteps, 0);
  return phase(p);
}

// Entrance fringe, uniform-field motion of the kinetic slopes, exit fringe:
// inside, x'' = 2k y' and y'' = -2k x' (x in mm, slopes in mrad, s in m),
// k = QB c/(2P); the fringe kicks the slopes by (k y, -k x) at the entrance
// and back at the exit.
Mat4 lorentz_map(double k, double L)
{
  Mat4 G = Mat4::Zero();
  G(0, 1) = 1.0;
  G(1, 3) = 2.0 * k;
  G(2, 3) = 1.0;
  G(3, 1) = -2.0 * k;
  Mat4 entrance = Mat4::Identity();
  entrance(1, 2) = k;
  entrance(3, 0) = -k;
  Mat4 exit = Mat4::Identity();
  exit(1, 2) = -k;
  exit(3, 0) = k;
  return exit * (G * L).exp() * entrance;
}

// Numerical Jacobian of the map by central differences (it is linear, so
// this is exact up to round-off).
Mat4 jacobian(const Solenoid &s, const Particle &p0, int nsteps)
{
  Mat4 M;
  for (int j = 0; j < 4; ++j) {
    Particle a = p0, b = p0;
    double *qa[] = {&a.x, &a.xp, &a.y, &a.yp}, *qb[] = {&b.x, &b.xp, &b.y, &b.yp};
    *qa[j] += 1.0;
    *qb[j] -= 1.0;
    M.col(j) = (track(s, a, nsteps) - track(s, b, nsteps)) / 2.0;
  }
  return M;
}

}  // namespace

TEST(Solenoid, MapIsTheLorentzForceSolutionForBothCharges)
{
  const double L = 1.3, B = 2.1, Pc = 150.0;
  const Solenoid s(L, B, 0.2);
  for (double Q : {1.0, -1.0}) {
    const Particle p = make_particle(938.272, Q, Pc, 1.5, -2.0, -0.7, 3.0);
    const double k = 0.5 * KC * B * Q / Pc;
    const Mat4 M = lorentz_map(k, L);
    EXPECT_LT((track(s, p, 1) - M * phase(p)).norm(), 1e-11) << "Q = " << Q;
    EXPECT_LT((jacobian(s, p, 1) - M).norm(), 1e-11);
  }
}

TEST(Solenoid, MapIsSymplecticAndIndependentOfTheStepCount)
{
  const Solenoid s(0.8, -1.7, 0.1);
  const Particle p = make_particle(0.51099895, -1.0, 12.0, 2.0, 1.0, -3.0, -4.0);
  Mat4 J = Mat4::Zero();
  J(0, 1) = J(2, 3) = 1.0;
  J(1, 0) = J(3, 2) = -1.0;
  const Mat4 M = jacobian(s, p, 1);
  EXPECT_LT((M.transpose() * J * M - J).norm(), 1e-12);
  const Vec4 one = track(s, p, 1);
  for (int n : {2, 7, 50})
    EXPECT_LT((track(s, p, n) - one).norm(), 1e-11 * one.norm()) << n << " steps";
}

TEST(Solenoid, TimeOfFlightFollowsTheLabHelix)
{
  const double L = 2.0, B = 3.0, mass = 105.658, Pc = 80.0;
  const Solenoid s(L, B, 0.3);
  const Particle p0 = make_particle(mass, 1.0, Pc, 4.0, 10.0, -2.0, -25.0);
  const double k = 0.5 * KC * B / Pc;
  // The slopes inside the field keep their magnitude: the helix has one pitch.
  const double sx = p0.xp + k * p0.y, sy = p0.yp - k * p0.x;
  const double path = 1000.0 * L * std::sqrt(1.0 + (sx * sx + sy * sy) * 1e-6);
  const double E = std::hypot(mass, Pc), beta = Pc / E;
  for (int n : {1, 3, 40}) {
    Particle p = p0;
    s.track0(p, 0, n, n, 0);
    EXPECT_NEAR(p.t, path / beta, 1e-9 * path) << n << " steps";
    EXPECT_NEAR(p0.lifetime - p.lifetime, path / beta * mass / E, 1e-9 * path);
  }
}

TEST(Solenoid, BackwardStepsUndoForwardSteps)
{
  const Solenoid s(1.0, 1.2, 0.2);
  Particle p = make_particle(938.272, 1.0, 300.0, 3.0, -1.0, 2.0, 5.0);
  const Particle p0 = p;
  s.track0(p, 0, 10, 10, 0);
  s.track0(p, 10, 0, 10, 0);
  EXPECT_NEAR(p.x, p0.x, 1e-12);
  EXPECT_NEAR(p.xp, p0.xp, 1e-12);
  EXPECT_NEAR(p.y, p0.y, 1e-12);
  EXPECT_NEAR(p.yp, p0.yp, 1e-12);
  EXPECT_NEAR(p.t, 0.0, 1e-9);
  EXPECT_NEAR(p.lifetime, p0.lifetime, 1e-6);
}

TEST(Solenoid, NeutralParticleOrNoFieldDrifts)
{
  for (auto [Q, B] : {std::pair{0.0, 2.0}, std::pair{1.0, 0.0}}) {
    const Solenoid s(0.5, B, 0.1);
    Particle p = make_particle(938.272, Q, 500.0, 1.0, 4.0, -1.0, 2.0);
    p.anomalous_magnetic_moment = 1.79;
    p.Sx = 1.0;
    s.track0(p, 0, 4, 4, 0);
    EXPECT_NEAR(p.x, 1.0 + 0.5 * 4.0, 1e-13);
    EXPECT_NEAR(p.y, -1.0 + 0.5 * 2.0, 1e-13);
    EXPECT_EQ(p.xp, 4.0);
    EXPECT_EQ(p.Sx, 1.0);
    EXPECT_EQ(p.Sy, 0.0);
  }
}

TEST(Solenoid, ParticleLeavingTheApertureIsLostWhereItsPathMeetsTheWall)
{
  const Solenoid s(2.0, 0.0, 0.01);  // a drift inside a 10 mm bore
  // 4 mm per m from x = 7 mm: on the wall at 0.75 m, within the fourth of ten steps.
  Particle p = make_particle(938.272, 1.0, 500.0, 7.0, 4.0, 0.0, 0.0);
  s.track0(p, 0, 10, 10, 0);
  EXPECT_NEAR(p.S_lost, 0.75, 1e-12);
  EXPECT_NEAR(p.x, 10.0, 1e-9);
  // backwards from the exit at x = 3 mm, slope 8: x = 3 - 8 (2 - s) meets -10 mm at 0.375 m
  Particle q = make_particle(938.272, 1.0, 500.0, 3.0, 8.0, 0.0, 0.0);
  s.track0(q, 10, 0, 10, 0);
  EXPECT_NEAR(q.S_lost, 0.375, 1e-12);
  EXPECT_NEAR(q.x, -10.0, 1e-9);
}

TEST(Solenoid, SpinPrecessesAboutTheAxisAtTheSpinTune)
{
  // A particle on the axis: Omega = -(Q/m) c B (1 + a)/gamma along z.
  const double L = 1.5, B = 2.5, mass = 938.272, Pc = 700.0, a = 1.792847;
  const Solenoid s(L, B, 0.1);
  Particle p = make_particle(mass, 1.0, Pc, 0.0, 0.0, 0.0, 0.0);
  p.anomalous_magnetic_moment = a;
  p.Sx = 1.0;
  const double E = std::hypot(mass, Pc), gamma = E / mass, beta = Pc / E;
  const double t = 1000.0 * L / beta;
  const double angle = -(1.0 / mass) * 0.299792458 * B * (1.0 + a) / gamma * t;
  for (int n : {1, 5}) {
    Particle q = p;
    s.track0(q, 0, n, n, 0);
    EXPECT_NEAR(q.Sx, std::cos(angle), 1e-12);
    EXPECT_NEAR(q.Sy, std::sin(angle), 1e-12);
    EXPECT_NEAR(q.Sz, 0.0, 1e-15);
  }
}

TEST(Solenoid, FieldTableBoundaryAtTwoRadii)
{
  const Solenoid s(0.4, 1.0, 0.05);
  // Exactly at 2 R the table's last row is used; beyond it the exact field.
  const auto at = s.get_field(100.0, 0.0, 230.0, 0.0).second;
  const auto beyond = s.get_field(std::nextafter(100.0, 200.0), 0.0, 230.0, 0.0).second;
  const StaticVector<2> exact = s.get_field_exact(100.0, 30.0);
  EXPECT_NEAR(at[0], exact[0], 1e-6);
  EXPECT_NEAR(at[2], exact[1], 1e-6);
  EXPECT_NEAR(beyond[0], exact[0], 1e-12);
  EXPECT_NEAR(beyond[2], exact[1], 1e-12);
}

TEST(Solenoid, ZeroRadiusHasNoApertureAndAnIdealField)
{
  const Solenoid s(1.0, 2.0);
  Particle p = make_particle(938.272, 1.0, 500.0, 30.0, 0.0, 0.0, 0.0);
  s.track0(p, 0, 3, 3, 0);
  EXPECT_TRUE(std::isnan(p.S_lost));
  EXPECT_DOUBLE_EQ(s.get_field_exact(0.0, 0.0)[1], 2.0);
  EXPECT_DOUBLE_EQ(s.get_field_exact(0.0, 500.0)[1], 1.0);
  EXPECT_EQ(s.get_field_exact(0.0, 500.1)[1], 0.0);
  EXPECT_EQ(s.get_fringe_extent(), 0.0);
}
