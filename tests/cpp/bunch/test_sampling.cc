/*
 * Checks the path from a tabulated density to a set of samples. The table builders return two
 * columns, abscissa and value; randPDF inverts the cumulative distribution of such a table at
 * numbers u taken from one column of a matrix; randu, qrand and qrandn supply random or
 * quasi-random points. Expected values come from closed forms, from GSL's own CDFs and generators,
 * or from replaying the engine. The Randu replay test depends on the state of the shared VRL
 * engine, so the order of its seeding and draws matters.
 */
#include <gtest/gtest.h>

#include <gsl/gsl_cdf.h>
#include <gsl/gsl_qrng.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <valarray>

#include "vireloc/bunch/sampling.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"

#include "../test_support.hh"

namespace {

MatrixNd column(std::initializer_list<double> values)
{
  MatrixNd U(values.size(), 1);
  size_t i = 0;
  for (double v : values)
    U(i++, 0) = v;
  return U;
}

// Standard normal truncated to [-c, c]: the inverse of its CDF.
double truncated_normal_quantile(double u, double c)
{
  // The mass inside the cut is rescaled to 1: u = 0 gives -c, u = 1 gives c, and u = 0.5 gives 0
  // by symmetry.
  const double lo = gsl_cdf_ugaussian_P(-c), hi = gsl_cdf_ugaussian_P(c);
  return gsl_cdf_ugaussian_Pinv(lo + u * (hi - lo));
}

// Halton point i (0-based) in the given prime base: the radical inverse of i + 1.
double radical_inverse(unsigned long k, unsigned base)
{
  // Digits of k are taken lowest first and weighted 1/base, 1/base^2 and so on. For k = 6 in base
  // 2 the digits are 0, 1, 1, giving 0.25 + 0.125 = 0.375.
  double r = 0, f = 1.0 / base;
  for (; k > 0; k /= base, f /= base)
    r += double(k % base) * f;
  return r;
}

}  // namespace

TEST(SamplingTables, GaussianTableIsNormalisedInIndexUnits)
{
  const MatrixNd T = gauss(1, 5, 1001);
  ASSERT_EQ(T.rows(), 1001);
  ASSERT_EQ(T.cols(), 2);
  EXPECT_DOUBLE_EQ(T(0, 0), -5);
  EXPECT_DOUBLE_EQ(T(500, 0), 0);
  EXPECT_DOUBLE_EQ(T(1000, 0), 5);
  // density 1/sqrt(2 pi) times the spacing 0.01, over the mass inside the cut
  const double mass = gsl_cdf_ugaussian_P(5) - gsl_cdf_ugaussian_P(-5);
  EXPECT_NEAR(T(500, 1), 0.01 / std::sqrt(2 * M_PI) / mass, 1e-10);
  // Row 100 lies at -5 + 100 * 0.01 = -4, so the ratio to the centre is exp(-8); the normalisation
  // cancels in it.
  EXPECT_NEAR(T(100, 1) / T(500, 1), std::exp(-0.5 * 16), 1e-12);
}

TEST(SamplingTables, EvenPointCountClosesWithTheLastInterval)
{
  // Four points leave three intervals of 2/3. Density 1/2 times that spacing is 1/3 per row, and
  // three intervals of 1/3 add up to 1.
  const MatrixNd T = uniform(1, 4);
  const double x[] = {-1, -1.0 / 3, 1.0 / 3, 1};
  for (int j = 0; j < 4; ++j) {
    EXPECT_DOUBLE_EQ(T(j, 0), x[j]);
    EXPECT_DOUBLE_EQ(T(j, 1), 1.0 / 3);
  }
  EXPECT_DOUBLE_EQ(uniform(3, 2)(0, 1), 1.0);  // two points: trapezoid
  // The unary plus turns both lambdas into plain function pointers; as two different closure types
  // they could not share one braced list. Zero points must still give a table of two columns.
  for (auto *m : {+[] { return gauss(1, 2, 0); }, +[] { return hparabola(1, 0); }}) {
    const MatrixNd E = m();
    EXPECT_EQ(E.rows(), 0);
    EXPECT_EQ(E.cols(), 2);
  }
}

