#include <gtest/gtest.h>

#include <cmath>

#include "vireloc/numtools/s_electric_kick.hh"

namespace {

constexpr double mass = 0.51099895;

double energy(const StaticVector<3> &P) { return std::sqrt(mass * mass + norm_sqr(P)); }

// dP/ds = g E_tot / Pz by the classical Runge-Kutta rule in many small steps.
StaticVector<3> integrated(StaticVector<3> P, const StaticVector<3> &g, double w)
{
  const int N = 20000;
  const double h = w / N;
  const auto f = [&](const StaticVector<3> &Q) { return (energy(Q) / Q[2]) * g; };
  for (int k = 0; k < N; ++k) {
    const StaticVector<3> k1 = f(P), k2 = f(P + (0.5 * h) * k1), k3 = f(P + (0.5 * h) * k2), k4 = f(P + h * k3);
    P += (h / 6.0) * (k1 + 2.0 * k2 + 2.0 * k3 + k4);
  }
  return P;
}

}  // namespace

// Along z the energy grows by g w exactly, whatever the transverse momentum.
TEST(SElectricKick, AFieldAlongZGivesItsEnergy)
{
  const StaticVector<3> g(0.0, 0.0, 10.0);  // MeV per m
  for (double w : {1e-4, 0.01, 0.1, -0.01}) {
    StaticVector<3> P(0.2, -0.1, 0.87);
    const double E0 = energy(P);
    ASSERT_TRUE(s_electric_kick(P, g, mass, w));
    EXPECT_NEAR(energy(P) - E0, 10.0 * w, 1e-14) << w;
    EXPECT_EQ(P[0], 0.2);
    EXPECT_EQ(P[1], -0.1);
  }
}

// Any direction: the closed form against a fine integration of the force
// along s, and the kick back over -w undoes it.
TEST(SElectricKick, FollowsTheForceAlongSAndIsReversible)
{
  const StaticVector<3> P0(0.3, -0.2, 0.9);
  for (const StaticVector<3> &g : {StaticVector<3>(4.0, -2.0, 1.0), StaticVector<3>(0.0, 3.0, -2.0), StaticVector<3>(1e-9, 0.0, 0.0)}) {
    const double w = 0.05;
    StaticVector<3> P = P0;
    ASSERT_TRUE(s_electric_kick(P, g, mass, w));
    const StaticVector<3> ref = integrated(P0, g, w);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(P[i], ref[i], 1e-12) << i;
    ASSERT_TRUE(s_electric_kick(P, g, mass, -w));
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(P[i], P0[i], 1e-15) << i;
  }
}

// A decelerating field that stops the particle within the kick refuses it
// and leaves the momentum alone.
TEST(SElectricKick, APathThatTurnsBackIsRefused)
{
  StaticVector<3> P(0.0, 0.1, 0.5);
  const StaticVector<3> before = P;
  EXPECT_FALSE(s_electric_kick(P, StaticVector<3>(0.0, 0.0, -10.0), mass, 0.1));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(P[i], before[i]);
  StaticVector<3> back(0.0, 0.0, -1.0);
  EXPECT_FALSE(s_electric_kick(back, StaticVector<3>(0.0, 0.0, 1.0), mass, 0.1));
}
