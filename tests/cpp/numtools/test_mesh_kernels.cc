#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vireloc/numtools/mesh_kernels.hh"

namespace {

typedef double lanes4 __attribute__((vector_size(32)));

// The interior cubic weights of four fractions at once on a vector, and
// each fraction's own.
template <int order>
void both_forms(const double t[4], double vector_form[4][4], double scalar_form[4][4])
{
  const lanes4 T = {t[0], t[1], t[2], t[3]};
  lanes4 w[4];
  mesh_kernels::cubic_interior<order>(T, w);
  for (int m = 0; m < 4; ++m)
    for (int lane = 0; lane < 4; ++lane)
      vector_form[lane][m] = w[m][lane];
  for (int lane = 0; lane < 4; ++lane)
    mesh_kernels::cubic_interior<order>(t[lane], scalar_form[lane]);
}

}  // namespace

// The interior weights computed on a vector of fractions (the three axes of
// a field gather side by side) are each lane's scalar weights bit for bit,
// for fractions at the cell's ends, tiny, just below 1 and random; and the
// scalar weights are those of the uniform cubic B-spline: they sum to 1 (the
// slopes to 0), with the closed values at t = 0 and t = 1/2.
TEST(mesh_kernels, CubicInteriorOnVectorsGivesTheScalarWeights)
{
  std::vector<std::array<double, 4>> fractions = {
      {0.0, 0.5, 0.25, 0.75},
      {1e-300, 5e-324, 1e-17, 0.125},
      {std::nextafter(1.0, 0.0), 0.999999, 1.0 / 3.0, 2.0 / 3.0},
      {0.5, 0.0, std::nextafter(0.5, 1.0), 0.1},
  };
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (int r = 0; r < 50; ++r)
    fractions.push_back({u(g), u(g), u(g), u(g)});
  for (const auto &t : fractions) {
    double v0[4][4], s0[4][4], v1[4][4], s1[4][4];
    both_forms<0>(t.data(), v0, s0);
    both_forms<1>(t.data(), v1, s1);
    EXPECT_EQ(std::memcmp(v0, s0, sizeof v0), 0) << "values at " << t[0] << ", " << t[1] << ", " << t[2] << ", " << t[3];
    EXPECT_EQ(std::memcmp(v1, s1, sizeof v1), 0) << "slopes at " << t[0] << ", " << t[1] << ", " << t[2] << ", " << t[3];
    for (int lane = 0; lane < 4; ++lane) {
      EXPECT_NEAR(s0[lane][0] + s0[lane][1] + s0[lane][2] + s0[lane][3], 1.0, 1e-15) << t[lane];
      EXPECT_NEAR(s1[lane][0] + s1[lane][1] + s1[lane][2] + s1[lane][3], 0.0, 1e-15) << t[lane];
    }
  }
  double w[4];
  mesh_kernels::cubic_interior<0>(0.0, w);
  EXPECT_DOUBLE_EQ(w[0], 1.0 / 6.0);
  EXPECT_DOUBLE_EQ(w[1], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(w[2], 1.0 / 6.0);
  EXPECT_EQ(w[3], 0.0);
  mesh_kernels::cubic_interior<1>(0.5, w);
  EXPECT_DOUBLE_EQ(w[0], -0.125);
  EXPECT_DOUBLE_EQ(w[1], -0.625);
  EXPECT_DOUBLE_EQ(w[2], 0.625);
  EXPECT_DOUBLE_EQ(w[3], 0.125);
}
