#include "vireloc/elements/Undulator.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "field_derivatives.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"

namespace {

constexpr double e_over_mec = 586.6792055068462;  // 1/(T m)
constexpr double electron_mass = 0.51099895;      // MeV/c^2

}  // namespace

TEST(Undulator, PeakFieldOnTheAxisAndItsPhaseAlongIt)
{
  const Undulator u(0.02, 1.0, 10);
  const double ku = 2.0 * std::numbers::pi / 0.02;
  EXPECT_DOUBLE_EQ(u.get_B(), ku / e_over_mec);
  EXPECT_DOUBLE_EQ(u.get_length(), 0.2);
  EXPECT_EQ(u.get_nsteps(), 100);
  EXPECT_EQ(Undulator(0.02, 1.0, 2.5).get_nsteps(), 25);

  auto [E, B] = u.get_field(0, 0, 0, 0);
  EXPECT_DOUBLE_EQ(B[1], u.get_B());
  EXPECT_EQ(B[0], 0.0);
  EXPECT_EQ(B[2], 0.0);
  EXPECT_EQ(E[0] + E[1] + E[2], 0.0);
  B = u.get_field(0, 0, 5.0, 0).second;  // a quarter period
  EXPECT_NEAR(B[1], 0.0, 1e-15);
  EXPECT_EQ(B[2], 0.0);
  B = u.get_field(0, 0, 10.0, 0).second;  // half a period
  EXPECT_NEAR(B[1], -u.get_B(), 1e-14);
  // Off the midplane Bz appears; without kx2 there is no Bx anywhere.
  B = u.get_field(3.0, 2.0, 5.0, 0).second;
  EXPECT_EQ(B[0], 0.0);
  EXPECT_NEAR(B[2], -u.get_B() * std::sinh(ku * 0.002), 1e-12);
  // Nothing outside the element, nor beyond its half width.
  for (double z : {-1e-9, 200.0 + 1e-9})
    EXPECT_EQ(u.get_field(0, 0, z, 0).second[1], 0.0);
  Undulator narrow(0.02, 1.0, 10);
  narrow.set_width(0.01);
  EXPECT_EQ(narrow.get_field(5.1, 0, 0, 0).second[1], 0.0);
  EXPECT_NE(narrow.get_field(4.9, 0, 0, 0).second[1], 0.0);
}

// The field is -grad of a harmonic potential: no divergence and no curl for
// every kind of transverse profile, the degenerate kx^2 = ku^2 included.
TEST(Undulator, FieldIsFreeOfDivergenceAndCurlForEveryRollOff)
{
  const double lambda = 0.03, ku = 2.0 * std::numbers::pi / lambda;
  struct Case {
    const char *name;
    double kx2;
  };
  const Case cases[] = {{"flat", 0.0},
                        {"hyperbolic", 0.3 * ku * ku},
                        {"trigonometric across", -0.5 * ku * ku},
                        {"trigonometric vertically", 1.7 * ku * ku},
                        {"degenerate", ku * ku}};
  for (const Case &c : cases) {
    const Undulator u(lambda, 2.0, 5, c.kx2);
    for (const auto &pt : {std::array<double, 3>{1.0, 2.0, 3.0}, {-4.0, 3.0, 17.0}, {6.0, -5.0, 41.0}}) {
      const FieldDerivatives d = magnetic_derivatives(u, pt[0], pt[1], pt[2], 1e-3);
      const double scale = u.get_B() * ku / 1000.0;  // T/mm
      EXPECT_LT(std::fabs(d.divergence), 1e-6 * scale) << c.name;
      for (double w : d.curl)
        EXPECT_LT(std::fabs(w), 1e-6 * scale) << c.name;
    }
  }
  // The roll-off: cosh across for kx2 > 0, cos across for kx2 < 0.
  const double kx = 0.5 * ku;
  const Undulator up(lambda, 2.0, 5, kx * kx), down(lambda, 2.0, 5, -kx * kx);
  const double B0 = up.get_B();
  EXPECT_NEAR(up.get_field(4.0, 0, 0, 0).second[1], B0 * std::cosh(kx * 0.004), 1e-12);
  EXPECT_NEAR(down.get_field(4.0, 0, 0, 0).second[1], B0 * std::cos(kx * 0.004), 1e-12);
}

// An electron entering on the axis at a field maximum By > 0 swings between
// 0 and +2 K / (beta gamma ku) (its wiggle amplitude is K / (beta gamma ku)).
TEST(Undulator, ElectronWigglesWithTheAmplitudeOfItsUndulatorParameter)
{
  const double lambda = 0.02, K = 1.5, ku = 2.0 * std::numbers::pi / lambda;
  const double Pc = 50.0, beta_gamma = Pc / electron_mass;
  double lo = 0.0, hi = 0.0;
  for (int m = 1; m <= 40; ++m) {
    Undulator u(lambda, K, m / 20.0);  // the exits sample two periods
    u.set_odeint_algorithm("rk4");
    u.set_nsteps(50 * m);
    Bunch6d b;
    Particle p;
    p.mass = electron_mass;
    p.Q = -1;
    p.N = 1;
    p.Pc = Pc;
    b.particles.push_back(p);
    Beam beam(b);
    u.track_beam(beam, false);
    const Particle &q = beam[0].particles[0];
    EXPECT_NEAR(q.Pc, Pc, 1e-9 * Pc);
    lo = std::min(lo, q.x);
    hi = std::max(hi, q.x);
  }
  const double expected = 2.0 * K / (beta_gamma * ku) * 1000.0;  // mm
  EXPECT_NEAR(hi - lo, expected, 2e-3 * expected);
  EXPECT_NEAR(lo, 0.0, 1e-3 * expected);
}
