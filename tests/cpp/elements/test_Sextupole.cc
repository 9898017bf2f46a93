#include "vireloc/elements/Sextupole.hh"

#include <gtest/gtest.h>

#include <cmath>

#include "magnet_test_support.hh"

namespace {

// The thin kick against its closed form, dPx = -S (X^2 - Y^2)/2, dPy = S X Y,
// and the thin-lens limit of the integrated thick sextupole.
TEST(Sextupole, ThinKickAndThinLensLimit)
{
  const double S = 1e4, P = 700.0;
  Sextupole thin(0.0, S);
  struct Case {
    double x, y, dPx, dPy;
  };
  for (const Case c : {Case{1, 0, -S * 1e-6 / 2, 0}, Case{0, 1, S * 1e-6 / 2, 0}, Case{1, 1, 0, S * 1e-6}}) {
    Particle p = reference_particle(P);
    p.x = c.x;
    p.y = c.y;
    const Particle out = track_particle(thin, p);
    // On axis in angle Pz = Pc, so the slopes are the kicks over Pc.
    EXPECT_NEAR(out.xp, 1000.0 * c.dPx / P, 1e-15);
    EXPECT_NEAR(out.yp, 1000.0 * c.dPy / P, 1e-15);
  }
  const double L = 1e-5;
  Sextupole thick(L, S);
  thick.set_odeint_algorithm("rk8pd");
  thick.set_odeint_epsabs(1e-12);
  Particle p = reference_particle(P);
  p.x = 15.0;
  p.y = -7.0;
  const Particle a = track_particle(thick, p), b = track_particle(thin, p);
  EXPECT_NEAR(a.xp, b.xp, 1e-5 * std::fabs(b.xp));
  EXPECT_NEAR(a.yp, b.yp, 1e-5 * std::fabs(b.yp));
}

TEST(Sextupole, NormalisedStrengthAndAutophase)
{
  Sextupole s(0.5, std::nan(""), 4.0);
  EXPECT_TRUE(s.needs_autophase());
  EXPECT_EQ(s.get_K2(1.0), 4.0);
  EXPECT_EQ(s.get_K2L(1.0), 2.0);
  s.autophase(reference_particle(300.0));
  EXPECT_EQ(s.get_strength(), 4.0 * 300.0 * 0.5);
  EXPECT_NEAR(s.get_gradient(), s.get_strength() / (299.792458 * 0.5), 1e-12);
  Sextupole fresh(1.0);
  EXPECT_EQ(fresh.get_strength(), 0.0);
  fresh.set_static_Bfield(0, 0, 1);
  EXPECT_EQ(fresh.get_field(0, 0, 1000.0001, 0).second[2], 0.0);
  EXPECT_EQ(fresh.get_field(0, 0, 1000.0, 0).second[2], 1.0);
}

}  // namespace
