// Statistics kernels against GSL and full sorts; get_info of both bunch kinds
// with selectors, thread counts and degenerate bunches.
#include <gtest/gtest.h>

#include <gsl/gsl_statistics_double.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/runtime/VRL.hh"

#include "../test_support.hh"

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Restores the thread count when a test changes it.
struct ThreadCount {
  size_t saved = VRL::number_of_threads;
  ~ThreadCount() { VRL::number_of_threads = saved; }
};

Bunch6d gaussian_bunch(size_t n, unsigned seed)
{
  Bunch6d b(n);
  std::mt19937_64 g(seed);
  std::normal_distribution<double> u(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = b.particles[i];
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = 2;
    p.x = u(g);
    p.xp = 0.5 * p.x + u(g);
    p.y = 3 * u(g);
    p.yp = u(g);
    p.t = u(g);
    p.Pc = 100 + 0.1 * u(g) + 0.05 * p.x;
    p.id = int32_t(i);
  }
  return b;
}

// Takes the particles with even index only.
struct EvenIds : ParticleSelector {
  bool operator()(const Particle &p) const override { return p.is_valid() && p.id % 2 == 0; }
  bool operator()(const ParticleT &p) const override { return p.is_valid() && p.id % 2 == 0; }
};

// Takes the particles with odd index only (never the reference id 0).
struct OddIds : ParticleSelector {
  bool operator()(const Particle &p) const override { return p.is_valid() && p.id % 2 != 0; }
  bool operator()(const ParticleT &p) const override { return p.is_valid() && p.id % 2 != 0; }
};

}  // namespace

TEST(BunchStatistics, WeightedCovarianceFollowsGsl)
{
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(0.0, 2.0);
  const size_t n = 57;
  std::vector<double> x(n), y(n), w(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = u(g);
    y[i] = u(g) + x[i];
    w[i] = (i % 5 == 0) ? 0.0 : u(g);
  }
  const double mx = gsl_stats_wmean(w.data(), 1, x.data(), 1, n);
  EXPECT_NEAR(stats_wcovariance_m(w.data(), 1, x.data(), 1, x.data(), 1, n, mx, mx), gsl_stats_wvariance_m(w.data(), 1, x.data(), 1, n, mx), 1e-13);
  // Unit weights: the n - 1 sample covariance.
  std::vector<double> ones(n, 1.0);
  EXPECT_NEAR(stats_wcovariance_m(ones.data(), 1, x.data(), 1, y.data(), 1, n, 1.0, 2.0), gsl_stats_covariance_m(x.data(), 1, y.data(), 1, n, 1.0, 2.0), 1e-13);
  // Entries of weight 0 take no part, whatever they hold.
  x[5] = nan_;
  EXPECT_TRUE(std::isfinite(stats_wcovariance_m(w.data(), 1, x.data(), 1, y.data(), 1, n, 1.0, 1.0)));
  // Strides: every second entry of interleaved data.
  std::vector<double> xy(2 * n);
  for (size_t i = 0; i < n; ++i)
    xy[2 * i] = y[i], xy[2 * i + 1] = -y[i];
  EXPECT_NEAR(stats_wcovariance_m(ones.data(), 1, xy.data(), 2, xy.data() + 1, 2, n, 0.0, 0.0), -gsl_stats_covariance_m(y.data(), 1, y.data(), 1, n, 0.0, 0.0), 1e-12);
  EXPECT_TRUE(std::isnan(stats_wcovariance_m(w.data(), 1, x.data(), 1, y.data(), 1, 0, 0.0, 0.0)));
}

TEST(BunchStatistics, PercentilesAreTheRanksOfASortedList)
{
  std::mt19937_64 g(4);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (size_t n : {1, 2, 3, 10, 11, 99, 100, 101, 999, 1000, 1001, 5003}) {
    std::vector<double> v(n);
    for (double &x : v)
      x = u(g);
    std::vector<double> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    const Percentiles p = radius_percentiles(v);
    const double m = double(n - 1);
    EXPECT_EQ(p.max, sorted.back()) << n;
    EXPECT_EQ(p.q90, sorted[size_t(std::floor(0.9 * m))]) << n;
    EXPECT_EQ(p.q99, sorted[size_t(std::floor(0.99 * m))]) << n;
    EXPECT_EQ(p.q999, sorted[size_t(std::floor(0.999 * m))]) << n;
  }
  std::vector<double> empty;
  const Percentiles z = radius_percentiles(empty);
  EXPECT_EQ(z.max + z.q90 + z.q99 + z.q999, 0.0);
}

TEST(BunchStatistics, SymmetricDeterminant)
{
  MatrixNd A(3, 3);
  A << 4, 1, 0.5, 1, 3, -0.2, 0.5, -0.2, 2;
  EXPECT_NEAR(symmetric_determinant(A), A.determinant(), 1e-12);
  EXPECT_EQ(symmetric_determinant(MatrixNd(0, 0)), 0.0);
  EXPECT_EQ(symmetric_determinant(MatrixNd(2, 3, 1.0)), 0.0);
  A(1, 1) = nan_;
  EXPECT_TRUE(std::isnan(symmetric_determinant(A)));
}

TEST(BunchStatistics, SpreadsMatchGslOverTheWorkColumns)
{
  const Bunch6d b = gaussian_bunch(500, 8);
  const Bunch6d_info info = b.get_info();
  std::vector<double> x, E;
  for (const Particle &p : b.particles) {
    x.push_back(p.x);
    E.push_back(p.get_total_energy());
  }
  EXPECT_NEAR(info.sigma_x, gsl_stats_sd_m(x.data(), 1, x.size(), info.mean_x), 1e-13);
  EXPECT_NEAR(info.sigma_E, gsl_stats_sd_m(E.data(), 1, E.size(), info.mean_E), 1e-13);
  EXPECT_DOUBLE_EQ(info.transmission, 1000.0);
}

