// The Landau and Vavilov functions against quadrature of their integral
// forms and against GSL's Landau density and sampler.
#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_sf_expint.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "vireloc/matter/energy_loss_distributions.hh"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double euler = 0.57721566490153286;

// (1/pi) int_0^inf exp(-t ln t - lambda t) sin(pi t) dt by GSL's quadrature.
double landau_density_quadrature(double lambda)
{
  gsl_error_handler_t *handler = gsl_set_error_handler_off();
  gsl_integration_workspace *w = gsl_integration_workspace_alloc(2000);
  auto f = [](double t, void *p) {
    const double l = *static_cast<double *>(p);
    return t > 0.0 ? std::exp(-t * std::log(t) - l * t) * std::sin(pi * t) : 0.0;
  };
  gsl_function F{+f, &lambda};
  double result = 0.0, error = 0.0;
  gsl_integration_qagiu(&F, 0.0, 1e-13, 1e-11, 2000, w, &result, &error);
  gsl_integration_workspace_free(w);
  gsl_set_error_handler(handler);
  return result / pi;
}

// A GSL generator that returns a given uniform number, so that GSL's Landau
// sampler can be read as a function of u.
double fixed_u = 0.5;
const gsl_rng_type fixed_type = {"fixed", 0xffffffffUL, 0, 0, [](void *, unsigned long) {},
                                 [](void *) { return (unsigned long)(fixed_u * 4294967296.0); },
                                 [](void *) { return fixed_u; }};

double gsl_landau_at(double u)
{
  fixed_u = u;
  gsl_rng r{&fixed_type, nullptr};
  return gsl_ran_landau(&r);
}

}  // namespace

class LandauDensity : public testing::TestWithParam<double> {};