// Every builder: the abscissae cover its range, the values follow its density
// shape, and the values integrate (trapezoid, spacing 1) to 1 up to O(h^2).
TEST(SamplingTables, BuildersFollowTheirDensities)
{
  struct Case {
    const char *name;
    MatrixNd T;
    double x0, x1;
    std::function<double(double)> shape;
  };
  // A parabola that vanishes at +-a has variance a^2 / 5, so an rms of 0.8 needs a = 0.8 sqrt(5).
  const double a = 0.8 * std::sqrt(5.0);
  auto gshape = [](double x) { return std::exp(-x * x / (2 * 1.5 * 1.5)); };
  auto ggshape = [](double x) { return std::exp(-std::pow(std::fabs(x) / (0.7 * std::sqrt(2.0)), 1.5)); };
  // The exponent is zero at |x| = 1, so the profile is at half height there: the first argument,
  // 2, is the full width, and the table runs to twice that on either side.
  auto pshape = [](double x) { return 1 / (1 + std::exp(2 * (2 * std::fabs(x) - 2.0) / 0.3)); };
  auto qshape = [a](double x) { return 1 - (x / a) * (x / a); };
  auto flat = [](double) { return 1.0; };
  const Case cases[] = {
      {"gauss", gauss(1.5, 3, 601), -4.5, 4.5, gshape},
      {"hgauss", hgauss(1.5, 3, 600), 0, 4.5, gshape},
      {"generalized_gauss", generalized_gauss(0.7, 4, 1.5, 801), -2.8, 2.8, ggshape},
      {"generalized_hgauss", generalized_hgauss(0.7, 4, 1.5, 800), 0, 2.8, ggshape},
      {"uniform", uniform(2, 11), -2, 2, flat},
      {"huniform", huniform(2, 10), 0, 2, flat},
      {"plateau", plateau(2, 0.3, 1001), -4, 4, pshape},
      {"hplateau", hplateau(2, 0.3, 1000), 0, 4, pshape},
      {"parabola", parabola(0.8, 999), -a, a, qshape},
      {"hparabola", hparabola(0.8, 1000), 0, a, qshape},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t n = c.T.size1();
    EXPECT_NEAR(c.T(0, 0), c.x0, 1e-12);
    EXPECT_NEAR(c.T(n - 1, 0), c.x1, 1e-12);
    // Ratios to one reference row remove the normalisation. The row must be inside the table,
    // since the parabolas are zero at their ends and would divide by zero.
    const size_t mid = n / 3;
    double trapezoid = 0;
    for (size_t j = 0; j < n; ++j) {
      if (j > 0)
        trapezoid += 0.5 * (c.T(j, 1) + c.T(j - 1, 1));
      EXPECT_NEAR(c.T(j, 1) / c.T(mid, 1), c.shape(c.T(j, 0)) / c.shape(c.T(mid, 0)), 1e-9);
    }
    EXPECT_NEAR(trapezoid, 1.0, 1e-4);
  }
  // small p: Gamma(1/p) overflows (GSL would call its error handler), the
  // table is still the normalised shape
  const MatrixNd S = generalized_gauss(1, 3, 0.004, 101);
  // Here 1/p is 250, while Gamma leaves the range of a double a little above 171. Row 50 is x = 0,
  // where the shape is 1, so dividing by it leaves the bare shape.
  for (int j = 0; j < 101; ++j) {
    ASSERT_TRUE(std::isfinite(S(j, 1))) << j;
    EXPECT_NEAR(S(j, 1) / S(50, 1), std::exp(-std::pow(std::fabs(S(j, 0)) / std::sqrt(2.0), 0.004)), 1e-12);
  }
  // p = 2 is the Gaussian of the same rms
  const MatrixNd G = gauss(0.6, 4, 401), P = generalized_gauss(0.6, 4, 2, 401);
  for (int j = 0; j < 401; ++j)
    EXPECT_NEAR(P(j, 1), G(j, 1), 1e-13);
}

