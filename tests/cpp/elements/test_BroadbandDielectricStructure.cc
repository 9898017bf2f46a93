#include "vireloc/elements/BroadbandDielectricStructure.hh"

#include <gtest/gtest.h>

#include <cmath>

#include "../test_support.hh"

namespace {

// A map linear in the node indices: trilinear interpolation reproduces it.
Mesh3d linear_map(size_t n, double a, double bx, double by, double bz)
{
  Mesh3d m(n, n, n);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j)
      for (size_t k = 0; k < n; ++k)
        m.elem(i, j, k) = a + bx * double(i) + by * double(j) + bz * double(k);
  return m;
}

// Two slices at t = 0 and t = 100 mm/c over a 5 x 5 x 5 map of spacing 1 mm
// from (-2, -2) mm, 4 mm long.
BroadbandDielectricStructure two_slices()
{
  BroadbandDielectricStructure s(-0.002, -0.002, 0.001, 0.001, 0.001, 0.004, 0.0, 100.0, 2);
  for (size_t n = 0; n < 2; ++n) {
    const double f = n == 0 ? 1.0 : 3.0;
    s.set_field_n(n, linear_map(5, f, 1, 2, 3), linear_map(5, 0, 0, 0, f), linear_map(5, -f, 0, 0, 0),
                  linear_map(5, f * 1e-3, 0, 0, 0), linear_map(5, 0, 1e-3, 0, 0), linear_map(5, 0, 0, 0, 0));
  }
  return s;
}

}  // namespace

TEST(BroadbandDielectricStructure, InterpolatesInSpaceAndTimeAndScalesWithPower)
{
  BroadbandDielectricStructure s = two_slices();
  EXPECT_DOUBLE_EQ(s.get_length(), 0.004);
  EXPECT_DOUBLE_EQ(s.get_dt(), 100.0);
  EXPECT_EQ(s.get_nsteps(), 1);
  // (x, y, z) = (-0.5, 0.25, 1.5) mm is node (1.5, 2.25, 1.5).
  const double lin = 1.5 + 2 * 2.25 + 3 * 1.5;
  auto [E, B] = s.get_field(-0.5, 0.25, 1.5, 0.0);  // exactly t0: slice 0
  EXPECT_NEAR(E[0], 1.0 + lin, 1e-12);
  EXPECT_NEAR(E[1], 1.5, 1e-12);
  EXPECT_NEAR(E[2], -1.0, 1e-12);
  EXPECT_NEAR(B[0], 1e-3, 1e-15);
  E = s.get_field(-0.5, 0.25, 1.5, 100.0).first;  // exactly t1: slice 1
  EXPECT_NEAR(E[0], 3.0 + lin, 1e-12);
  EXPECT_NEAR(E[1], 4.5, 1e-12);
  E = s.get_field(-0.5, 0.25, 1.5, 25.0).first;
  EXPECT_NEAR(E[0], 1.5 + lin, 1e-12);
  s.set_P_actual(4.0);  // four times the power, twice the field
  E = s.get_field(-0.5, 0.25, 1.5, 25.0).first;
  EXPECT_NEAR(E[0], 2.0 * (1.5 + lin), 1e-12);
  s.set_P_map(16.0);
  EXPECT_NEAR(s.get_field(-0.5, 0.25, 1.5, 25.0).first[0], 0.5 * (1.5 + lin), 1e-12);
  // The last node along each axis is inside.
  EXPECT_NEAR(s.get_field(2.0, 2.0, 4.0, 0.0).second[1], 4e-3 * 0.5, 1e-15);
}

TEST(BroadbandDielectricStructure, NaNOutsideTheTimeWindowZeroOutsideTheMap)
{
  BroadbandDielectricStructure s = two_slices();
  s.set_static_Efield(7.0, 0.0, 0.0);
  s.set_static_Bfield(0.0, 0.0, 0.5);
  for (double t : {-1e-9, 100.0 + 1e-9}) {
    auto [E, B] = s.get_field(100.0, 100.0, -5.0, t);  // even far outside the map
    EXPECT_TRUE(std::isnan(E[0]) && std::isnan(E[1]) && std::isnan(E[2]) && std::isnan(B[0]) && std::isnan(B[2]));
  }
  struct Point {
    double x, y, z;
  };
  for (const Point &p : {Point{2.1, 0, 1}, Point{0, -2.1, 1}, Point{0, 0, -0.1}, Point{0, 0, 4.1}}) {
    auto [E, B] = s.get_field(p.x, p.y, p.z, 50.0);  // static fields included
    EXPECT_EQ(E[0], 0.0);
    EXPECT_EQ(B[2], 0.0);
  }
  EXPECT_NEAR(s.get_field(0, 0, 1, 50.0).first[0], 7.0 + 2.0 + 2 + 4 + 3, 1e-12);
  EXPECT_EQ(s.get_field(0, 0, 1, 50.0).second[2], 0.5);
}

