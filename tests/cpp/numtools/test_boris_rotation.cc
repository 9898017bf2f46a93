#include <gtest/gtest.h>

#include <cmath>

#include "vireloc/numtools/boris_rotation.hh"

// The rotation of dv/dt = v x Omega over h keeps |v| and turns by |Omega| h,
// against the closed form of a rotation about a fixed axis.
TEST(BorisRotation, TurnsByTheExactAngle)
{
  const StaticVector<3> v(0.3, -1.2, 2.0), Omega(0.2, 0.5, -0.4);
  // The angles about 7e-4 and 0.0624 are summed as series, 0.066, 0.47 and
  // 2 through their functions.
  for (double h : {1e-3, 0.093, 0.099, 0.7, 3.0}) {
    const StaticVector<3> r = rotate_by(v, h * Omega);
    const double w = norm(Omega), th = w * h;
    const StaticVector<3> n = (1.0 / w) * Omega;
    // v x Omega turns v about -n: Rodrigues with the angle -th.
    const StaticVector<3> e = std::cos(th) * v - std::sin(th) * cross(n, v) + (1.0 - std::cos(th)) * dot(n, v) * n;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(r[i], e[i], 1e-14) << h;
    EXPECT_NEAR(norm(r), norm(v), 1e-15);
  }
}

// Along s, dP/ds = P x Omega0 / Pz: the angle integrates to Omega0 h over the
// turn; a field along z keeps Pz, so the angle is |Omega0| h / Pz.
TEST(BorisRotation, PathLengthAngleSolvesTheTurn)
{
  const StaticVector<3> P(0.1, 0.0, 1.0);
  EXPECT_NEAR(s_rotation_angle(P, StaticVector<3>(0.0, 0.0, 2.0), 0.3), 0.6, 1e-15);
  const StaticVector<3> Omega0(0.0, 1.5, 0.0);
  const double h = 0.4, phi = s_rotation_angle(P, Omega0, h);
  // Integrate dP/ds with small explicit steps of the exact rotation rate.
  StaticVector<3> Q = P;
  const int N = 200000;
  for (int k = 0; k < N; ++k)
    Q = rotate_by(Q, (h / N / Q[2]) * Omega0);
  EXPECT_NEAR(rotate_by(P, (phi / norm(Omega0)) * Omega0)[0], Q[0], 1e-6);
  // A turn that would bring Pz to 0 is refused.
  EXPECT_TRUE(std::isnan(s_rotation_angle(P, Omega0, 5.0)));
}