TEST(RandPDF, InverseCumulativeDistributions)
{
  // uniform: u -> (2u - 1) L
  const MatrixNd U = column({0, 0.1, 0.37, 0.5, 0.9, 0.999});
  // The last two arguments are the column of U to read and the wrap switch. As an example, u =
  // 0.37 gives (0.74 - 1) * 2.5 = -0.65.
  const std::valarray<double> s = randPDF(uniform(2.5, 101), U, 0, false);
  ASSERT_EQ(s.size(), 6u);
  for (size_t i = 0; i < 6; ++i)
    EXPECT_NEAR(s[i], (2 * U(i, 0) - 1) * 2.5, 1e-9);
  // Gaussian table: the quantiles of the normal truncated at the cut (GSL's own)
  const MatrixNd V = column({0.001, 0.02, 0.16, 0.5, 0.7, 0.975, 0.9999});
  const std::valarray<double> g = randPDF(gauss(1, 5, 1001), V, 0, false);
  for (size_t i = 0; i < V.size1(); ++i)
    EXPECT_NEAR(g[i], truncated_normal_quantile(V(i, 0), 5), 2e-4) << V(i, 0);
  // u = 0 gives the first abscissa; u above the cumulative range gives NaN
  const std::valarray<double> e = randPDF(parabola(1, 501), column({0, 1.5, -0.1}), 0, false);
  EXPECT_NEAR(e[0], -std::sqrt(5.0), 1e-12);
  EXPECT_TRUE(std::isnan(e[1]));
  // A u below the range is NaN too, not clamped to the first abscissa, and the bad entries leave
  // e[0] intact.
  EXPECT_TRUE(std::isnan(e[2]));
}

TEST(RandPDF, WrapPutsTheFirstRowOnTheMedian)
{
  const MatrixNd T = gauss(2, 4, 1001);
  MatrixNd U(5, 2);
  const double u[] = {0.93, 0.43, 0.18, 0.99, 0.05};
  for (int i = 0; i < 5; ++i) {
    U(i, 0) = 0.0;  // unused column
    U(i, 1) = u[i];
  }
  // Column 1 holds the numbers; the zeros in column 0 would put all samples on one value if the
  // wrong column were read.
  const std::valarray<double> s = randPDF(T, U, 1, true);
  EXPECT_NEAR(s[0], 0.0, 1e-9);
  for (int i = 1; i < 5; ++i) {
    // Wrapping shifts all u by the amount that takes the first to 0.5, modulo 1. For u = 0.18 this
    // is 0.18 - 0.93 + 0.5 = -0.25; fmod keeps the sign, so 1 is added to get 0.75.
    double w = std::fmod(u[i] - u[0] + 0.5, 1.0);
    if (w < 0)
      w += 1;
    // The cut of 4 is in units of the rms, so the unit-normal quantile is scaled by the rms of 2.
    EXPECT_NEAR(s[i], 2 * truncated_normal_quantile(w, 4), 5e-4) << i;
  }
  // A single row is its own first row and lands on the median whatever its u; with no rows there
  // is nothing to shift and the result is empty.
  const std::valarray<double> one = randPDF(T, column({0.77}), 0, true);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0], 0.0, 1e-9);
  EXPECT_EQ(randPDF(T, MatrixNd(0, 1), 0, true).size(), 0u);
}

TEST(RandPDF, SharpEdgesAndFlatEndsStayInsideTheTable)
{
  // r much smaller than the spacing: the one-interval steps of the cumulative
  // distribution dip at the edges; the dips and the flat ends are skipped.
  const MatrixNd T = plateau(1, 1e-4, 1000);
  const MatrixNd U = randu(2000, 1);
  std::valarray<double> s;
  EXPECT_EQ(captured_stderr([&] { s = randPDF(T, U, 0, false); }), "");
  size_t inside_top = 0;
  for (double v : s) {
    ASSERT_GE(v, -2.0);
    ASSERT_LE(v, 2.0);
    // The edges are at +-0.5 and the spacing is about 0.004, so 0.51 allows a sample to stray by
    // some two intervals.
    inside_top += std::fabs(v) <= 0.51;
  }
  // the spline spans the dropped flat ends in one knot interval each
  EXPECT_GE(double(inside_top), 0.99 * double(s.size()));
}

