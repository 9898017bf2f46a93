/*
 * Tracks single particles through field elements with each integrator and compares the end state
 * with closed forms: a straight line, the helix in Bz, the arc in By, the spin turn and the
 * hard-edge kicks of a solenoid. Later tests cover losses, integration failures and bitwise
 * agreement of rk2 with GSL. track_one carries a particle through an element, deviation measures
 * the error of one integrator, and check_all_algorithms runs it over a list. Positions are in mm,
 * slopes in mrad, momenta in MeV/c, times in mm/c and element lengths in m, which explains the
 * factors of 1000 and 1e6.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "../test_support.hh"
#include "element_test_support.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/numtools/odeiv2_steps.hh"

namespace {

const char *const algorithms[] = {"analytic", "leapfrog", "rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams",
                                  "implicit_midpoint", "yoshida4"};

// A field element given by a function; length L.
class FunctionField : public GenericField {
public:
  // Takes x, y, z and t and returns E, then B. Being a member, it travels with the copies that
  // clone() makes.
  std::function<std::pair<StaticVector<3>, StaticVector<3>>(double, double, double, double)> f;
  bool fail = false;
  explicit FunctionField(double L) : GenericField(L)
  {
    f = [](double, double, double, double) {
      return std::make_pair(StaticVector<3>(0.0, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0));
    };
  }
  FunctionField(const FunctionField &) = default;
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override
  {
    // A field reports trouble by raising this flag while it is evaluated; the tracking step turns
    // it into the exception.
    if (fail)
      integration_error = true;
    return f(x, y, z, t);
  }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

Particle make_particle(double mass, double Q, double Pc)
{
  Particle p;
  p.mass = mass;
  p.Q = Q;
  p.N = 1;
  p.Pc = Pc;
  return p;
}

// p is copied into a beam of one, so the caller's particle stays as it was, and the state comes
// back whether or not the particle was lost.
Particle track_one(Element &e, const Particle &p, bool back = false)
{
  Bunch6d b;
  b.particles.push_back(p);
  Beam beam(b);
  e.track_beam(beam, back);
  return beam[0].particles[0];
}

}  // namespace

TEST(GenericField, DriftIsAStraightLineWithTheExactTimeOfFlight)
{
  Particle p = make_particle(0.51099895, -1, 3.0);
  p.x = 1.5;
  p.xp = 20.0;
  p.y = -0.5;
  p.yp = -7.5;
  p.t = 2.0;
  p.lifetime = 1e6;
  p.anomalous_magnetic_moment = 0.00116;
  p.Sx = 0.6;
  p.Sz = 0.8;
  const double L = 2.5;
  // K is the length of the vector (xp, yp, 1000), so L K is the path in mm, here 2.5 x 1000.228 =
  // 2500.57, and E / Pc is one over beta.
  const double K = std::sqrt(1e6 + 20.0 * 20.0 + 7.5 * 7.5);
  const double E = std::hypot(p.mass, p.Pc);
  const double dt = L * K * E / p.Pc;
  for (const char *algorithm : algorithms)
    for (int n : {1, 3, 10}) {
      Drift drift(L);
      FunctionField zero(L);
      for (GenericField *e : {static_cast<GenericField *>(&drift), static_cast<GenericField *>(&zero)}) {
        e->set_odeint_algorithm(algorithm);
        e->set_nsteps(n);
        const Particle q = track_one(*e, p);
        const std::string what = std::string(algorithm) + " n=" + std::to_string(n);
        EXPECT_NEAR(q.x, 1.5 + 20.0 * L, 1e-12) << what;
        EXPECT_NEAR(q.y, -0.5 - 7.5 * L, 1e-12) << what;
        EXPECT_NEAR(q.xp, 20.0, 1e-12) << what;
        EXPECT_NEAR(q.yp, -7.5, 1e-12) << what;
        EXPECT_NEAR(q.t, 2.0 + dt, 1e-9) << what;
        // yoshida4 leaves the components after the momenta alone.
        if (std::string(algorithm) != "yoshida4") {
          // The lifetime shrinks by the particle's own time, dt divided by gamma = E / mass.
          EXPECT_NEAR(q.lifetime, 1e6 - p.mass * dt / E, 1e-8) << what;
        }
        // Equality, not closeness: without an electric field Pc has to be carried through, since
        // rebuilding it from the momentum components could round it.
        EXPECT_EQ(q.Pc, p.Pc) << what;
        EXPECT_EQ(q.Sx, p.Sx) << what;
        EXPECT_EQ(q.Sz, p.Sz) << what;
        EXPECT_TRUE(std::isnan(q.S_lost));
        const Particle r = track_one(*e, q, true);
        EXPECT_NEAR(r.x, p.x, 1e-12) << what;
        EXPECT_NEAR(r.xp, p.xp, 1e-12) << what;
        EXPECT_NEAR(r.t, p.t, 1e-9) << what;
        EXPECT_EQ(r.Pc, p.Pc);
      }
    }
}

TEST(GenericField, LeapfrogInAZeroFieldKeepsPcBitForBit)
{
  FunctionField zero(1.0);
  zero.set_odeint_algorithm("leapfrog");
  zero.set_nsteps(4);
  Particle p = make_particle(938.272, 1, 1234.5678);
  p.xp = 3;
  const Particle q = track_one(zero, p);
  EXPECT_EQ(q.Pc, p.Pc);
  EXPECT_NEAR(q.x, 3.0, 1e-13);
  const double K = std::sqrt(1e6 + 9);
  const double beta_z = (p.Pc / std::hypot(p.mass, p.Pc)) * 1000.0 / K;
  EXPECT_NEAR(q.t, 1000.0 / beta_z, 1e-10);
}

namespace {

struct Expected {
  double x, xp, y, yp, t;
};

// Error of the state after tracking through f with the given algorithm and steps.
double deviation(ConstantField f, const char *algorithm, int n, const Particle &p, const Expected &e, Particle *out = nullptr)
{
  f.set_odeint_algorithm(algorithm);
  f.set_odeint_epsabs(1e-12);
  f.set_odeint_epsrel(1e-12);
  f.set_nsteps(n);
  const Particle q = track_one(f, p);
  if (out)
    *out = q;
  return std::max({std::fabs(q.x - e.x), std::fabs(q.xp - e.xp), std::fabs(q.y - e.y), std::fabs(q.yp - e.yp),
                   std::fabs(q.t - e.t)});
}

// Every algorithm against a closed form. The two splitting schemes are
// checked by their order: their magnetic kicks are exact rotations. In a purely magnetic field every integrator keeps Pc.
// The exact pushes land on each step's end plane to 2^-20 of the step
// (analytic_tol), which is exact only where z moves uniformly (a uniform Bz).
void check_all_algorithms(const ConstantField &f, const Particle &p, const Expected &e, double analytic_tol)
{
  struct Case {
    const char *algorithm;
    int n;
    double tol;
  };
  // The analytic push is tried with one step and with seven: its accuracy must not depend on the
  // number of steps.
  const Case cases[] = {{"analytic", 1, analytic_tol},  {"analytic", 7, analytic_tol},     {"rk2", 20, 1e-6},
                        {"rk4", 20, 1e-6},      {"rkf45", 20, 1e-6},       {"rkck", 20, 1e-6},
                        {"rk8pd", 20, 1e-6},    {"msadams", 20, 1e-6},     {"implicit_midpoint", 2000, 1e-3}};
  for (const auto &c : cases) {
    Particle q;
    EXPECT_LT(deviation(f, c.algorithm, c.n, p, e, &q), c.tol) << c.algorithm << " n=" << c.n;
    if (std::string(c.algorithm) == "analytic")
      EXPECT_NEAR(q.Pc, p.Pc, 1e-12);
    else
      EXPECT_EQ(q.Pc, p.Pc) << c.algorithm;
  }
  Particle q;
  // Halving the step divides the error of a second-order scheme by 2^2 = 4 and, below, that of a
  // fourth-order one by 2^4 = 16. The step counts must leave the errors well above rounding, or
  // the ratios mean nothing.
  const double e1 = deviation(f, "leapfrog", 1000, p, e), e2 = deviation(f, "leapfrog", 2000, p, e, &q);
  EXPECT_NEAR(e1 / e2, 4.0, 0.2);
  EXPECT_EQ(q.Pc, p.Pc);
  const double f1 = deviation(f, "yoshida4", 50, p, e), f2 = deviation(f, "yoshida4", 100, p, e, &q);
  EXPECT_NEAR(f1 / f2, 16.0, 1.6);
  EXPECT_EQ(q.Pc, p.Pc);
}

}  // namespace

TEST(GenericField, UniformBzGivesTheHelix)
{
  const double L = 0.8, Bz = 1.5;
  Particle p = make_particle(0.51099895, -1, 50.0);
  p.x = 2;
  p.y = -1;
  p.xp = 30;
  p.yp = 10;
  const StaticVector<3> P0 = p.get_Px_Py_Pz();
  const double Pz = P0[2];
  // Angle turned per metre along z; 1e6 takes MeV to eV. Here it is about -9.0 per metre, so th is
  // about -7.2 rad, more than a full turn.
  const double omega = p.Q * VRL::clight * Bz / (Pz * 1e6);  // 1/m
  const double th = omega * L;
  const double Px = P0[0] * std::cos(th) + P0[1] * std::sin(th);
  const double Py = P0[1] * std::cos(th) - P0[0] * std::sin(th);
  Expected e;
  e.x = p.x + 1000.0 / (Pz * omega) * (P0[0] * std::sin(th) + P0[1] * (1 - std::cos(th)));
  e.y = p.y + 1000.0 / (Pz * omega) * (P0[1] * std::sin(th) - P0[0] * (1 - std::cos(th)));
  e.xp = 1000.0 * Px / Pz;
  e.yp = 1000.0 * Py / Pz;
  e.t = 1000.0 * L * std::hypot(p.mass, p.Pc) / Pz;
  ConstantField f(L);
  f.set_static_Bfield(0, 0, Bz);
  check_all_algorithms(f, p, e, 1e-9);
}

TEST(GenericField, UniformByGivesTheArcUpToTheExitPlane)
{
  const double L = 0.5, By = 2.0;
  Particle p = make_particle(938.272, 1, 700.0);
  p.x = 1;
  p.xp = 50;
  const double kappa = p.Q * VRL::clight * By / (1e6 * p.Pc);  // 1/m
  const double phi0 = std::atan(p.xp / 1000.0);
  // Along the arc sin(phi) falls by kappa per metre of z: kappa is about 0.857, so phi goes from
  // 0.050 to about -0.388 rad. The asin holds while the particle still moves forward, that is for
  // |phi| below pi / 2.
  const double phi = std::asin(std::sin(phi0) - kappa * L);
  const double E = std::hypot(p.mass, p.Pc);
  Expected e;
  e.x = p.x + 1000.0 * (std::cos(phi) - std::cos(phi0)) / kappa;
  e.xp = 1000.0 * std::tan(phi);
  e.y = 0.0;
  e.yp = 0.0;
  e.t = 1000.0 * ((phi0 - phi) / kappa) * E / p.Pc;
  ConstantField f(L);
  f.set_static_Bfield(0, By, 0);
  // The longest step is the whole element, 500 mm, so the allowance is 500 / 2^20, about 4.8e-4.
  check_all_algorithms(f, p, e, 500.0 * 0x1p-20);
}

TEST(GenericField, ThomasBMTTurnsTheSpinByOnePlusAGammaTimesTheBendingAngle)
{
  const double L = 0.5, By = 2.0;
  Particle p = make_particle(938.272, 1, 700.0);
  p.xp = 50;
  p.anomalous_magnetic_moment = 1.792847;
  const StaticVector<3> P0 = p.get_Px_Py_Pz();
  // The spin starts along the momentum, at the angle phi0 in the x-z plane, and with length 1.
  p.Sx = P0[0] / p.Pc;
  p.Sz = P0[2] / p.Pc;
  const double kappa = p.Q * VRL::clight * By / (1e6 * p.Pc);
  const double phi0 = std::atan(p.xp / 1000.0);
  const double phi = std::asin(std::sin(phi0) - kappa * L);
  const double gamma = std::hypot(p.mass, p.Pc) / p.mass;
  // gamma is about 1.248, so the spin turns 3.24 times as far as the momentum and ends near -1.37
  // rad. That is inside (-pi, pi), so atan2 can be compared without unwrapping.
  const double spin_angle = phi0 + (1 + p.anomalous_magnetic_moment * gamma) * (phi - phi0);
  for (const char *algorithm : {"analytic", "rk4", "rk8pd", "rkf45"}) {
    ConstantField f(L);
    f.set_static_Bfield(0, By, 0);
    f.set_odeint_algorithm(algorithm);
    f.set_odeint_epsabs(1e-12);
    f.set_nsteps(20);
    const Particle q = track_one(f, p);
    const double tol = std::string(algorithm) == "analytic" ? 1e-6 : 1e-8;
    EXPECT_NEAR(std::atan2(q.Sx, q.Sz), spin_angle, tol) << algorithm;
    EXPECT_NEAR(std::hypot(q.Sx, q.Sz), 1.0, 1e-8) << algorithm;
    EXPECT_NEAR(q.Sy, 0.0, 1e-12) << algorithm;
  }
}

TEST(GenericField, WithoutAMomentTheSpinStaysUnchanged)
{
  Particle p = make_particle(0.511, -1, 10.0);
  // A spin of length 0.5 also shows that nothing normalises it; the comparisons below are exact.
  p.Sx = 0.3;
  p.Sy = 0.4;
  p.xp = 5;
  for (const char *algorithm : algorithms) {
    ConstantField f(0.3);
    f.set_static_Bfield(0.1, 0.2, 0.3);
    f.set_static_Efield(1e5, 0, 2e5);
    f.set_odeint_algorithm(algorithm);
    f.set_nsteps(5);
    const Particle q = track_one(f, p);
    EXPECT_EQ(q.Sx, 0.3) << algorithm;
    EXPECT_EQ(q.Sy, 0.4) << algorithm;
    EXPECT_EQ(q.Sz, 0.0) << algorithm;
  }
}

namespace {

// The hard-edge kick of a solenoid face: dp = -/+ (Q c Bz / 2) (-y, x) at
// the entrance / exit, applied to the slopes at fixed Pc.
void hard_edge_kick(Particle &p, double Bz, bool entrance)
{
  const double Pz = 1000.0 * p.Pc / std::sqrt(1e6 + p.xp * p.xp + p.yp * p.yp);
  // For 20 MeV/c, 0.5 T and charge -1 this is about -3.75 at the entrance and +3.75 at the exit.
  const double k = (entrance ? 1.0 : -1.0) * p.Q * VRL::clight * Bz * 0.5 * 1e-6 / Pz;  // mrad per mm
  const double x = p.x, y = p.y;
  p.xp += k * y;
  p.yp -= k * x;
}

// The closed-form helix of a uniform Bz over L (see UniformBzGivesTheHelix).
void helix(Particle &p, double Bz, double L)
{
  // The starting momentum is read once, before the slopes it is made from are overwritten.
  const StaticVector<3> P0 = p.get_Px_Py_Pz();
  const double Pz = P0[2];
  const double omega = p.Q * VRL::clight * Bz / (Pz * 1e6);
  const double th = omega * L;
  p.x += 1000.0 / (Pz * omega) * (P0[0] * std::sin(th) + P0[1] * (1 - std::cos(th)));
  p.y += 1000.0 / (Pz * omega) * (P0[1] * std::sin(th) - P0[0] * (1 - std::cos(th)));
  p.xp = 1000.0 * (P0[0] * std::cos(th) + P0[1] * std::sin(th)) / Pz;
  p.yp = 1000.0 * (P0[1] * std::cos(th) - P0[0] * std::sin(th)) / Pz;
  p.t += 1000.0 * L * std::hypot(p.mass, p.Pc) / Pz;
}

}  // namespace

TEST(GenericField, EndFieldsOfAUniformSolenoidGiveTheHardEdgeKicks)
{
  const double L = 0.4, Bz = 0.5;
  ConstantField f(L);
  f.set_static_Bfield(0, 0, Bz);
  f.enable_end_fields();
  Particle p = make_particle(0.51099895, -1, 20.0);
  p.x = 1.0;
  p.y = 0.5;
  p.xp = 2.0;
  Particle expected = p;
  hard_edge_kick(expected, Bz, true);
  {
    Bunch6d b;
    b.particles.push_back(p);
    f.apply_end_field_kick(b, true, 1.0);
    EXPECT_NEAR(b.particles[0].xp, expected.xp, 1e-12);
    EXPECT_NEAR(b.particles[0].yp, expected.yp, 1e-12);
    EXPECT_EQ(b.particles[0].Pc, p.Pc);
  }
  // Order matters: the exit kick depends on the x and y that the helix leaves behind.
  helix(expected, Bz, L);
  hard_edge_kick(expected, Bz, false);
  for (const char *algorithm : {"analytic", "rk8pd"}) {
    f.set_odeint_algorithm(algorithm);
    f.set_odeint_epsabs(1e-12);
    f.set_nsteps(10);
    const Particle q = track_one(f, p);
    EXPECT_NEAR(q.x, expected.x, 1e-9) << algorithm;
    EXPECT_NEAR(q.y, expected.y, 1e-9) << algorithm;
    EXPECT_NEAR(q.xp, expected.xp, 1e-9) << algorithm;
    EXPECT_NEAR(q.yp, expected.yp, 1e-9) << algorithm;
    EXPECT_NEAR(q.t, expected.t, 1e-9) << algorithm;
    // Backward the particle passes the exit face first, and both kicks have to be reversed for it
    // to return to p.
    const Particle r = track_one(f, q, true);
    EXPECT_NEAR(r.x, p.x, 1e-9) << algorithm;
    EXPECT_NEAR(r.y, p.y, 1e-9) << algorithm;
    EXPECT_NEAR(r.xp, p.xp, 1e-9) << algorithm;
    EXPECT_NEAR(r.yp, p.yp, 1e-9) << algorithm;
    EXPECT_NEAR(r.t, p.t, 1e-9) << algorithm;
  }
  // Busch: a particle entering parallel leaves without angular momentum.
  Particle parallel = p;
  parallel.xp = 0;
  f.set_odeint_algorithm("analytic");
  const Particle q = track_one(f, parallel);
  // Divided by the starting radius and the final slope, so the tolerance does not depend on the
  // size of the orbit.
  EXPECT_NEAR((q.x * q.yp - q.y * q.xp) / (std::hypot(p.x, p.y) * std::hypot(q.xp, q.yp)), 0.0, 1e-4);

  // The inverse kick undoes the forward one to rounding.
  Bunch6d b;
  b.particles.push_back(p);
  f.apply_end_field_kick(b, false, 1.0);
  // The last argument scales the kick; -1 reverses it. The second kick sees the same x and y, as a
  // kick changes slopes and not positions.
  f.apply_end_field_kick(b, false, -1.0);
  EXPECT_NEAR(b.particles[0].xp, p.xp, 1e-15);
  EXPECT_NEAR(b.particles[0].yp, p.yp, 1e-15);

  // No longitudinal field at the ends: nothing is kicked.
  ConstantField g(L);
  g.set_static_Bfield(0.2, 0, 0);
  const double xp_before = b.particles[0].xp;
  g.apply_end_field_kick(b, true, 1.0);
  EXPECT_EQ(b.particles[0].xp, xp_before);
}

TEST(GenericField, ParticlesThatTurnBackOrLeaveTheApertureAreLostWithoutAnError)
{
  for (const char *algorithm : algorithms) {
    ConstantField f(1.0);
    // With Q = 1, set below, the force points against the motion. The kinetic energy of about 4.5
    // MeV is used up after about 0.23 m, well inside the element.
    f.set_static_Efield(0, 0, -20e6);  // 20 MV/m against a 5 MeV/c electron
    f.set_odeint_algorithm(algorithm);
    f.set_nsteps(50);
    Particle p = make_particle(0.51099895, -1, 5.0);
    p.Q = 1;
    std::string err = captured_stderr([&] {
      const Particle q = track_one(f, p);
      EXPECT_GT(q.S_lost, 0.0) << algorithm;
      EXPECT_LT(q.S_lost, 1.0) << algorithm;
    });
    EXPECT_EQ(err, "") << algorithm;

    ConstantField g(1.0);
    g.set_odeint_algorithm(algorithm);
    // 1e-9 T bends the path by far too little to matter, so the straight-line estimate 1 mm / 4
    // mrad = 0.25 m holds.
    g.set_static_Bfield(1e-9, 0, 0);
    g.set_aperture(0.001);
    g.set_nsteps(10);
    Particle r = make_particle(0.51099895, -1, 5.0);
    r.xp = 4;  // leaves the 1 mm circle at 0.25 m
    const Particle q = track_one(g, r);
    // With ten steps over 1 m the crossing lies in the step from 0.2 to 0.3 m; each scheme may
    // place the loss within it.
    EXPECT_GE(q.S_lost, 0.2) << algorithm;
    EXPECT_LE(q.S_lost, 0.3) << algorithm;
  }
}

TEST(GenericField, AnIntegrationFailureIsReportedOnceAndStopsTracking)
{
  FunctionField f(1.0);
  f.fail = true;
  f.set_odeint_algorithm("rk4");
  Beam beam(electron_bunch(10));
  EXPECT_EQ(track_expecting_exception(f, beam),
            std::make_pair(1, std::string("error: an error occurred integrating the equations of motion, consider "
                                          "increasing 'nsteps'\n")));
}

// A field far too strong for the tolerances makes the adaptive steps shrink
// without end: every integrator stops at its bound, reports it, and leaves
// the particle where it got to (finite, short of the exit, not lost).
TEST(GenericField, AdaptiveIntegrationsEndAtTheirBounds)
{
  for (const char *algorithm : {"rk2", "rkf45"}) {
    SCOPED_TRACE(algorithm);
    FunctionField f(0.01);
    f.f = [](double, double, double, double) {
      return std::make_pair(StaticVector<3>(1e15, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0));
    };
    f.set_odeint_algorithm(algorithm);
    Beam beam(electron_bunch(1));
    const auto [value, err] = track_expecting_exception(f, beam);
    EXPECT_EQ(value, int(VRL::EXCEPTION_TRACKING));
    EXPECT_TRUE(err.find("more adaptive steps than allowed") != std::string::npos ||
                err.find("adaptive step fell below") != std::string::npos)
        << err;
    for (const Particle &p : beam[0].particles) {
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.t) && std::isfinite(p.Pc));
      EXPECT_TRUE(std::isnan(p.S_lost));
    }
  }
}

TEST(GenericField, TheBlockIntegrationEndsAtTheSameBoundsWithTheSameBits)
{
  FunctionField f(0.01);
  f.f = [](double, double, double, double) {
    return std::make_pair(StaticVector<3>(1e15, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0));
  };
  Beam beam(electron_bunch(1));
  Bunch6d side = beam[0];
  track_expecting_exception(f, beam);
  // The block calls belong together: begin_blocks, then the steps, then end_blocks, where the
  // failure comes out as the exception. f keeps its default algorithm, whose result has to match
  // step_block_rk2 to the bit.
  f.begin_blocks(1);
  f.step_block_rk2(side.particles.data(), side.size(), 0, 1, 1);
  const std::string err = captured_stderr([&] { EXPECT_THROW(f.end_blocks(true), VRL::EXCEPTION); });
  EXPECT_NE(err.find("an error occurred integrating the equations of motion"), std::string::npos) << err;
  // Bytes are compared because S_lost can be NaN here, and NaN is unequal to itself.
  for (size_t i = 0; i < side.size(); ++i)
    EXPECT_EQ(0, std::memcmp(&side.particles[i], &beam[0].particles[i], sizeof(Particle))) << i;
}

// Once a particle has failed the element's step, the particles after it do
// not spend their own budgets: on one thread they stay where they were.
TEST(GenericField, TheFirstFailureEndsTheStepOfTheOtherParticles)
{
  const size_t threads = VRL::number_of_threads;
  // One thread fixes the order, so particle 0 is known to fail first; the setting is global and is
  // restored at the end.
  VRL::number_of_threads = 1;
  for (const char *algorithm : {"rk2", "rk4"}) {
    SCOPED_TRACE(algorithm);
    FunctionField f(0.01);
    f.set_odeint_algorithm(algorithm);
    f.f = [](double, double, double, double) {
      return std::make_pair(StaticVector<3>(1e15, 0.0, 0.0), StaticVector<3>(0.0, 0.0, 0.0));
    };
    const Bunch6d input = electron_bunch(4);
    Beam beam(input);
    EXPECT_EQ(track_expecting_exception(f, beam).first, int(VRL::EXCEPTION_TRACKING));
    EXPECT_NE(0, std::memcmp(&input.particles[0], &beam[0].particles[0], sizeof(Particle)));
    for (size_t i = 1; i < input.size(); ++i)
      EXPECT_EQ(0, std::memcmp(&input.particles[i], &beam[0].particles[i], sizeof(Particle))) << i;
  }
  VRL::number_of_threads = threads;
}

namespace {

// The rk2 road as GSL's driver gives it: my_odeiv2_step_rk2 under
// gsl_odeiv2_driver_alloc_y_new, applied to the element's right-hand side
// interval by interval, with the element's state convention.
Particle gsl_rk2_reference(const GenericField &e, Particle p, bool back)
{
  // GSL hands &par to rhs as a plain pointer at each evaluation, so par has to live as long as the
  // driver is used.
  GenericField::OdeParams par;
  par.field = &e;
  par.mass = p.mass;
  par.Q = p.Q;
  par.anomalous_moment = p.anomalous_magnetic_moment;
  gsl_odeiv2_system sys{&GenericField::rhs, nullptr, 10, &par};
  gsl_odeiv2_driver *d = gsl_odeiv2_driver_alloc_y_new(&sys, my_odeiv2_step_rk2, 1.0, e.get_odeint_epsabs(), e.get_odeint_epsrel());
  const int n = e.get_nsteps();
  const double L = e.get_length();
  // The end planes are given exactly and not through (L k) / n, which could miss L by a rounding.
  auto boundary = [&](int k) { return k == 0 ? 0.0 : k == n ? L : (L * k) / n; };
  const int from = back ? n : 0, to = back ? 0 : n, dir = back ? -1 : 1;
  // GSL requires the step to have the sign of the direction of travel, so the 1.0 given above is
  // replaced, by a negative one when going back.
  gsl_odeiv2_driver_reset_hstart(d, dir * L / n);
  gsl_odeiv2_driver_set_hmin(d, GenericField::smallest_step(L));
  const double K = std::sqrt(p.xp * p.xp + p.yp * p.yp + 1e6);
  // x, y, t, then the momentum components in MeV/c, then the change of lifetime starting from 0,
  // then the spin. K makes the three components add up in quadrature to Pc.
  double y[10] = {p.x, p.y, p.t, p.xp * p.Pc / K, p.yp * p.Pc / K, 1000.0 * p.Pc / K, 0.0, p.Sx, p.Sy, p.Sz};
  double s = boundary(from);
  int status = GSL_SUCCESS;
  for (int k = from + dir; status == GSL_SUCCESS; k += dir) {
    status = gsl_odeiv2_driver_apply(d, &s, boundary(k), y);
    // Written as a negated test so that a NaN momentum fails it too. A particle that no longer
    // moves forward ends the loop and is marked lost below.
    if (status == GSL_SUCCESS && !(y[5] > 0.0 && std::isfinite(y[5])))
      status = GSL_EBADFUNC;
    if (k == to)
      break;
  }
  gsl_odeiv2_driver_free(d);
  p.x = y[0];
  p.y = y[1];
  p.t = y[2];
  p.xp = 1000.0 * y[3] / y[5];
  p.yp = 1000.0 * y[4] / y[5];
  // Pc is rebuilt when the path met an electric field; otherwise its bits stay.
  if (!par.E_vanished)
    p.Pc = std::sqrt(y[3] * y[3] + y[4] * y[4] + y[5] * y[5]);
  p.lifetime += y[6];
  p.Sx = y[7];
  p.Sy = y[8];
  p.Sz = y[9];
  // A trial stage outside makes GSL halve the step: lost where no shorter
  // step stays inside (the right-hand side's status at one ulp, or below
  // the smallest step).
  if (status == GSL_EBADFUNC || status == GSL_EDOM || status == GSL_ENOPROG)
    p.S_lost = s;
  return p;
}

}  // namespace

// "rk2" integrates as GSL's driver of the same step does, bit for bit:
// magnetic and electric fields, spin, several intervals, both directions,
// particles lost at the aperture inside.
TEST(GenericField, Rk2GivesTheBitsOfTheGslDriver)
{
  FunctionField f(0.4);
  f.f = [](double x, double y, double z, double) {
    return std::make_pair(StaticVector<3>(1e5 * y, -2e5 * x, 3e6 * std::sin(z / 90.0)),
                          StaticVector<3>(0.02 * x * y, 0.3 + 0.01 * (x * x - y * y), 0.05 * std::cos(z / 60.0)));
  };
  f.set_aperture(0.004);
  for (const int nsteps : {1, 3, 8})
    for (const bool back : {false, true})
      for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(testing::Message() << "nsteps " << nsteps << " back " << back << " particle " << i);
        f.set_nsteps(nsteps);
        // Pc runs from 300 to 1080 MeV/c; the moduli 7, 5, 3 and 11 share no factor, so positions
        // and slopes come in different combinations.
        Particle p = make_particle(938.2720813, 1, 300.0 + 20.0 * i);
        p.x = 0.1 * (i % 7) - 0.3;
        p.y = 0.05 * (i % 5);
        p.xp = 2.0 * (i % 3) - 2.0 + 0.5 * (i % 11);
        p.yp = -1.0 + 0.1 * i;
        p.lifetime = 1e4;
        // Odd particles carry a spin and a moment, even ones run without.
        if (i % 2) {
          p.anomalous_magnetic_moment = 1.79284734;
          p.Sz = 1.0;
        }
        const Particle q = track_one(f, p, back), r = gsl_rk2_reference(f, p, back);
        if (std::isnan(r.S_lost)) {
          EXPECT_EQ(0, std::memcmp(&q, &r, sizeof q));
        } else {
          // The driver stops at the wall to its own resolution; the loss is
          // put where the path meets it, to a micrometre.
          EXPECT_NEAR(q.S_lost, r.S_lost, 1e-5);
          // Radius in mm, within a micrometre of the 4 mm wall. S_lost is in metres, so the 1e-5
          // above allows 10 micrometres between the two.
          EXPECT_NEAR(std::hypot(q.x, q.y), 4.0, 1e-3);
        }
      }
}