TEST(BunchStatistics, ResultsDependOnlyOnTheThreadCount)
{
  ThreadCount guard;
  const Bunch6d b = gaussian_bunch(20001, 9);
  const Bunch6dT bt(b, 0.0);
  VRL::number_of_threads = 1;
  const Bunch6d_info one = b.get_info();
  const Bunch6dT_info oneT = bt.get_info();
  VRL::number_of_threads = 4;
  const Bunch6d_info four = b.get_info(), again = b.get_info();
  const Bunch6dT_info fourT = bt.get_info(), againT = bt.get_info();
  EXPECT_EQ(std::memcmp(&four, &again, sizeof four), 0);
  EXPECT_EQ(std::memcmp(&fourT, &againT, sizeof fourT), 0);
  // Other thread counts differ by rounding only.
  EXPECT_NEAR(one.emitt_x, four.emitt_x, 1e-12 * one.emitt_x);
  EXPECT_NEAR(one.emitt_6d, four.emitt_6d, 1e-11 * one.emitt_6d);
  EXPECT_EQ(one.rmax99, four.rmax99);
  EXPECT_NEAR(oneT.emitt_4d, fourT.emitt_4d, 1e-11 * oneT.emitt_4d);
  EXPECT_EQ(oneT.xmax90, fourT.xmax90);
}

TEST(BunchStatistics, SelectorChoosesTheSummarisedParticles)
{
  const Bunch6d b = gaussian_bunch(40, 10);
  Bunch6d even(0);
  for (const Particle &p : b.particles)
    if (p.id % 2 == 0)
      even.particles.push_back(p);
  const Bunch6d_info sel = b.get_info(EvenIds()), ref = even.get_info();
  EXPECT_DOUBLE_EQ(sel.mean_x, ref.mean_x);
  EXPECT_DOUBLE_EQ(sel.sigma_y, ref.sigma_y);
  EXPECT_DOUBLE_EQ(sel.emitt_x, ref.emitt_x);
  EXPECT_DOUBLE_EQ(sel.transmission, 40.0);
}

TEST(BunchStatistics, SBasedReferenceIgnoresTheSelector)
{
  const Bunch6d b = gaussian_bunch(40, 11);
  // Odd ids exclude the reference particle, which the s-based record still
  // takes: P0 / m0 is that of particle 0, and no warning is written.
  Bunch6d_info info;
  const std::string log = captured_stderr([&] { info = b.get_info(OddIds()); });
  EXPECT_EQ(log.find("centroid"), std::string::npos);
  Bunch6d odd(0);
  for (const Particle &p : b.particles)
    if (p.id % 2 != 0)
      odd.particles.push_back(p);
  odd.particles.front().id = 0;  // odd's own reference is its first particle
  const Bunch6d_info plain = odd.get_info();
  const double ratio = b.particles[0].Pc / odd.particles[0].Pc;
  EXPECT_NEAR(info.emitt_x, plain.emitt_x * ratio, 1e-12 * info.emitt_x);
}

TEST(BunchStatistics, TimeBasedReferenceConsultsTheSelector)
{
  const Bunch6dT b(gaussian_bunch(40, 12), 0.0);
  Bunch6dT_info info;
  const std::string log = captured_stderr([&] { info = b.get_info(OddIds()); });
  EXPECT_NE(log.find("as the beam's first particle was lost, Bunch6dT::get_info() will use the beam centroid as reference particle.\n"), std::string::npos);
  ParticleT ref;
  EXPECT_FALSE(b.get_reference_particle(ref, OddIds()));
  EXPECT_NEAR(ref.Pz, b.get_average_particle(OddIds()).Pz, 1e-12);
  // The same as a bunch of the odd particles alone, which has no id 0 and so
  // takes the centroid of all its particles.
  Bunch6dT odd(0);
  for (const ParticleT &p : b.particles)
    if (p.id % 2 != 0)
      odd.particles.push_back(p);
  const Bunch6dT_info plain = odd.get_info();
  EXPECT_NEAR(info.beta_x, plain.beta_x, 1e-12 * plain.beta_x);
  EXPECT_NEAR(info.emitt_y, plain.emitt_y, 1e-12 * plain.emitt_y);
  const std::string quiet = captured_stderr([&] { info = b.get_info(EvenIds()); });
  EXPECT_EQ(quiet.find("centroid"), std::string::npos);
}

TEST(BunchStatistics, OneSelectedParticle)
{
  const Bunch6d b = gaussian_bunch(10, 13);
  struct OnlyFirst : ParticleSelector {
    bool operator()(const Particle &p) const override { return p.id == 0; }
    bool operator()(const ParticleT &p) const override { return p.id == 0; }
  };
  const Bunch6d_info s = b.get_info(OnlyFirst());
  EXPECT_EQ(s.mean_x, b.particles[0].x);
  EXPECT_EQ(s.sigma_x, 0.0);
  EXPECT_EQ(s.emitt_6d, 0.0);
  const Bunch6dT_info t = Bunch6dT(b).get_info(OnlyFirst());
  EXPECT_EQ(t.mean_X, b.particles[0].x);
  EXPECT_TRUE(std::isnan(t.sigma_X));
  EXPECT_TRUE(std::isnan(t.emitt_x));
  EXPECT_TRUE(std::isnan(t.emitt_6d));
}