TEST(RandPDF, UnusableInputIsReported)
{
  const MatrixNd U = column({0.2, 0.6});
  std::valarray<double> s;
  EXPECT_EQ(captured_stderr([&] { s = randPDF(gauss(1, 3, 101), U, 1, false); }),
            "error: randPDF(): column 1 is outside the 1-column matrix\n");
  EXPECT_EQ(s.size(), 0u);
  // Too few points, no rows, no value column and no mass. Unlike a bad column index, which gives
  // an empty result, a bad table keeps one NaN per row of U.
  for (const MatrixNd &bad : {uniform(1, 2), MatrixNd(0, 2), MatrixNd(5, 1, 1.0), MatrixNd(50, 2, 0.0)}) {
    EXPECT_NE(captured_stderr([&] { s = randPDF(bad, U, 0, false); }), "");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_TRUE(std::isnan(s[0]) && std::isnan(s[1]));
  }
}

TEST(Randu, ColumnsFilledFirstFromOneEngineValue)
{
  VRL::rng_set("mt19937");
  VRL::rng_set_seed(42);
  const MatrixNd R = randu(2, 3);
  // This is the engine's second value if randu took exactly one; the replay below compares against
  // it.
  const uint64_t next = VRL::rng_get_value();
  VRL::rng_set_seed(42);
  // The replay seeds a local engine with the low 32 bits of the first value, as randu is expected
  // to do.
  std::mt19937 local(uint32_t(VRL::rng_get_value()));
  EXPECT_EQ(VRL::rng_get_value(), next);  // exactly one value consumed
  std::uniform_real_distribution<double> dist(0, 1);
  // The loop order is part of the check: dist(local) advances at each call, so rows must run
  // fastest.
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(R(i, j), dist(local)) << i << "," << j;
  const MatrixNd R2 = randu(2, 3);
  EXPECT_NE(R2(0, 0), R(0, 0));
  // empty shapes still take their value
  VRL::rng_set_seed(42);
  EXPECT_EQ(randu(0, 4).rows(), 0);
  VRL::rng_get_value();
  // R2 came from the third value after seeding. The empty randu and the explicit draw use up the
  // first two, so this call must reproduce it.
  EXPECT_EQ(randu(2, 3), R2);
  VRL::rng_set("mt19937");
}

TEST(Randu, MomentsOfTheUniformDistribution)
{
  const MatrixNd R = randu(20000, 2);
  for (int j = 0; j < 2; ++j) {
    const double m = R.col(j).mean();
    const double v = (R.col(j).array() - m).square().mean();
    EXPECT_NEAR(m, 0.5, 5 * std::sqrt(1.0 / 12 / 20000));
    // The variance of a sample variance is (1/80 - 1/144) / n = 1/180 / n for uniform numbers;
    // both bounds are five standard deviations wide.
    EXPECT_NEAR(v, 1.0 / 12, 5 * std::sqrt(1.0 / 180 / 20000));
    EXPECT_GE(R.col(j).minCoeff(), 0.0);
    EXPECT_LT(R.col(j).maxCoeff(), 1.0);
  }
}

