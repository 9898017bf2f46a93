#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"

TEST(RandomEngines, NamesSelectFreshlySeededEngines)
{
  const char *names[] = {"mt19937", "ranlux24_base", "ranlux48_base", "ranlux24", "ranlux48", "knuth_b"};
  const uint64_t first[] = {std::mt19937()(), std::ranlux24_base()(), std::ranlux48_base()(),
                            std::ranlux24()(), std::ranlux48()(), std::knuth_b()()};
  for (int i = 0; i < 6; ++i) {
    VRL::rng_set(names[i]);
    VRL::rng_get_value();
    VRL::rng_set(names[i]);  // selecting it again reseeds
    EXPECT_STREQ(VRL::rng_get(), names[i]);
    EXPECT_EQ(VRL::rng_get_value(), first[i]) << names[i];
  }
  VRL::rng_set("mt19937");
  EXPECT_EQ(VRL::rng_get_value(), 3499211612u);
}

TEST(RandomEngines, UnknownNameKeepsTheEngine)
{
  VRL::rng_set("knuth_b");
  VRL::error(0);
  testing::internal::CaptureStderr();
  VRL::rng_set("MT19937");
  std::clog.flush();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: unknown random number generator 'MT19937'\n");
  EXPECT_STREQ(VRL::rng_get(), "knuth_b");
  VRL::rng_set("mt19937");
}

TEST(RandomEngines, SeedAndDegenerateDraws)
{
  VRL::rng_set("ranlux48");
  VRL::rng_set_seed(7);
  std::ranlux48 reference(7);
  EXPECT_EQ(VRL::rng_get_value(), reference());
  // Degenerate draws return at once and leave the engine where it was.
  VRL::rng_set("mt19937");
  EXPECT_EQ(VRL::rng_uniform(2, 2), 2);
  EXPECT_EQ(VRL::rng_gaussian(0), 0);
  EXPECT_EQ(VRL::rng_exponential(0), 0);
  EXPECT_EQ(VRL::rng_get_value(), 3499211612u);
}

TEST(RandomEngines, TruncatedGaussianRespectsTheCut)
{
  VRL::rng_set("mt19937");
  double max_abs = 0, sum2 = 0;
  const int n = 20000;
  for (int i = 0; i < n; ++i) {
    const double g = VRL::rng_gaussian(2.0, 0.5);
    max_abs = std::max(max_abs, std::abs(g));
    sum2 += g * g;
  }
  EXPECT_LE(max_abs, 1.0);
  // Variance of a unit normal truncated at 0.5 sigma, times sigma^2 = 4.
  const double a = 0.5, phi = std::exp(-a * a / 2) / std::sqrt(2 * M_PI), Z = std::erf(a / std::sqrt(2.0));
  EXPECT_NEAR(sum2 / n, 4 * (1 - 2 * a * phi / Z), 0.02);
  // Non-positive cuts are untruncated: the same stream as the plain form.
  VRL::rng_set("mt19937");
  const double u = VRL::rng_gaussian(1.0, 0.0);
  VRL::rng_set("mt19937");
  EXPECT_EQ(u, VRL::rng_gaussian(1.0));
}

TEST(RandomEngines, TinyCutsStayFastAndExact)
{
  // A cut of 1e-9 sigma: the plain redraw would need about 1e9 draws a value.
  VRL::rng_set("mt19937");
  const int n = 100000;
  const double cut = 1e-9;
  double max_abs = 0, sum = 0, sum2 = 0;
  for (int i = 0; i < n; ++i) {
    const double g = VRL::rng_gaussian(3.0, cut);
    max_abs = std::max(max_abs, std::abs(g));
    sum += g;
    sum2 += g * g;
  }
  EXPECT_LE(max_abs, 3.0 * cut);
  // Practically uniform on [-3 cut, 3 cut]: variance 3 cut^2.
  EXPECT_NEAR(sum2 / n / (3 * cut * cut), 1.0, 0.02);
  EXPECT_NEAR(sum / n / (3 * cut), 0.0, 0.01);

  // The bounded sampler is the truncated normal itself, also where it
  // differs clearly from a uniform one: closed-form moments at cut 2.
  const double a = 2.0, phi = std::exp(-a * a / 2) / std::sqrt(2 * M_PI), Z = std::erf(a / std::sqrt(2.0));
  double m2 = 0, m4 = 0, beyond1 = 0;
  const int m = 400000;
  for (int i = 0; i < m; ++i) {
    const double g = VRL::rng_truncated_gaussian_by_rejection(a);
    ASSERT_LE(std::abs(g), a);
    m2 += g * g;
    m4 += g * g * g * g;
    beyond1 += std::abs(g) > 1 ? 1 : 0;
  }
  const double var = 1 - 2 * a * phi / Z;                       // E g^2
  const double kurt = 3 * var - (a * a * a) * 2 * phi / Z;       // E g^4
  const double tail = (Z - std::erf(1 / std::sqrt(2.0))) / Z;   // P(|g| > 1)
  EXPECT_NEAR(m2 / m, var, 0.004);
  EXPECT_NEAR(m4 / m, kurt, 0.015);
  EXPECT_NEAR(beyond1 / m, tail, 0.003);
}

TEST(RandomEngines, OrdinaryCutsKeepTheRedrawStream)
{
  // From the smallest ordinary cut up, the values are those of a redraw of
  // unit normals from one distribution object, bit for bit.
  for (double cut : {VRL::small_gaussian_cut, 0.5, 3.0}) {
    VRL::rng_set("mt19937");
    VRL::rng_set_seed(11);
    std::mt19937 engine(11);
    std::vector<double> expected;
    for (int i = 0; i < 200; ++i) {
      std::normal_distribution<double> dist(0, 1);
      double g;
      do
        g = dist(engine);
      while (std::abs(g) > cut);
      expected.push_back(1.5 * g);
    }
    for (int i = 0; i < 200; ++i)
      ASSERT_EQ(VRL::rng_gaussian(1.5, cut), expected[size_t(i)]) << "cut " << cut << ", value " << i;
  }
  VRL::rng_set("mt19937");
}
