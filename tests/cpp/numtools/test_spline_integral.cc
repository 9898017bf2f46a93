#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "vireloc/numtools/spline_integral.hh"

// The running integral is exact for cubics (the not-a-knot spline of a cubic
// is the cubic itself) at every length, read with strides.
TEST(SplineIntegral, ExactForCubicsAtEveryLength)
{
  const auto f = [](double x) { return 2.0 - 3.0 * x + 0.5 * x * x - 0.25 * x * x * x; };
  const auto F = [](double x) { return 2.0 * x - 1.5 * x * x + x * x * x / 6.0 - x * x * x * x / 16.0; };
  std::vector<double> scratch;
  for (size_t n : {4u, 5u, 6u, 11u, 40u}) {
    std::vector<double> y(2 * n, -1.0), out(3 * n, 0.0);
    for (size_t i = 0; i < n; ++i)
      y[2 * i] = f(double(i));
    spline_running_integral(y.data(), 2, n, out.data(), 3, scratch);
    for (size_t i = 0; i < n; ++i)
      EXPECT_NEAR(out[3 * i], F(double(i)), 1e-11 * (1.0 + std::fabs(F(double(i))))) << n << " " << i;
  }
  // Three samples: the parabola through them.
  const double q[3] = {1.0, 0.0, 3.0};  // 1 - 3x + 2x^2
  double Q[3];
  spline_running_integral(q, 1, 3, Q, 1, scratch);
  EXPECT_NEAR(Q[1], 1.0 - 1.5 + 2.0 / 3.0, 1e-15);
  EXPECT_NEAR(Q[2], 2.0 - 6.0 + 16.0 / 3.0, 1e-15);
  const double two[2] = {1.0, 3.0};
  double r[2];
  spline_running_integral(two, 1, 2, r, 1, scratch);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 2.0);
}
