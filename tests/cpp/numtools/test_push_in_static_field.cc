// Exact pushers in uniform static fields, checked against closed forms:
// helix, dipole arc, hyperbolic motion, E x B drift (through a Lorentz boost
// into the drift frame), energy conservation in static fields, the spin tune
// a gamma and the 4 x 4 tensor exponential of pure boosts and rotations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/runtime/Rotation.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/relativity.hh"

namespace {

using V3 = StaticVector<3>;
constexpr double kc = 0.299792458;
constexpr double pi = std::numbers::pi;

ParticleT particle_t(double mass, double Q, const V3 &P, const V3 &X = V3())
{
  ParticleT p;
  p.mass = mass;
  p.Q = Q;
  p.N = 1;
  p.X = X[0];
  p.Y = X[1];
  p.Z = X[2];
  p.Px = P[0];
  p.Py = P[1];
  p.Pz = P[2];
  p.lifetime = 1e6;
  return p;
}

Particle particle_s(double mass, double Q, double Pc, double xp = 0, double yp = 0)
{
  Particle p;
  p.mass = mass;
  p.Q = Q;
  p.N = 1;
  p.xp = xp;
  p.yp = yp;
  p.Pc = Pc;
  p.lifetime = 1e6;
  return p;
}

V3 position(const ParticleT &p) { return V3(p.X, p.Y, p.Z); }
V3 momentum(const ParticleT &p) { return V3(p.Px, p.Py, p.Pz); }
V3 spin(const ParticleT &p) { return V3(p.Sx, p.Sy, p.Sz); }
double energy(const ParticleT &p) { return std::sqrt(p.mass * p.mass + norm_sqr(momentum(p))); }

void expect_near(const V3 &a, const V3 &b, double tol)
{
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(a[i], b[i], tol) << "component " << i;
}

// Angle from b to a, both in the plane normal to axis, right-handed about axis.
double signed_angle(const V3 &b, const V3 &a, const V3 &axis) { return std::atan2(dot(cross(b, a), axis), dot(a, b)); }

// A proton with P = (300, 0, 400) MeV/c in Bz = 2 T: radius 300 / (kc 2) mm,
// angular frequency kc 2 / E.
TEST(PushInBfieldT, HelixReachesClosedFormPointsOfItsPeriod)
{
  const double Bz = 2.0, P_perp = 300.0, P_par = 400.0;
  const ParticleT p0 = particle_t(VRL::protonmass, 1, V3(P_perp, 0.0, P_par));
  const double E0 = energy(p0), omega = kc * Bz / E0, T = 2 * pi / omega, R = P_perp / (kc * Bz);
  const double beta_z = P_par / E0;
  struct Case {
    double fraction;
    V3 r, P;
  };
  // A positive charge moving along +x in +Bz is bent toward -y.
  for (const Case &c : {Case{0.25, {R, -R, 0}, {0, -P_perp, P_par}}, Case{0.5, {0, -2 * R, 0}, {-P_perp, 0, P_par}}, Case{1.0, {0, 0, 0}, {P_perp, 0, P_par}}}) {
    for (int steps : {1, 7}) {
      ParticleT p = p0;
      for (int k = 0; k < steps; ++k)
        push_in_Bfield_t(p, V3(0, 0, Bz), c.fraction * T / steps);
      V3 r = c.r;
      r[2] = beta_z * c.fraction * T;
      expect_near(position(p), r, 1e-9 * R);
      expect_near(momentum(p), c.P, 1e-11 * P_par);
      EXPECT_NEAR(p.lifetime, 1e6 - c.fraction * T * p.mass / E0, 1e-9);
    }
  }
}

// Rotating the whole problem rotates the result: catches axis and sign slips
// that a field along z hides.
TEST(PushInBfieldT, ArbitraryOrientationMatchesTheRotatedHelix)
{
  const Rotation rot = Rotation::about_axis(0.7, 0.48, -0.6, 0.64);
  const V3 B(0, 0, 1.3), P(120.0, -45.0, 80.0), X(3.0, -2.0, 1.0);
  for (double Q : {1.0, -2.0}) {
    ParticleT a = particle_t(VRL::protonmass, Q, P, X);
    a.anomalous_magnetic_moment = 0.3;
    a.Sx = 0.6;
    a.Sz = 0.8;
    ParticleT b = particle_t(VRL::protonmass, Q, rot.rotate(P), rot.rotate(X));
    b.anomalous_magnetic_moment = 0.3;
    const V3 Sb = rot.rotate(spin(a));
    b.Sx = Sb[0], b.Sy = Sb[1], b.Sz = Sb[2];
    push_in_Bfield_t(a, B, 1234.5);
    push_in_Bfield_t(b, rot.rotate(B), 1234.5);
    expect_near(position(b), rot.rotate(position(a)), 1e-9);
    expect_near(momentum(b), rot.rotate(momentum(a)), 1e-11);
    expect_near(spin(b), rot.rotate(spin(a)), 1e-13);
    EXPECT_NEAR(norm(momentum(b)), norm(P), 1e-12 * norm(P));
  }
}

TEST(PushInBfieldT, FieldAlongTheMomentumLeavesAStraightLine)
{
  ParticleT p = particle_t(VRL::electronmass, -1, V3(0, 0, 5.0));
  push_in_Bfield_t(p, V3(0, 0, 3.0), 100.0);
  const double beta = 5.0 / std::hypot(VRL::electronmass, 5.0);
  expect_near(position(p), V3(0, 0, beta * 100.0), 1e-12);
  expect_near(momentum(p), V3(0, 0, 5.0), 0);
}

// Spin tune: relative to the momentum the spin turns by a gamma times the
// momentum's own angle; with a = 0 both turn alike. A NaN moment freezes it.
TEST(PushInBfieldT, SpinTurnsAGammaFasterThanTheMomentum)
{
  const V3 B(0, 1.0, 0);
  for (double a : {0.0, VRL::proton_anomalous_magnetic_moment, -0.4}) {
    ParticleT p = particle_t(VRL::protonmass, 1, V3(0, 0, 700.0));
    p.anomalous_magnetic_moment = a;
    p.Sz = 1.0;
    const double gamma = energy(p) / p.mass;
    const double dt = 300.0;
    push_in_Bfield_t(p, B, dt);
    const double turn_P = signed_angle(V3(0, 0, 1), momentum(p), B);
    const double turn_S = signed_angle(V3(0, 0, 1), spin(p), B);
    ASSERT_GT(std::fabs(turn_P), 0.05);
    EXPECT_NEAR(turn_S - turn_P, a * gamma * turn_P, 1e-12);
    EXPECT_NEAR(norm(spin(p)), 1.0, 1e-14);
  }
  ParticleT frozen = particle_t(VRL::protonmass, 1, V3(0, 0, 700.0));
  frozen.Sx = 0.2, frozen.Sy = 0.3, frozen.Sz = 0.4;
  push_in_static_field_t(frozen, V3(1e6, 0, 0), B, 300.0);
  push_in_Bfield_t(frozen, B, 300.0);
  push_in_Efield_t(frozen, V3(1e6, 0, 0), 300.0);
  EXPECT_EQ(spin(frozen), V3(0.2, 0.3, 0.4));
}

// Hyperbolic motion along a constant force f: P_par grows linearly, the
// energy gain is f times the distance along the force, and the transverse
// drift and proper time follow the rapidity change.
TEST(PushInEfieldT, HyperbolicMotionMatchesItsClosedForm)
{
  struct Case {
    double Q, Ez, P_perp, P_par, dt;
  };
  for (const Case &c : {Case{-1, -1e7, 0.5, 1.0, 300.0},   // accelerated electron
                        Case{-1, -1e7, 0.5, -1.0, 300.0},  // turned round through P_par = 0
                        Case{1, 2e7, 30.0, 200.0, -500.0}, // backwards in time
                        Case{1, 5e6, 0.0, 2000.0, 1e4}}) { // ultra-relativistic along the field
    const double mass = c.Q < 0 ? VRL::electronmass : VRL::protonmass;
    ParticleT p = particle_t(mass, c.Q, V3(c.P_perp, 0, c.P_par));
    const double E0 = energy(p);
    push_in_Efield_t(p, V3(0, 0, c.Ez), c.dt);
    const double f = c.Q * c.Ez / 1e9;
    const double eps = std::hypot(mass, c.P_perp);
    const double p1 = c.P_par + f * c.dt, E1 = std::hypot(eps, p1);
    const double phi = std::asinh(p1 / eps) - std::asinh(c.P_par / eps);
    const double scale = std::fabs(c.dt);
    EXPECT_NEAR(p.Pz, p1, 1e-13 * std::fabs(p1) + 1e-15);
    EXPECT_EQ(p.Px, c.P_perp);
    EXPECT_NEAR(p.Z, (E1 - E0) / f, 1e-12 * scale);
    EXPECT_NEAR(p.X, c.P_perp * phi / f, 1e-12 * scale);
    EXPECT_NEAR(1e6 - p.lifetime, mass * phi / f, 1e-11 * scale);
    EXPECT_NEAR(energy(p) - E0, f * p.Z, 1e-12 * E1);
  }
}

// An electric field normal to the motion turns the spin (a + 1/(gamma + 1))
// gamma beta^2 times as fast as the momentum: at the magic momentum
// gamma^2 = 1 + 1/a the spin follows the momentum. Checked over a short step,
// for the electric push and for the combined one with a negligible B.
TEST(PushInEfieldT, SpinToMomentumTurnRatio)
{
  const double a = VRL::proton_anomalous_magnetic_moment;
  const double magic = VRL::protonmass / std::sqrt(a);
  const V3 E(0, 1e7, 0), axis(1, 0, 0);
  for (double P : {magic, 300.0, 3000.0}) {
    for (bool combined : {false, true}) {
      ParticleT p = particle_t(VRL::protonmass, 1, V3(0, 0, P));
      p.anomalous_magnetic_moment = a;
      p.Sz = 1.0;
      const double gamma = energy(p) / p.mass, beta2 = 1 - 1 / (gamma * gamma);
      const double dt = 1e-3 * P / 0.01;  // a turn of about 1e-3 rad
      if (combined)
        push_in_static_field_t(p, E, V3(1e-15, 0, 0), dt);
      else
        push_in_Efield_t(p, E, dt);
      const double turn_P = signed_angle(V3(0, 0, 1), momentum(p), axis);
      const double turn_S = signed_angle(V3(0, 0, 1), spin(p), axis);
      ASSERT_GT(std::fabs(turn_P), 5e-4);
      EXPECT_NEAR(turn_S / turn_P, (a + 1 / (gamma + 1)) * gamma * beta2, 2e-3) << P;
    }
  }
}

// A particle whose velocity is the drift velocity E x B / B^2 moves straight.
TEST(PushInStaticFieldT, DriftVelocityParticleMovesStraight)
{
  const V3 E(1e8, 0, 0), B(0, 0, 1.0);
  const V3 beta_d = cross(E / 1e9, kc * B) / norm_sqr(kc * B);
  const double gamma = 1 / std::sqrt(1 - norm_sqr(beta_d));
  ParticleT p = particle_t(VRL::electronmass, -1, gamma * VRL::electronmass * beta_d);
  push_in_static_field_t(p, E, B, 1000.0);
  expect_near(position(p), 1000.0 * beta_d, 1e-9);
  expect_near(momentum(p), gamma * VRL::electronmass * beta_d, 1e-12);
  EXPECT_NEAR(1e6 - p.lifetime, 1000.0 / gamma, 1e-9);
}

// In the frame moving with the drift velocity the field is a pure B of
// strength B / gamma_d; a helix there, carried back to the laboratory by the
// inverse boost, is what the combined push must produce.
TEST(PushInStaticFieldT, ExBMotionIsTheBoostedHelix)
{
  const V3 E(0, 2e8, 0), B(0, 0, 1.2);
  const V3 beta_d = cross(E / 1e9, kc * B) / norm_sqr(kc * B);
  const double gamma_d = 1 / std::sqrt(1 - norm_sqr(beta_d));
  for (const V3 &P : {V3(0.3, -0.2, 0.4), V3(-2.0, 1.0, 0.5), V3(0, 0, 0)}) {
    const ParticleT lab0 = particle_t(VRL::electronmass, -1, P, V3(1.0, 2.0, -3.0));
    const StaticVector<4> X0(0.0, lab0.X, lab0.Y, lab0.Z), p0(energy(lab0), P[0], P[1], P[2]);
    const StaticVector<4> X0d = VRL::lorentz_boost(beta_d, X0), p0d = VRL::lorentz_boost(beta_d, p0);
    ParticleT drift = particle_t(VRL::electronmass, -1, V3(p0d[1], p0d[2], p0d[3]), V3(X0d[1], X0d[2], X0d[3]));
    const double dt_drift = 250.0;
    push_in_Bfield_t(drift, B / gamma_d, dt_drift);
    const StaticVector<4> X1 = VRL::lorentz_boost(-beta_d, StaticVector<4>(X0d[0] + dt_drift, drift.X, drift.Y, drift.Z));
    const StaticVector<4> p1 = VRL::lorentz_boost(-beta_d, StaticVector<4>(energy(drift), drift.Px, drift.Py, drift.Pz));

    ParticleT lab = lab0;
    push_in_static_field_t(lab, E, B, X1[0]);
    expect_near(position(lab), V3(X1[1], X1[2], X1[3]), 1e-9);
    expect_near(momentum(lab), V3(p1[1], p1[2], p1[3]), 1e-11);
    // Proper time is frame-independent.
    EXPECT_NEAR(lab0.lifetime - lab.lifetime, 1e6 - drift.lifetime, 1e-9);
  }
}

// Static fields conserve the total energy plus Q times the potential -E.r;
// a forward and a backward push return to the start.
TEST(PushInStaticFieldT, EnergyConservationAndReversibility)
{
  struct Case {
    double Q, mass;
    V3 E, B, P;
    double dt;
  };
  for (const Case &c : {Case{1, VRL::protonmass, {3e7, -1e7, 5e6}, {0.2, 0.7, -1.1}, {50, 20, 300}, 2000},
                        Case{-1, VRL::electronmass, {-4e6, 2e6, 1e6}, {0.01, 0.0, 0.02}, {0.1, 0.5, 2.0}, 1500},
                        Case{2, 4 * VRL::protonmass, {1e8, 1e8, 0}, {0, 0, 5}, {0, 0, 10}, 700}}) {
    const ParticleT p0 = particle_t(c.mass, c.Q, c.P, V3(1, 2, 3));
    ParticleT p = p0;
    push_in_static_field_t(p, c.E, c.B, c.dt);
    const double gain = energy(p) - energy(p0);
    EXPECT_NEAR(gain, c.Q * dot(c.E / 1e9, position(p) - position(p0)), 1e-11 * energy(p));
    EXPECT_LT(p.lifetime, p0.lifetime);
    push_in_static_field_t(p, c.E, c.B, -c.dt);
    expect_near(position(p), position(p0), 1e-8);
    expect_near(momentum(p), momentum(p0), 1e-10 * norm(c.P));
    EXPECT_NEAR(p.lifetime, p0.lifetime, 1e-8);
  }
}

// Long steps with E along B accelerate without bound and gyrate many times:
// the proper-time search has to find its root from far away. One long step
// must agree with many short ones and conserve the energy.
TEST(PushInStaticFieldT, LongStepEqualsManyShortOnes)
{
  const V3 E(3e7, 0, 1e7), B(0, 1.5, 0.2);
  struct Case {
    double mass, Q;
    V3 P;
    double dt;
  };
  for (const Case &c : {Case{VRL::electronmass, -1, {0.3, 0, 1.0}, 1e6}, Case{VRL::protonmass, 1, {100, 0, 500}, 1e6}}) {
    const ParticleT p0 = particle_t(c.mass, c.Q, c.P);
    ParticleT one = p0, many = p0;
    push_in_static_field_t(one, E, B, c.dt);
    for (int k = 0; k < 200; ++k)
      push_in_static_field_t(many, E, B, c.dt / 200);
    const double P_scale = norm(momentum(many)), X_scale = norm(position(many));
    expect_near(momentum(one), momentum(many), 1e-8 * P_scale);
    expect_near(position(one), position(many), 1e-8 * X_scale);
    EXPECT_NEAR(energy(one) - energy(p0), c.Q * dot(E / 1e9, position(one)), 1e-9 * energy(one));
  }
}

TEST(PushInStaticFieldT, WeakElectricFieldAgreesWithTheMagneticPush)
{
  ParticleT a = particle_t(VRL::protonmass, 1, V3(100, -50, 400));
  a.anomalous_magnetic_moment = VRL::proton_anomalous_magnetic_moment;
  a.Sy = 1;
  ParticleT b = a;
  const V3 B(0.3, 0.5, 1.0);
  push_in_static_field_t(a, V3(1e-7, 0, 0), B, 5000.0);
  push_in_Bfield_t(b, B, 5000.0);
  expect_near(position(a), position(b), 1e-9);
  expect_near(momentum(a), momentum(b), 1e-11);
  expect_near(spin(a), spin(b), 1e-12);
}

TEST(PushInStaticFieldT, NeutralOrFieldFreeParticleDrifts)
{
  const V3 P(1.0, -2.0, 3.0);
  for (double Q : {0.0, 1.0}) {
    ParticleT p = particle_t(VRL::protonmass, Q, P);
    const double E0 = energy(p);
    push_in_static_field_t(p, Q == 0 ? V3(1e9, 0, 0) : V3(), Q == 0 ? V3(0, 5, 0) : V3(), 10.0);
    expect_near(position(p), P * (10.0 / E0), 1e-15);
    EXPECT_EQ(momentum(p), P);
    EXPECT_NEAR(1e6 - p.lifetime, 10.0 * p.mass / E0, 1e-9);
  }
}

// exp(tau G) of a pure boost generator is (cosh, sinh), of a pure rotation
// generator a rotation; the integral is the integral of those. Large tau
// exercises many squarings, and the Minkowski norm must survive them.
TEST(FieldTensorExponential, BoostAndRotationClosedForms)
{
  const double q_m = 1.0 / VRL::electronmass;
  const StaticVector<4> p0(1.3, 0.4, -0.7, 0.2);
  for (double tau : {0.0, 1e-3, -0.8, 40.0}) {
    const FieldTensor Ge = field_tensor(q_m, V3(2e8, 0, 0), V3());
    const double k = q_m * 0.2, ch = std::cosh(k * tau), sh = std::sinh(k * tau);
    const FieldTensorExponential x = field_tensor_exponential(Ge, p0, tau);
    const double tol = 1e-13 * ch * ch;
    EXPECT_NEAR(x.p[0], ch * p0[0] + sh * p0[1], tol);
    EXPECT_NEAR(x.p[1], sh * p0[0] + ch * p0[1], tol);
    EXPECT_NEAR(x.p[2], p0[2], tol);
    const double ish = tau == 0 ? 0 : sh / k, ich = tau == 0 ? 0 : (ch - 1) / k;
    EXPECT_NEAR(x.integral[0], ish * p0[0] + ich * p0[1], tol * (1 + std::fabs(tau)));
    EXPECT_NEAR(x.integral[1], ich * p0[0] + ish * p0[1], tol * (1 + std::fabs(tau)));
    EXPECT_NEAR(x.integral[3], tau * p0[3], tol * (1 + std::fabs(tau)));
    const double m2 = p0[0] * p0[0] - p0[1] * p0[1] - p0[2] * p0[2] - p0[3] * p0[3];
    EXPECT_NEAR(x.p[0] * x.p[0] - x.p[1] * x.p[1] - x.p[2] * x.p[2] - x.p[3] * x.p[3], m2, 1e-12 * x.p[0] * x.p[0]);

    const FieldTensor Gb = field_tensor(q_m, V3(), V3(0, 0, 0.5));
    const double w = q_m * kc * 0.5;
    const FieldTensorExponential y = field_tensor_exponential(Gb, p0, tau);
    // dPx/dtau = w Py, dPy/dtau = -w Px.
    EXPECT_NEAR(y.p[0], p0[0], 1e-12);
    EXPECT_NEAR(y.p[1], std::cos(w * tau) * p0[1] + std::sin(w * tau) * p0[2], 1e-11);
    EXPECT_NEAR(y.p[2], -std::sin(w * tau) * p0[1] + std::cos(w * tau) * p0[2], 1e-11);
    EXPECT_NEAR(y.integral[0], tau * p0[0], 1e-12 * (1 + std::fabs(tau)));
  }
}

// ---- s-based ----

// A proton on axis in By bends toward -x on a circle of radius P / (kc B).
TEST(PushInBfield, DipoleArcAndSpinTune)
{
  const double Pc = 1000.0, By = 1.5, ds = 500.0;
  const double R = Pc / (kc * By), theta = std::asin(ds / R);
  Particle p = particle_s(VRL::protonmass, 1, Pc);
  p.anomalous_magnetic_moment = VRL::proton_anomalous_magnetic_moment;
  p.Sz = 1.0;
  const double beta = p.get_beta(), gamma = p.get_gamma();
  push_in_Bfield(p, V3(0, By, 0), ds);
  EXPECT_NEAR(p.x, -R * (1 - std::cos(theta)), 1e-6);
  EXPECT_NEAR(p.xp, -1000.0 * std::tan(theta), 1e-6);
  EXPECT_NEAR(p.y, 0, 1e-12);
  EXPECT_NEAR(p.t, R * theta / beta, 1e-5);
  EXPECT_NEAR(p.Pc, Pc, 1e-10);
  EXPECT_NEAR(1e6 - p.lifetime, R * theta / (beta * gamma), 1e-5);
  // Spin angle in the z-x plane: (1 + a gamma) times the bending angle.
  EXPECT_NEAR(std::atan2(p.Sx, p.Sz), -(1 + p.anomalous_magnetic_moment * gamma) * theta, 1e-8);
}

// In a solenoid the longitudinal velocity is constant: one sub-step, a circle
// in x, y of radius P_perp / (kc Q Bz) at the angle omega ds / beta_z.
TEST(PushInBfield, SolenoidHelix)
{
  const double Pc = 50.0, xp = 200.0, Bz = 0.8, ds = 700.0;
  Particle p = particle_s(VRL::electronmass, -1, Pc, xp, 0);
  const double k = Pc / std::hypot(xp, 1000.0), P_perp = k * xp, Pz = k * 1000.0;
  const double E = std::hypot(VRL::electronmass, Pc), beta_z = Pz / E;
  const double omega = kc * Bz / E, R = P_perp / (kc * Bz), phase = omega * ds / beta_z;
  push_in_Bfield(p, V3(0, 0, Bz), ds);
  // Q < 0 moving along +x in +Bz is bent toward +y: centre at (0, R).
  EXPECT_NEAR(p.x, R * std::sin(phase), 1e-9);
  EXPECT_NEAR(p.y, R * (1 - std::cos(phase)), 1e-9);
  EXPECT_NEAR(p.xp, 1000.0 * P_perp * std::cos(phase) / Pz, 1e-9);
  EXPECT_NEAR(p.yp, 1000.0 * P_perp * std::sin(phase) / Pz, 1e-9);
  EXPECT_NEAR(p.t, ds / beta_z, 1e-9);
}

// Accelerated, and decelerated close to standing still, but reaching ds.
TEST(PushInEfield, LongitudinalFieldGainsQEds)
{
  struct Case {
    double Ez, ds;
  };
  for (const Case &c : {Case{-2e7, 150.0}, Case{1e8, 5.0}}) {
    Particle p = particle_s(VRL::electronmass, -1, 1.0);
    const double E0 = p.get_total_energy();
    const double f = -c.Ez / 1e9;
    push_in_Efield(p, V3(0, 0, c.Ez), c.ds);
    EXPECT_EQ(p.xp, 0.0);
    EXPECT_EQ(p.yp, 0.0);
    // The sub-steps stop within ds 2^-20 of the plane.
    EXPECT_NEAR(p.get_total_energy() - E0, f * c.ds, std::fabs(f * c.ds) * 0x1p-20);
    // Time of flight of hyperbolic motion: (P1 - P0) / f.
    EXPECT_NEAR(p.t, (p.Pc - 1.0) / f, 1e-9);
  }
}

TEST(PushInStaticField, NeutralOrFieldFreeDriftAndZeroStep)
{
  for (double Q : {0.0, 1.0}) {
    Particle p = particle_s(VRL::protonmass, Q, 800.0, 3.0, -4.0);
    p.x = 1;
    const double beta = p.get_beta(), gamma = p.get_gamma();
    const V3 E = Q == 0 ? V3(1e8, 0, 0) : V3(), B = Q == 0 ? V3(0, 2, 0) : V3();
    push_in_static_field(p, E, B, 2000.0);
    const double L = 2.0 * std::sqrt(1000.0 * 1000.0 + 25.0);
    EXPECT_NEAR(p.x, 1 + 6.0, 1e-12);
    EXPECT_NEAR(p.y, -8.0, 1e-12);
    EXPECT_NEAR(p.t, L / beta, 1e-9);
    EXPECT_NEAR(1e6 - p.lifetime, L / (beta * gamma), 1e-9);
    EXPECT_EQ(p.xp, 3.0);
  }
  const Particle p0 = particle_s(VRL::protonmass, 1, 800.0, 3.0, -4.0);
  for (const V3 &E : {V3(), V3(1e7, 0, 0)}) {
    Particle p = p0;
    push_in_static_field(p, E, V3(0, 1, 0), 0.0);
    EXPECT_EQ(std::memcmp(&p, &p0, sizeof p), 0);
  }
}

// ds < 0 runs the particle back along the axis: forward then back is the
// start, within what the sub-step stopping rule (ds 2^-20) leaves.
TEST(PushInStaticField, BackwardStepUndoesTheForwardStep)
{
  struct Case {
    V3 E, B;
  };
  for (const Case &c : {Case{{}, {0.1, 0.9, 0.2}}, Case{{2e6, -1e6, 3e7}, {}}, Case{{1e6, 0, 5e6}, {0.3, 0.5, 0.4}}}) {
    Particle p0 = particle_s(VRL::protonmass, 1, 500.0, 20.0, -10.0);
    p0.x = 1.0;
    p0.t = 7.0;
    Particle p = p0;
    push_in_static_field(p, c.E, c.B, 300.0);
    EXPECT_GT(p.t, p0.t);
    push_in_static_field(p, c.E, c.B, -300.0);
    const double tol = 300.0 * 0x1p-20;
    EXPECT_NEAR(p.x, p0.x, tol);
    EXPECT_NEAR(p.y, p0.y, tol);
    EXPECT_NEAR(p.xp, p0.xp, tol);
    EXPECT_NEAR(p.yp, p0.yp, tol);
    EXPECT_NEAR(p.t, p0.t, 3 * tol);
    EXPECT_NEAR(p.Pc, p0.Pc, tol);
  }
}

// A particle that the field turns back before it covers ds is lost (NaN
// coordinates) instead of being pushed forever.
TEST(PushInStaticField, ParticleThatTurnsBackIsMarkedLost)
{
  struct Case {
    double Q, mass, Pc;
    V3 E, B;
  };
  for (const Case &c : {Case{1, VRL::protonmass, 100.0, {}, {0, 2.0, 0}},             // radius 167 mm < ds
                        Case{-1, VRL::electronmass, 1.0, {0, 0, 1e8}, {}},             // stopped within 10 mm
                        Case{1, VRL::protonmass, 100.0, {1e5, 0, 0}, {0, 2.0, 0}}}) {  // both fields
    Particle p = particle_s(c.mass, c.Q, c.Pc);
    push_in_static_field(p, c.E, c.B, 500.0);
    EXPECT_TRUE(std::isnan(p.x) && std::isnan(p.xp) && std::isnan(p.y) && std::isnan(p.yp) && std::isnan(p.t));
    EXPECT_EQ(p.Pc, c.Pc);
  }
}

}  // namespace
