/*
 * Pins down Aperture's point test, area and shape names through direct calls, with no beam
 * involved. Half axes enter set_aperture in metres but are stored, and compared with points, in
 * millimetres, so 0.01 becomes 10.0. A point on the wall counts as outside, and a half axis left
 * at -1 turns the rectangular test off.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "../test_support.hh"
#include "vireloc/elements/Aperture.hh"

TEST(Aperture, InsideTestIsStrictOnTheBoundary)
{
  struct Case {
    const char *shape;
    double a, b;  // m
    double x, y;  // mm
    bool inside;
  };
  // std::nextafter(10.0, 0.0) is the largest double below 10, so strictness is fixed to the last
  // bit. With b = -1 the circle takes a as its radius on both axes: (7, 7) gives 98 < 100 and is
  // inside, (8, 7) gives 113 and is outside.
  const Case cases[] = {
      {"rectangular", 0.01, 0.005, 10.0, 0.0, false},
      {"rectangular", 0.01, 0.005, std::nextafter(10.0, 0.0), 0.0, true},
      {"rectangular", 0.01, 0.005, 0.0, -5.0, false},
      {"rectangular", 0.01, 0.005, -9.9, 4.9, true},
      {"circular", 0.01, -1, 7.0, 7.0, true},
      {"circular", 0.01, -1, 8.0, 7.0, false},
      {"circular", 0.01, -1, 10.0, 0.0, false},
      {"circular", 0.01, -1, 0.0, -10.0, false},
      {"circular", 0.01, 0.005, 0.0, 4.999, true},
      {"circular", 0.01, 0.005, 9.0, 2.5, false},  // 0.81 + 0.25 > 1
      {"none", 0.01, -1, 1e9, 1e9, true},
  };
  for (const auto &c : cases) {
    Aperture ap;
    ap.set_aperture(c.a, c.b, c.shape);
    EXPECT_EQ(ap.is_point_inside(c.x, c.y), c.inside) << c.shape << " (" << c.x << ", " << c.y << ")";
  }
}

TEST(Aperture, UnsetHalfAxisMeansNoTest)
{
  Aperture ap;
  EXPECT_TRUE(ap.is_point_inside(1e12, 0));
  ap.set_aperture_shape("rectangular");
  EXPECT_TRUE(ap.is_point_inside(1e12, 0));  // both half axes still -1
  ap.aperture_x = 1.0;
  EXPECT_TRUE(ap.is_point_inside(1e12, 0));  // aperture_y -1
  ap.aperture_y = 1.0;
  EXPECT_FALSE(ap.is_point_inside(1e12, 0));
}

TEST(Aperture, AreaAndShapeTexts)
{
  Aperture ap;
  EXPECT_STREQ(ap.get_aperture_shape(), "none");
  EXPECT_TRUE(std::isinf(ap.get_aperture_area()));
  ap.set_aperture(0.01);
  EXPECT_STREQ(ap.get_aperture_shape(), "circular");
  EXPECT_DOUBLE_EQ(ap.get_aperture_area(), std::numbers::pi * 1e-4);
  ap.set_aperture(0.01, 0.005, "rectangular");
  EXPECT_DOUBLE_EQ(ap.aperture_x, 10.0);
  EXPECT_DOUBLE_EQ(ap.aperture_y, 5.0);
  // Full sides of 20 mm and 10 mm: 0.02 x 0.01 = 2e-4 square metres.
  EXPECT_DOUBLE_EQ(ap.get_aperture_area(), 2e-4);

  // A refused shape changes nothing: neither the shape nor the half axes.
  const std::string err = captured_stderr([&] { ap.set_aperture(0.02, -1, "Circular"); });
  EXPECT_EQ(err, "error: unknown aperture shape 'Circular'. Valid options are: 'none', 'rectangular', and 'circular'.\n");
  EXPECT_STREQ(ap.get_aperture_shape(), "rectangular");
  EXPECT_DOUBLE_EQ(ap.aperture_x, 10.0);
  EXPECT_DOUBLE_EQ(ap.aperture_y, 5.0);
}
