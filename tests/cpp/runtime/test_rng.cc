#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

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
