/*
 * Checks velocity addition and the Lorentz boost, in units of c, against values worked by hand,
 * then the boost against its own matrix, its inverse and the invariant interval.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vireloc/runtime/relativity.hh"

TEST(Relativity, VelocityAddition)
{
  struct Case {
    StaticVector<3> u, v, expected;
  };
  // Collinear: (0.5 + 0.5) / (1 + 0.25) = 0.8. Perpendicular: v is measured in the frame moving
  // with u, so 0.5 shrinks by gamma = 1.25 to 0.4.
  for (const Case &c : {Case{{0.0, 0.0, 0.0}, {0.1, 0.2, 0.3}, {0.1, 0.2, 0.3}}, Case{{0.0, 0.0, 0.5}, {0.0, 0.0, 0.5}, {0.0, 0.0, 0.8}},
                        Case{{0.6, 0.0, 0.0}, {0.0, 0.5, 0.0}, {0.6, 0.4, 0.0}}}) {
    const auto w = VRL::relativistic_velocity_addition(c.u, c.v);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(w[i], c.expected[i], 1e-15);
  }
}

TEST(Relativity, BoostAndItsMatrixAgreeAndPreserveTheInterval)
{
  const StaticVector<4> X(1.0, 0.0, 0.0, 0.0);
  const auto Y = VRL::lorentz_boost(StaticVector<3>(0.0, 0.0, 0.6), X);
  // Gamma is 1 / sqrt(1 - 0.36) = 1.25 and z becomes -1.25 * 0.6: the boost goes into the frame
  // moving with beta.
  EXPECT_NEAR(Y[0], 1.25, 1e-15);
  EXPECT_NEAR(Y[3], -0.75, 1e-15);

  const StaticVector<3> beta(0.3, -0.4, 0.5);
  const StaticVector<4> E(2.0, 0.7, -1.1, 3.0);
  const auto B = VRL::lorentz_boost(beta, E);
  const auto L = VRL::lorentz_boost_matrix(beta);
  for (int i = 0; i < 4; ++i) {
    double s = 0;
    for (int j = 0; j < 4; ++j)
      s += L[4 * i + j] * E[j];
    EXPECT_NEAR(s, B[i], 1e-14);
  }
  auto interval = [](const StaticVector<4> &a) { return a[0] * a[0] - a[1] * a[1] - a[2] * a[2] - a[3] * a[3]; };
  EXPECT_NEAR(interval(B), interval(E), 1e-13);
  // Boosting back with -beta returns the event.
  const auto back = VRL::lorentz_boost(-beta, B);
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(back[i], E[i], 1e-14);
  const auto I = VRL::lorentz_boost_matrix(StaticVector<3>(0.0));
  // Indices 0, 5, 10 and 15 are the diagonal; zero velocity must give the exact identity.
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(I[i], (i % 5 == 0) ? 1.0 : 0.0);
}
