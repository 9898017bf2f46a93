#include "vireloc/elements/Multipole.hh"

#include <gtest/gtest.h>

#include <cmath>

#include "../test_support.hh"
#include "magnet_test_support.hh"
#include "vireloc/elements/Corrector.hh"

namespace {

using cplx = std::complex<double>;

// A corrector deflects by the integrated field over the rigidity,
// dx' = -Q c By L / Pc and dy' = +Q c Bx L / Pc, thin or thick, for both
// charges; a positive vertical strength gives a negative vertical kick.
TEST(Corrector, KicksAreIntegratedFieldOverRigidity)
{
  const double sx = 2.0, sy = -3.0;  // T mm
  const double Pc = 800.0;
  for (double Q : {1.0, -1.0})
    for (double L : {0.0, 0.4}) {
      Corrector c(L, sx, sy);
      c.set_odeint_algorithm("rk8pd");
      c.set_odeint_epsabs(1e-12);
      const double ByL = -sx / 1000.0, BxL = -sy / 1000.0;  // T m
      const double Brho = Pc / (299.792458 * Q);              // T m, signed
      const Particle out = track_particle(c, reference_particle(Pc, 938.2720813, Q));
      EXPECT_NEAR(std::atan(out.xp / 1000.0), -ByL / Brho, 1e-9) << Q << " " << L;
      EXPECT_NEAR(std::atan(out.yp / 1000.0), BxL / Brho, 1e-9) << Q << " " << L;
      EXPECT_NEAR(out.Pc, Pc, 1e-9);
      EXPECT_GT(out.xp * Q, 0.0);  // sx > 0 deflects towards +x
    }
}

TEST(Corrector, StrengthAndKickViews)
{
  Corrector c(0.0, 1.0, 0.0);
  const Particle out = track_particle(c, reference_particle(1000.0));
  EXPECT_NEAR(out.xp, 0.299792458, 1e-6);
  EXPECT_NEAR(c.get_strength()[0], 1.0, 1e-15);
  c.vary_strength(0.5, 2.0);
  EXPECT_NEAR(c.get_strength()[0], 1.5, 1e-15);
  EXPECT_NEAR(c.get_strength()[1], 2.0, 1e-15);
  c.set_kick(500.0, 1.0, 2.0);
  EXPECT_NEAR(c.get_kick(500.0)[0], 1.0, 1e-15);
  EXPECT_NEAR(c.get_kick(500.0)[1], 2.0, 1e-15);
  const Particle k = track_particle(c, reference_particle(500.0));
  EXPECT_NEAR(k.xp, 1.0, 1e-6);
  EXPECT_NEAR(k.yp, -2.0, 1e-6);
  Corrector d(0.0, 500.0, 1.0, 2.0);
  EXPECT_NEAR(d.get_kick(500.0)[1], 2.0, 1e-15);
  // An emptied coefficient list is reported and changes nothing.
  c.set_strengths({});
  std::string err = captured_stderr([&] { c.vary_strength(1, 1); });
  EXPECT_NE(err.find("Corrector::vary_strength()"), std::string::npos);
  EXPECT_TRUE(c.get_strengths().empty());
}

// Unset normalised coefficients wait for autophasing; a NaN result of
// get_KnL never replaces the kept coefficients.
TEST(Multipole, AutophaseCompletesNormalisedCoefficients)
{
  const std::vector<cplx> KnL{cplx(0.0, 0.0), cplx(0.5, -0.25), cplx(2.0, 0.0)};
  Multipole m(0.5, std::nan(""), KnL);
  EXPECT_TRUE(m.needs_autophase());
  const auto nan_values = m.get_KnL(500.0);
  EXPECT_TRUE(std::isnan(nan_values[1].real()));
  EXPECT_EQ(m.get_KnL(std::nan("")), KnL);
  m.autophase(reference_particle(1000.0, 938.2720813, 2.0));
  EXPECT_FALSE(m.needs_autophase());
  const auto back = m.get_KnL(500.0);
  for (size_t n = 0; n < KnL.size(); ++n) {
    EXPECT_NEAR(back[n].real(), KnL[n].real(), 1e-15);
    EXPECT_NEAR(back[n].imag(), KnL[n].imag(), 1e-15);
  }
  Multipole zero(1.0, {cplx(0), cplx(0)});
  EXPECT_EQ(zero.get_KnL(123.0).size(), 2u);
}

// Thin-lens limit of a thick multipole; the thin kick of the strengths
// convention (dPx + i dPy = -Q S[0] for the dipole).
TEST(Multipole, ThinKickAndThinLensLimit)
{
  Multipole thin(0.0);
  thin.set_strengths({cplx(0.299792458, 0)});
  EXPECT_NEAR(track_particle(thin, reference_particle(1000.0)).xp, -0.299792458, 1e-6);
  thin.set_strengths({cplx(0, 0.299792458)});
  EXPECT_NEAR(track_particle(thin, reference_particle(1000.0)).yp, -0.299792458, 1e-6);
  // Octupole-like coefficient: a thick 1 mm long element and the thin one.
  const std::vector<cplx> Bn{cplx(0), cplx(0), cplx(0), cplx(5e3, 1e3)};
  const double L = 1e-3;
  Multipole thick(L, Bn);
  thick.set_odeint_algorithm("rk8pd");
  thick.set_odeint_epsabs(1e-12);
  Multipole kick(0.0);
  kick.set_strengths({cplx(0), cplx(0), cplx(0), std::conj(Bn[3] * L) * 299.792458});
  Particle p = reference_particle(300.0);
  p.x = 20.0;
  p.y = -10.0;
  const Particle a = track_particle(thick, p), b = track_particle(kick, p);
  EXPECT_NEAR(a.xp, b.xp, 1e-6 * std::fabs(b.xp) + 1e-9);
  EXPECT_NEAR(a.yp, b.yp, 1e-6 * std::fabs(b.yp) + 1e-9);
  EXPECT_GT(std::fabs(b.xp), 1e-3);
}

TEST(Multipole, FieldInsideAndOutside)
{
  Multipole m(2.0, {cplx(0.1, 0.0), cplx(3.0, 0.0)});
  m.set_static_Bfield(0.0, 0.0, 0.5);
  EXPECT_EQ(m.get_Bn()[1], cplx(3.0, 0.0));
  auto B = m.get_field(10.0, 20.0, 2000.0, 0).second;
  EXPECT_NEAR(B[1], 0.1 + 3.0 * 0.01, 1e-15);
  EXPECT_NEAR(B[0], 3.0 * 0.02, 1e-15);
  EXPECT_EQ(B[2], 0.5);
  B = m.get_field(10.0, 20.0, 2000.0001, 0).second;
  EXPECT_EQ(B[2], 0.0);
  m.set_length(1.0);
  EXPECT_EQ(m.get_Bn()[1], cplx(6.0, 0.0));
}

}  // namespace