TEST_P(LandauDensity, AgreesWithQuadratureOfItsIntegral)
{
  const double lambda = GetParam();
  EXPECT_NEAR(landau_pdf(lambda), landau_density_quadrature(lambda), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Points, LandauDensity, testing::Values(-3.0, -1.0, -0.22278, 0.0, 1.0, 5.0, 20.0));

TEST(Landau, DensityAndDistributionFunctionAtKnownPoints)
{
  EXPECT_NEAR(landau_pdf(-0.22278), 0.180655633821, 1e-11);  // the mode
  EXPECT_NEAR(landau_cdf(0.0), 0.2868328801, 1e-10);
  EXPECT_NEAR(landau_cdf(1.3557804), 0.5, 1e-8);  // the median
  EXPECT_EQ(landau_cdf(-1e4), 0.0);
  EXPECT_EQ(landau_pdf(std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(landau_cdf(std::numeric_limits<double>::infinity()), 1.0);
  EXPECT_TRUE(std::isnan(landau_pdf(std::nan(""))));
  EXPECT_TRUE(std::isnan(landau_cdf(std::nan(""))));
}

TEST(Landau, DensityIsTheDerivativeOfTheDistributionFunctionAcrossEveryBreak)
{
  // Both are continuous at the interval ends, and central differences of the
  // distribution function give the density everywhere, tails included.
  for (double b : {-5.5, -1.0, 1.0, 4.0, 5.0, 12.0, 50.0, 300.0}) {
    const double e = 1e-13 * std::max(1.0, std::fabs(b));
    const double F = landau_cdf(b);
    EXPECT_NEAR(landau_pdf(b - e) / landau_pdf(b + e), 1.0, 1e-8) << b;
    EXPECT_NEAR(landau_cdf(b - e), landau_cdf(b + e), 1e-9 * std::min(F, 1.0 - F)) << b;
  }
  for (double v = -6.5; v < 2000.0; v = v < 10.0 ? v + 0.37 : v * 1.3) {
    // steps within the scale on which the density changes: e^{v + 1} in the lower tail
    const double h = 1e-4 * (v < 0.0 ? std::min(1.0, std::exp(v + 1.0)) : std::max(1.0, v));
    const double d = (landau_cdf(v + h) - landau_cdf(v - h)) / (2.0 * h);
    EXPECT_NEAR(d / landau_pdf(v), 1.0, 1e-6) << v;
  }
}

TEST(Landau, AgreesWithGslDensity)
{
  // GSL's density carries the accuracy of its rational fits (a few 1e-7 relative).
  double worst = 0.0;
  for (double v = -5.0; v < 1e4; v = v < 20.0 ? v + 0.05 : v * 1.05)
    worst = std::max(worst, std::fabs(gsl_ran_landau_pdf(v) / landau_pdf(v) - 1.0));
  EXPECT_LT(worst, 1e-5);
}

TEST(Landau, SamplerIsTheInverseDistributionFunction)
{
  EXPECT_NEAR(landaur(0.5), 1.35578, 1e-5);
  // where the tails meet the table
  EXPECT_NEAR(landaur(std::nextafter(0.007, 0.0)), landaur(0.007), 1e-5);
  EXPECT_NEAR(landaur(std::nextafter(0.981, 1.0)) / landaur(0.981), 1.0, 1e-5);
  EXPECT_NEAR(landaur(0.007), -2.204365, 1e-6);
  EXPECT_NEAR(landaur(0.981) / 56.123356, 1.0, 1e-6);
  double last = -1e300, worst_cdf = 0.0, worst_gsl = 0.0;
  for (int k = 0; k < 100000; ++k) {
    const double u = k / 100000.0;
    const double l = landaur(u);
    ASSERT_GE(l, last) << u;
    last = l;
    if (u >= 0.002 && u <= 0.998)
      worst_cdf = std::max(worst_cdf, std::fabs(landau_cdf(l) - u));
    if (u > 0.0)
      worst_gsl = std::max(worst_gsl, std::fabs(gsl_landau_at(u) - l) / std::max(1.0, std::fabs(l)));
  }
  EXPECT_LT(worst_cdf, 2e-5);
  EXPECT_LT(worst_gsl, 1e-3);
  EXPECT_EQ(landaur(0.0), landaur(0x1p-52));
  EXPECT_EQ(landaur(1.0), landaur(1.0 - 0x1p-52));
  EXPECT_NEAR(landaur(1e-11), -4.31801, 1e-5);
  EXPECT_EQ(landaur(1e-11), landaur(1e-30));
  EXPECT_TRUE(std::isnan(landaur(std::nan(""))));
}

TEST(Landau, CoarseSamplerFollowsTheDistributionFunction)
{
  for (double u = 0.004; u < 0.994; u += 0.001)
    EXPECT_NEAR(landau_cdf(landau(u)), u, 2e-4) << u;
  EXPECT_NEAR(landau(1e-12), -4.55228, 1e-5);
  EXPECT_DOUBLE_EQ(landau(0.999), 200.0 / 0.999);
}

TEST(Landau, MeanAndCut)
{
  EXPECT_DOUBLE_EQ(lambda_mean(0.5, 0.1), -0.5 - std::log(0.1) - 0.2);
  EXPECT_NEAR(fland(-0.2), 1.53105, 1e-5);
}

namespace {

// The Vavilov density by the trapezoid rule over the whole u axis: the
// integrand of its Fourier form continues to u < 0 as its own conjugate and
// is analytic, so the rule converges geometrically.
struct VavilovReference {
  std::vector<double> lambda, F;  // distribution function on a fine grid

  VavilovReference(double kappa, double beta2)
  {
    const double lo = -6.0, hi = 6.0 / kappa + 30.0, dl = 0.01;
    const double du = 2.0 * pi / (kappa * 3.0 * (hi - lo)), umax = 25.0 / kappa;
    std::vector<double> g, f2;
    for (double u = 0.0; u < umax; u += du) {
      const double lnmci = u == 0.0 ? -euler : std::log(u) - gsl_sf_Ci(u);
      const double si = u == 0.0 ? 0.0 : gsl_sf_Si(u);
      const double f1 = beta2 * lnmci - std::cos(u) - u * si;
      g.push_back(std::exp(kappa * (1.0 + beta2 * euler) + kappa * f1) * du * (u == 0.0 ? 0.5 : 1.0));
      f2.push_back(kappa * (u * lnmci + std::sin(u) + beta2 * si));
    }
    double prev = 0.0, sum = 0.0;
    for (double l = lo; l <= hi; l += dl) {
      double p = 0.0;
      const double w = kappa * (l + std::log(kappa)) * du;
      for (size_t k = 0; k < g.size(); ++k)
        p += g[k] * std::cos(w * double(k) + f2[k]);
      p *= kappa / pi;
      if (!lambda.empty())
        sum += 0.5 * dl * (p + prev);
      prev = p;
      lambda.push_back(l);
      F.push_back(sum);
    }
  }

  double quantile(double u) const
  {
    const size_t k = size_t(std::lower_bound(F.begin(), F.end(), u) - F.begin());
    return lambda[k - 1] + (lambda[k] - lambda[k - 1]) * (u - F[k - 1]) / (F[k] - F[k - 1]);
  }
};

}  // namespace

class VavilovSampler : public testing::TestWithParam<std::tuple<double, double>> {};

TEST_P(VavilovSampler, MomentsAndQuantilesOfTheLaw)
{
  const auto [kappa, beta2] = GetParam();
  // u on a midpoint grid: the samples' moments are integrals over u
  const int n = 200000;
  double s1 = 0.0, s2 = 0.0;
  for (int k = 0; k < n; ++k) {
    const double l = vavilov(kappa, beta2, (k + 0.5) / n);
    s1 += l;
    s2 += l * l;
  }
  const double mean = s1 / n, var = s2 / n - mean * mean;
  EXPECT_NEAR(mean, -beta2 - std::log(kappa) - 0.42278434, 0.02);
  EXPECT_NEAR(var / ((1.0 - 0.5 * beta2) / kappa), 1.0, 0.03);
  const VavilovReference ref(kappa, beta2);
  for (double u : {0.1, 0.5, 0.9})
    EXPECT_NEAR(vavilov(kappa, beta2, u), ref.quantile(u), 0.02) << "u = " << u;
}

INSTANTIATE_TEST_SUITE_P(KappaBeta2, VavilovSampler,
                         testing::Combine(testing::Values(0.05, 0.2, 1.0, 5.0), testing::Values(0.3, 0.9)));

TEST(Vavilov, RangeAndRows)
{
  EXPECT_EQ(vavilov(0.005, 0.5, 0.5), 0.0);
  EXPECT_EQ(vavilov(12.5, 0.5, 0.5), 0.0);
  EXPECT_NE(vavilov(12.0, 0.5, 0.5), 0.0);
  EXPECT_TRUE(std::isnan(vavilov(0.1, std::nan(""), 0.5)));
  // every row opens at its lower end and its median moves on smoothly
  for (double k : {0.01, 0.02, 0.12, 0.22, 0.29}) {
    const double below = vavilov(std::nextafter(k, 0.0), 0.5, 0.5), at = vavilov(k, 0.5, 0.5);
    EXPECT_TRUE(std::isfinite(at));
    if (k > 0.01) {
      EXPECT_NEAR(below, at, 0.05) << k;
    }
  }
  // the last 1e-4, beyond the grid, comes from the tail's quantiles: it goes on rising, to a finite end
  EXPECT_GT(vavilov(0.1, 0.5, 1.0 - 1e-7), vavilov(0.1, 0.5, 0.999));
  EXPECT_GE(vavilov(0.1, 0.5, 1.0 - 1e-5), vavilov(0.1, 0.5, 1.0 - 1e-4));
  EXPECT_TRUE(std::isfinite(vavilov(0.1, 0.5, std::nextafter(1.0, 0.0))));
}

// The variance xi T_max (1 - beta^2 / 2), that is (1 - beta^2 / 2) / kappa in
// lambda, lives in the single-collision tail out to lambda ~ 1 / kappa: the
// moments over u with the last 1e-3 of it resolved a thousand times finer,
// and the probability beyond the mean plus 100 against the reference law.
class VavilovTail : public testing::TestWithParam<std::tuple<double, double>> {};

TEST_P(VavilovTail, VarianceOfTheLawAndItsFarTail)
{
  const auto [kappa, beta2] = GetParam();
  const double mean_law = -beta2 - std::log(kappa) - 0.42278434;
  double s1 = 0.0, s2 = 0.0, beyond = 0.0;
  const int n = 200000;
  auto add = [&](double u, double du) {
    const double l = vavilov(kappa, beta2, u);
    s1 += l * du;
    s2 += l * l * du;
    if (l > mean_law + 100.0)
      beyond += du;
  };
  for (int k = 0; k < n; ++k) {
    const double u = (k + 0.5) / n;
    if (u < 0.999)
      add(u, 1.0 / n);
  }
  for (int k = 0; k < n; ++k)
    add(0.999 + (k + 0.5) * 1e-3 / n, 1e-3 / n);
  const double mean = s1, var = s2 - mean * mean;
  EXPECT_NEAR(mean, mean_law, 0.01);
  EXPECT_NEAR(var / ((1.0 - 0.5 * beta2) / kappa), 1.0, 0.005);
  if (kappa < 0.02 && beta2 > 0.5) {  // P beyond = 2.5e-6
    const VavilovReference ref(kappa, beta2);
    const size_t k = size_t(std::lower_bound(ref.lambda.begin(), ref.lambda.end(), mean_law + 100.0) - ref.lambda.begin());
    const double want = ref.F.back() - ref.F[k];
    EXPECT_NEAR(beyond, want, 0.3 * want);
  }
}

INSTANTIATE_TEST_SUITE_P(KappaBeta2, VavilovTail,
                         testing::Combine(testing::Values(0.015, 0.03, 0.1), testing::Values(0.3, 0.9)));

// The exact moments of the Edgeworth sampler against the integrals over u of
// what it draws, the last 1e-3 of u resolved a thousand times finer.
class EdgeworthMoments : public testing::TestWithParam<std::tuple<double, double>> {};

TEST_P(EdgeworthMoments, AreThoseOfTheDraws)
{
  const auto [kappa, beta2] = GetParam();
  double s1 = 0.0, s2 = 0.0;
  const int n = 200000;
  for (int k = 0; k < n; ++k) {
    const double u = (k + 0.5) / n;
    if (u < 0.999) {
      const double l = vavilov(kappa, beta2, u);
      s1 += l / n;
      s2 += l * l / n;
    }
  }
  for (int k = 0; k < n; ++k) {
    const double l = vavilov(kappa, beta2, 0.999 + (k + 0.5) * 1e-3 / n);
    s1 += l * 1e-3 / n;
    s2 += l * l * 1e-3 / n;
  }
  double mean = 0.0, variance = 0.0;
  edgeworth_vavilov_moments(kappa, beta2, mean, variance);
  EXPECT_NEAR(mean, s1, 1e-4);
  EXPECT_NEAR(variance / (s2 - s1 * s1), 1.0, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(KappaBeta2, EdgeworthMoments,
                         testing::Combine(testing::Values(0.29, 0.6, 1.0, 4.0, 12.0), testing::Values(0.0, 0.5, 0.99)));