TEST(BroadbandDielectricStructure, SlicesTimesAndLength)
{
  BroadbandDielectricStructure s = two_slices();
  const double before = s.get_field(0, 0, 1, 0.0).first[0];
  // A slice beyond the list, or six maps of different shapes: refused.
  const std::string out = captured_stderr([&] {
    s.set_field_n(2, Mesh3d(), Mesh3d(), Mesh3d(), Mesh3d(), Mesh3d(), Mesh3d());
  });
  EXPECT_NE(out.find("first you need to call the method 'resize(N)'"), std::string::npos);
  const std::string shape = captured_stderr([&] {
    s.set_field_n(0, Mesh3d(5, 5, 5), Mesh3d(5, 5, 5), Mesh3d(5, 5, 4), Mesh3d(5, 5, 5), Mesh3d(5, 5, 5),
                  Mesh3d(5, 5, 5));
  });
  EXPECT_NE(shape.find("one shape"), std::string::npos);
  EXPECT_EQ(s.get_field(0, 0, 1, 0.0).first[0], before);

  // Lengths: -1 spans the map, a longer one is cut at the last node.
  s.set_length(1.0);
  EXPECT_DOUBLE_EQ(s.get_length(), 0.004);
  s.set_z0(0.001);
  s.set_length(0.002);
  EXPECT_DOUBLE_EQ(s.get_length(), 0.002);
  s.set_length(-1);
  EXPECT_DOUBLE_EQ(s.get_z0(), 0.0);
  EXPECT_DOUBLE_EQ(s.get_length(), 0.004);

  // resize keeps the slices it can and lays the times out anew; set_t0 moves
  // the window, set_dt stretches it from t0.
  s.resize(5);
  EXPECT_EQ(s.get_nsteps(), 4);
  EXPECT_DOUBLE_EQ(s.get_dt(), 25.0);
  EXPECT_NEAR(s.get_field(-0.5, 0.25, 1.5, 12.5).first[1], 3.0, 1e-12);  // between the kept slices 0 and 1
  EXPECT_NEAR(s.get_field(-0.5, 0.25, 1.5, 37.5).first[1], 2.25, 1e-12);  // towards the new zero slice 2
  s.set_t0(10.0);
  EXPECT_DOUBLE_EQ(s.get_t1(), 110.0);
  EXPECT_TRUE(std::isnan(s.get_field(0, 0, 1, 5.0).first[0]));
  s.set_dt(10.0);
  EXPECT_DOUBLE_EQ(s.get_t1(), 50.0);
  EXPECT_TRUE(std::isnan(s.get_field(0, 0, 1, 60.0).first[0]));
  EXPECT_NEAR(s.get_field(-0.5, 0.25, 1.5, 10.0).first[1], 1.5, 1e-12);

  // One slice: its map at every time of the window; none: the static fields.
  s.resize(1);
  EXPECT_EQ(s.get_nsteps(), 1);
  EXPECT_NEAR(s.get_field(-0.5, 0.25, 1.5, 30.0).first[1], 1.5, 1e-12);
  s.resize(0);
  EXPECT_EQ(s.get_nsteps(), -1);
  s.set_static_Efield(1.0, 2.0, 3.0);
  EXPECT_EQ(s.get_field(0, 0, 1e6, -1e6).first[1], 2.0);
}

TEST(BroadbandDielectricStructure, CloneCopiesEverySlice)
{
  BroadbandDielectricStructure s = two_slices();
  const auto copy = s.clone();
  s.resize(0);
  EXPECT_NEAR(copy->get_field(-0.5, 0.25, 1.5, 100.0).first[1], 4.5, 1e-12);
}
