// The upstream root search of fringe-field extents.
#include <gtest/gtest.h>

#include <cmath>

#include "vireloc/elements/field_extent.hh"

TEST(FieldExtent, FindsTheRootUpstreamOfTheStart)
{
  // 1/(1 + z^2) = 0.01 at z = -sqrt(99), reached after a few steps of 1.
  const double root = upstream_root([](double z) { return 1.0 / (1.0 + z * z) - 0.01; }, 1.0);
  EXPECT_NEAR(root, -std::sqrt(99.0), 1e-6 * std::sqrt(99.0));
  // A step larger than the distance brackets the root in the first step.
  EXPECT_NEAR(upstream_root([](double z) { return 1.0 / (1.0 + z * z) - 0.01; }, 100.0), -std::sqrt(99.0), 1e-5);
}

TEST(FieldExtent, DegenerateProfilesGiveZero)
{
  EXPECT_EQ(upstream_root([](double) { return 0.0; }, 1.0), 0.0);
  EXPECT_EQ(upstream_root([](double) { return -1.0; }, 1.0), 0.0);
  EXPECT_EQ(upstream_root([](double z) { return 1.0 - z * z; }, 0.0), 0.0);
}
