#include <gtest/gtest.h>

#include "vireloc/numtools/RepeatedRotation.hh"
#include "vireloc/numtools/boris_rotation.hh"

// Whatever the order of its angles (repeated, changed, back again, zero, on
// both sides of the series' range), the kept rotation gives the bits of
// rotate_by.
TEST(RepeatedRotation, GivesTheBitsOfRotateBy)
{
  const StaticVector<3> a(0.01, -0.02, 0.03), b(0.2, 0.1, -0.3), zero(0.0, 0.0, 0.0);
  RepeatedRotation turn;
  StaticVector<3> v(0.3, -1.2, 2.0), w = v;
  for (const StaticVector<3> &theta : {a, a, b, a, zero, zero, b, b, a}) {
    v = turn(v, theta);
    w = rotate_by(w, theta);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(v[i], w[i]);
  }
}