TEST(Qrand, SequencesAreGslsOwnAndStartAfresh)
{
  struct Case {
    const char *name;
    const gsl_qrng_type *type;
    size_t D;
  };
  const Case cases[] = {{"sobol", gsl_qrng_sobol, 40},
                        {"halton", gsl_qrng_halton, 7},
                        {"niederreiter", gsl_qrng_niederreiter_2, 12},
                        {"reversehalton", gsl_qrng_reversehalton, 5}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const MatrixNd Q = qrand(50, c.D, c.name);
    ASSERT_EQ(Q.size1(), 50u);
    ASSERT_EQ(Q.size2(), c.D);
    // A new GSL generator starts at the beginning of its sequence, and equality is exact because
    // no arithmetic should come between the two.
    gsl_qrng *g = gsl_qrng_alloc(c.type, unsigned(c.D));
    std::vector<double> p(c.D);
    for (size_t i = 0; i < 50; ++i) {
      gsl_qrng_get(g, p.data());
      for (size_t d = 0; d < c.D; ++d)
        EXPECT_EQ(Q(i, d), p[d]);
    }
    gsl_qrng_free(g);
    // A repeated call gives the same points, so no position in the sequence may be carried over
    // between calls.
    EXPECT_EQ(qrand(50, c.D, c.name), Q);
  }
  // Halton: radical inverses of 1, 2, ... in the first primes
  const MatrixNd H = qrand(200, 4);
  // With no name given the sequence is Halton. Its first row is 1/2, 1/3, 1/5, 1/7 rather than the
  // origin, hence i + 1 below.
  const unsigned primes[] = {2, 3, 5, 7};
  for (unsigned long i = 0; i < 200; ++i)
    for (int d = 0; d < 4; ++d)
      EXPECT_NEAR(H(i, d), radical_inverse(i + 1, primes[d]), 1e-12);
}

TEST(Qrand, UnknownNamesAndTooManyDimensions)
{
  MatrixNd Q;
  // Names are case-sensitive. An unknown one falls back to Halton with a message, whereas too many
  // dimensions give an empty matrix.
  EXPECT_EQ(captured_stderr([&] { Q = qrand(3, 2, "Sobol"); }),
            "error: 'Sobol' distribution is unknown, using 'halton' instead. Alternative options are "
            "'reversehalton', 'niederreiter', and 'sobol'.\n");
  EXPECT_EQ(Q, qrand(3, 2, "halton"));

  struct Case {
    const char *name;
    size_t D;
    const char *message;
  };
  const Case cases[] = {
      {"niederreiter", 13, "error: qrand(): the 'niederreiter' sequence has at most 12 dimensions, 13 were asked\n"},
      {"sobol", 41, "error: qrand(): the 'sobol' sequence has at most 40 dimensions, 41 were asked\n"},
      {"halton", 1230, "error: qrand(): the 'halton' sequence has at most 1229 dimensions, 1230 were asked\n"},
      {"reversehalton", 5000, "error: qrand(): the 'reversehalton' sequence has at most 1229 dimensions, 5000 were asked\n"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(captured_stderr([&] { Q = qrand(4, c.D, c.name); }), c.message);
    EXPECT_EQ(Q.size(), 0);
  }
  // The limit itself is accepted: 1229 dimensions work where 1230 were refused.
  EXPECT_EQ(qrand(3, 1229, "halton").cols(), 1229);
  EXPECT_EQ(qrand(0, 3).rows(), 0);
  EXPECT_EQ(qrand(3, 0).cols(), 0);
}

TEST(Qrandn, QuantilesOfTheTruncatedNormal)
{
  const MatrixNd Q = qrand(3000, 3, "sobol");
  const MatrixNd G = qrandn(3000, 3, "sobol");
  ASSERT_EQ(G.size1(), 3000u);
  ASSERT_EQ(G.size2(), 3u);
  for (size_t i = 0; i < 3000; ++i)
    for (size_t d = 0; d < 3; ++d) {
      ASSERT_LE(std::fabs(G(i, d)), 5.0);
      // Near 0 and 1 the quantile is so steep that a tiny error in the cumulative moves it far, so
      // there only the cut at 5 is checked.
      if (Q(i, d) > 1e-4 && Q(i, d) < 1 - 1e-4) {
        EXPECT_NEAR(G(i, d), truncated_normal_quantile(Q(i, d), 5), 2e-4);
      }
    }
  // The refusal of a 13th dimension by qrand carries through as an empty result.
  EXPECT_EQ(qrandn(4, 13, "niederreiter").size(), 0);
}
