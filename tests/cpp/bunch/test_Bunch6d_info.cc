// Statistics kernels against GSL and full sorts; get_info of both bunch kinds
// with selectors, thread counts and degenerate bunches, and field by field
// against a serial implementation of the statistics.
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
#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"

#include "../test_support.hh"

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();

using test_support::gaussian_bunch;
using test_support::ThreadCount;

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
  // The first particle is good, only left out (as one not yet emitted): the
  // centroid stands in without a word.
  const std::string log = captured_stderr([&] { info = b.get_info(OddIds()); });
  EXPECT_EQ(log.find("centroid"), std::string::npos);
  // Lost, it is worth the warning, whatever the selector.
  Bunch6dT lost = b;
  lost.particles[0].t_lost = 1.0;
  for (const bool odd : {true, false}) {
    const std::string warned = captured_stderr([&] { odd ? lost.get_info(OddIds()) : lost.get_info(); });
    EXPECT_NE(warned.find("as the beam's first particle was lost, Bunch6dT::get_info() will use the beam centroid as reference particle.\n"),
              std::string::npos);
  }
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

// ---- get_info against a straightforward implementation of the statistics
// written here (serial compensated means, GSL's weighted means and
// variances, centred covariances, full-list selection of the order
// statistics), field by field, on random bunches, bunches with lost
// particles, with identical values, with narrow extents and with varying
// weights, at 1, 2 and 8 threads ----

namespace {

// ---- the reference statistics, step by step and serial ----

// Weighted mean, variance and covariance of columns over the weights w.
double wmean(const std::vector<double> &w, const std::vector<double> &v) { return gsl_stats_wmean(w.data(), 1, v.data(), 1, v.size()); }
double wvar(const std::vector<double> &w, const std::vector<double> &v, double m) { return gsl_stats_wvariance_m(w.data(), 1, v.data(), 1, v.size(), m); }
double wcov(const std::vector<double> &w, const std::vector<double> &a, const std::vector<double> &b, double ma, double mb)
{
  return stats_wcovariance_m(w.data(), 1, a.data(), 1, b.data(), 1, a.size(), ma, mb);
}

// The covariance matrix of six columns about their means; the column
// `scaled` is multiplied by k.
MatrixNd covariance(const std::vector<double> &w, const std::vector<double> (&c)[6], const double (&m)[6], int scaled, double k)
{
  MatrixNd V(6, 6);
  for (int u = 0; u < 6; ++u)
    for (int v = 0; v < 6; ++v) {
      double value = u == v ? wvar(w, c[u], m[u]) : wcov(w, c[u], c[v], m[u], m[v]);
      if (u == scaled)
        value *= k;
      if (v == scaled)
        value *= k;
      V(u, v) = value;
    }
  return V;
}

// |det|^(1/k) of the leading k x k block; 0 when a variance of it is 0.
double volume(const MatrixNd &V, int k)
{
  for (int i = 0; i < k; ++i)
    if (V(i, i) == 0.0)
      return 0.0;
  return std::pow(std::fabs(symmetric_determinant(MatrixNd(V.topLeftCorner(k, k)))), 1.0 / k);
}

struct Extents {
  Percentiles r, x, y;
};

Extents extents(std::vector<double> r2, std::vector<double> ax, std::vector<double> ay) { return {radius_percentiles(r2), radius_percentiles(ax), radius_percentiles(ay)}; }

template <typename Info>
void put_extents(Info &info, const Extents &e)
{
  info.rmax = std::sqrt(e.r.max);
  info.rmax90 = std::sqrt(e.r.q90);
  info.rmax99 = std::sqrt(e.r.q99);
  info.rmax99p9 = std::sqrt(e.r.q999);
  info.xmax = e.x.max;
  info.xmax90 = e.x.q90;
  info.xmax99 = e.x.q99;
  info.ymax = e.y.max;
  info.ymax90 = e.y.q90;
  info.ymax99 = e.y.q99;
}

Particle serial_average(const Bunch6d &b, const ParticleSelector &sel)
{
  KahanSum mass, x, xp, y, yp, t, Pc;
  double count = 0;
  for (const Particle &p : b.particles)
    if (sel(p)) {
      mass += p.mass;
      x += p.x;
      xp += p.xp;
      y += p.y;
      yp += p.yp;
      t += p.t;
      Pc += p.Pc;
      ++count;
    }
  Particle a;
  if (count > 0) {
    a.mass = mass.value() / count;
    a.x = x.value() / count;
    a.xp = xp.value() / count;
    a.y = y.value() / count;
    a.yp = yp.value() / count;
    a.t = t.value() / count;
    a.Pc = Pc.value() / count;
  }
  return a;
}

Bunch6d_info reference_info(const Bunch6d &b, const ParticleSelector &sel)
{
  Bunch6d_info info;
  info.S = b.S;
  const size_t n = b.particles.size();
  Particle ref;
  const Particle *first = nullptr;
  for (const Particle &p : b.particles)
    if (p.id == 0) {
      first = &p;
      break;
    }
  // Lost, particle 0 stays the reference while its mass and momentum are finite.
  const bool usable = first && (first->is_valid() || (std::isfinite(first->Pc) && std::isfinite(first->mass)));
  ref = usable ? *first : serial_average(b, ParticleSelector());
  const double m0 = ref.mass, P0 = ref.Pc;
  std::vector<double> w(n, 0.0), E(n, 0.0), Px(n, 0.0), Py(n, 0.0), Pc(n, 0.0), S[3], c[6], r2, ax, ay;
  for (auto &v : S)
    v.assign(n, 0.0);
  for (auto &v : c)
    v.assign(n, 0.0);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const Particle &p = b.particles[i];
    if (!sel(p))
      continue;
    ++count;
    w[i] = 1;
    E[i] = std::sqrt(p.mass * p.mass + p.Pc * p.Pc);
    const double nn = norm3(p.xp, p.yp, 1000.0);
    Px[i] = p.xp * p.Pc / nn;
    Py[i] = p.yp * p.Pc / nn;
    Pc[i] = p.Pc;
    S[0][i] = p.Sx;
    S[1][i] = p.Sy;
    S[2][i] = p.Sz;
    const double col[6] = {p.x, p.xp, p.y, p.yp, p.t, E[i]};
    for (int k = 0; k < 6; ++k)
      c[k][i] = col[k];
    r2.push_back(p.x * p.x + p.y * p.y);
    ax.push_back(std::fabs(p.x));
    ay.push_back(std::fabs(p.y));
    info.transmission += p.N;
  }
  if (count == 0)
    return info;
  put_extents(info, extents(r2, ax, ay));
  const Particle mean = serial_average(b, sel);
  info.mean_x = mean.x;
  info.mean_y = mean.y;
  info.mean_t = mean.t;
  info.mean_xp = mean.xp;
  info.mean_yp = mean.yp;
  info.mean_P = mean.Pc;
  info.mean_E = wmean(w, E);
  info.mean_K = info.mean_E - mean.mass;
  info.mean_Px = wmean(w, Px);
  info.mean_Py = wmean(w, Py);
  std::vector<double> Pz(n, 0.0);
  for (size_t i = 0; i < n; ++i)
    if (w[i] > 0)
      Pz[i] = 1000.0 * Pc[i] / norm3(c[1][i], c[3][i], 1000.0);
  info.mean_Pz = wmean(w, Pz);
  info.mean_Sx = wmean(w, S[0]);
  info.mean_Sy = wmean(w, S[1]);
  info.mean_Sz = wmean(w, S[2]);
  if (count < 2)
    return info;
  const double m[6] = {mean.x, mean.xp, mean.y, mean.yp, mean.t, info.mean_E};
  const MatrixNd V = covariance(w, c, m, 5, 1000.0 / P0);
  const double scale = P0 / m0;
  info.emitt_6d = scale * volume(V, 6);
  info.emitt_4d = scale * volume(V, 4);
  info.sigma_x = std::sqrt(V(0, 0));
  info.sigma_y = std::sqrt(V(2, 2));
  info.sigma_t = std::sqrt(V(4, 4));
  info.sigma_E = std::sqrt(wvar(w, E, info.mean_E));
  info.sigma_P = std::sqrt(wvar(w, Pc, mean.Pc));
  info.sigma_px = std::sqrt(wvar(w, Px, info.mean_Px)) * 1000.0 / P0;
  info.sigma_py = std::sqrt(wvar(w, Py, info.mean_Py)) * 1000.0 / P0;
  info.sigma_pt = info.sigma_E * 1000.0 / P0;
  auto area = [&](int a, int b2) { return std::sqrt(V(a, a) * V(b2, b2) - V(a, b2) * V(a, b2)); };
  const double ex0 = area(0, 1), ey0 = area(2, 3), ez = area(4, 5), Vee = V(5, 5);
  info.emitt_x = scale * ex0;
  info.emitt_y = scale * ey0;
  info.emitt_z = scale * ez;
  double ex = ex0, ey = ey0;
  auto free_area = [&](int a, int ap) {
    return std::sqrt((Vee * (V(a, a) * V(ap, ap) - V(a, ap) * V(a, ap)) - V(a, a) * V(ap, 5) * V(ap, 5) + 2 * V(a, ap) * V(a, 5) * V(ap, 5) - V(ap, ap) * V(a, 5) * V(a, 5)) / Vee);
  };
  if (Vee != 0) {
    info.disp_x = V(0, 5) / Vee;
    info.disp_y = V(2, 5) / Vee;
    info.disp_z = V(4, 5) / Vee;
    info.disp_px = V(1, 5) / Vee;
    info.disp_py = V(3, 5) / Vee;
    ex = free_area(0, 1);
    ey = free_area(2, 3);
  }
  // The transverse planes at fixed energy, the longitudinal one plain.
  const double dx = Vee != 0 ? V(0, 5) * V(0, 5) / Vee : 0, dy = Vee != 0 ? V(2, 5) * V(2, 5) / Vee : 0;
  const double dxp = Vee != 0 ? V(0, 5) * V(1, 5) / Vee : 0, dyp = Vee != 0 ? V(2, 5) * V(3, 5) / Vee : 0;
  info.emitt_x_betatron = scale * ex;
  info.emitt_y_betatron = scale * ey;
  info.alpha_x = -(V(0, 1) - dxp) / ex;
  info.alpha_y = -(V(2, 3) - dyp) / ey;
  info.alpha_z = -V(4, 5) / ez;
  info.beta_x = (V(0, 0) - dx) / ex;
  info.beta_y = (V(2, 2) - dy) / ey;
  info.beta_z = V(4, 4) / ez;
  return info;
}

Bunch6dT_info reference_info(const Bunch6dT &b, const ParticleSelector &sel)
{
  Bunch6dT_info info;
  info.t = b.t;
  const size_t n = b.particles.size();
  std::vector<double> w(n, 0.0), E(n, 0.0), S[3], c[6], r2, ax, ay;
  for (auto &v : S)
    v.assign(n, 0.0);
  for (auto &v : c)
    v.assign(n, 0.0);
  double count = 0, mass = 0, sums[6] = {};
  for (size_t i = 0; i < n; ++i) {
    const ParticleT &p = b.particles[i];
    if (!sel(p))
      continue;
    ++count;
    w[i] = 1;
    E[i] = norm4_scaled(p.mass, p.Px, p.Py, p.Pz);
    S[0][i] = p.Sx;
    S[1][i] = p.Sy;
    S[2][i] = p.Sz;
    const double col[6] = {p.X, p.Px, p.Y, p.Py, p.Z, p.Pz};
    for (int k = 0; k < 6; ++k) {
      c[k][i] = col[k];
      sums[k] += col[k];
    }
    mass += p.mass;
    r2.push_back(p.X * p.X + p.Y * p.Y);
    ax.push_back(std::fabs(p.X));
    ay.push_back(std::fabs(p.Y));
    info.transmission += p.N;
  }
  if (count == 0)
    return info;
  put_extents(info, extents(r2, ax, ay));
  double m[6];
  for (int k = 0; k < 6; ++k)
    m[k] = sums[k] / count;
  const ParticleT *ref = nullptr;
  for (const ParticleT &p : b.particles)
    if (p.id == 0) {
      ref = sel(p) ? &p : nullptr;
      break;
    }
  const double m0 = ref ? ref->mass : mass / count;
  const double Pref = ref ? norm3(ref->Px, ref->Py, ref->Pz) : norm3(m[1], m[3], m[5]);
  info.mean_X = m[0];
  info.mean_Px = m[1];
  info.mean_Y = m[2];
  info.mean_Py = m[3];
  info.mean_Z = m[4];
  info.mean_Pz = m[5];
  info.mean_E = wmean(w, E);
  info.mean_K = info.mean_E - mass / count;
  info.mean_Sx = wmean(w, S[0]);
  info.mean_Sy = wmean(w, S[1]);
  info.mean_Sz = wmean(w, S[2]);
  const MatrixNd T = covariance(w, c, m, 6, 1.0);
  info.sigma_X = std::sqrt(T(0, 0));
  info.sigma_Px = std::sqrt(T(1, 1));
  info.sigma_Y = std::sqrt(T(2, 2));
  info.sigma_Py = std::sqrt(T(3, 3));
  info.sigma_Z = std::sqrt(T(4, 4));
  info.sigma_Pz = std::sqrt(T(5, 5));
  info.sigma_E = std::sqrt(wvar(w, E, info.mean_E));
  info.emitt_6d = 1000.0 * volume(T, 6) / m0;
  info.emitt_4d = 1000.0 * volume(T, 4) / m0;
  auto area = [&](int a, int b2) { return std::sqrt(T(a, a) * T(b2, b2) - T(a, b2) * T(a, b2)); };
  const double EX0 = area(0, 1), EY0 = area(2, 3), EZ = area(4, 5), Vpp = T(5, 5);
  info.emitt_x = 1000.0 * EX0 / m0;
  info.emitt_y = 1000.0 * EY0 / m0;
  info.emitt_z = 1000.0 * EZ / m0;
  double EX = EX0, EY = EY0, TXX = T(0, 0), TYY = T(2, 2), TXPx = T(0, 1), TYPy = T(2, 3);
  auto free_area = [&](int a, int ap) {
    return std::sqrt((Vpp * (T(a, a) * T(ap, ap) - T(a, ap) * T(a, ap)) - T(a, a) * T(ap, 5) * T(ap, 5) + 2 * T(a, ap) * T(a, 5) * T(ap, 5) - T(ap, ap) * T(a, 5) * T(a, 5)) / Vpp);
  };
  if (Vpp != 0) {
    // mm per permille of Pz
    info.disp_x = m[5] * T(0, 5) / Vpp / 1000.0;
    info.disp_y = m[5] * T(2, 5) / Vpp / 1000.0;
    info.disp_z = m[5] * T(4, 5) / Vpp / 1000.0;
    info.disp_px = T(1, 5) / Vpp;
    info.disp_py = T(3, 5) / Vpp;
    EX = free_area(0, 1);
    EY = free_area(2, 3);
    TXX -= T(0, 5) * T(0, 5) / Vpp;
    TYY -= T(2, 5) * T(2, 5) / Vpp;
    TXPx -= T(0, 5) * T(1, 5) / Vpp;
    TYPy -= T(2, 5) * T(3, 5) / Vpp;
  }
  info.emitt_x_betatron = 1000.0 * EX / m0;
  info.emitt_y_betatron = 1000.0 * EY / m0;
  info.alpha_x = -TXPx / EX;
  info.alpha_y = -TYPy / EY;
  info.alpha_z = -T(4, 5) / EZ;
  info.beta_x = TXX / (1000.0 * EX / Pref);
  info.beta_y = TYY / (1000.0 * EY / Pref);
  info.beta_z = T(4, 4) / (1000.0 * EZ / Pref);
  return info;
}

// ---- the bunches ----

struct Case {
  std::string name;
  Bunch6d b;
  Bunch6dT bt;
  bool even = false;  // summarise the even ids only
  // Relative agreement of the 4d and 6d emittances: determinants of
  // covariances whose eigenvalues span many decades are only that good.
  double volume_tolerance = 1e-9;
};

// gaussian_bunch with its centre moved to (x0, -3 x0), its transverse sizes
// scaled by narrow, spins and unit weights.
Bunch6d gaussian(size_t n, unsigned seed, double x0 = 0.0, double narrow = 1.0)
{
  Bunch6d b = gaussian_bunch(n, seed);
  for (Particle &p : b.particles) {
    p.x = x0 + narrow * p.x;
    p.y = -3 * x0 + narrow * p.y;
    p.t += 10;
    p.Sx = 0.01 * p.xp;
    p.Sz = 1.0;
    p.N = 1;
  }
  b.S = 2.5;
  return b;
}

std::vector<Case> cases()
{
  std::vector<Case> all;
  {
    Bunch6d b = gaussian(3001, 1);
    all.push_back({"random", b, Bunch6dT(b, 0.0)});
  }
  {
    // Every seventh particle lost, the reference (id 0) among them.
    Bunch6d b = gaussian(4000, 2);
    for (size_t i = 0; i < b.particles.size(); i += 7)
      b.particles[i].lost_at(1.0);
    Bunch6dT bt(b, 0.0);
    for (size_t i = 3; i < bt.particles.size(); i += 7)
      bt.particles[i].t_lost = 1.0;
    all.push_back({"lost particles", b, bt});
  }
  {
    // All with one energy (s-based) or one momentum (time-based), 5 mm off axis.
    Bunch6d b = gaussian(5000, 3, 5.0);
    for (Particle &p : b.particles) {
      p.Pc = 100.0;
      p.xp = 0.0;  // then Px, Py and Pz are identical too
      p.yp = 0.0;
      p.Sx = 0.25;
    }
    Bunch6dT bt(b, 0.0);
    all.push_back({"identical energies", b, bt});
  }
  {
    // Extents within one coarse bin: the selection narrows them in parallel.
    Bunch6d b = gaussian(100001, 4, 5.0, 1e-7);
    all.push_back({"narrow extents", b, Bunch6dT(b, 0.0), false, 1e-2});
  }
  {
    // The front 60 % lost, and one value of y for every particle: a long
    // search for the first selected particle, equal extents beyond the
    // serial selection size.
    Bunch6d b = gaussian(100000, 7);
    for (size_t i = 0; i < b.particles.size(); ++i) {
      b.particles[i].y = 1.5;
      if (i < 60000)
        b.particles[i].lost_at(0.5);
    }
    all.push_back({"front lost, equal y", b, Bunch6dT(b, 0.0)});
  }
  {
    // Fewer particles than threads.
    Bunch6d b = gaussian(7, 8);
    all.push_back({"seven particles", b, Bunch6dT(b, 0.0)});
  }
  {
    // Varying weights, and a selector that takes half of the particles.
    Bunch6d b = gaussian(2999, 5);
    std::mt19937_64 g(6);
    for (Particle &p : b.particles)
      p.N = double(1 + g() % 1000) * 0.25;
    Bunch6dT bt(b, 0.0);
    all.push_back({"weights and selector", b, bt, true});
  }
  return all;
}

// Equal to rounding; exact where the reference is 0, infinite, NaN or an order
// statistic (fields [first_exact, last_exact)); the emittances emitt_4d and
// emitt_6d (fields volumes, volumes + 1) within volume_tolerance.
void expect_fields(const double *got, const double *want, size_t n, size_t first_exact, size_t last_exact, size_t volumes, double volume_tolerance, const std::string &what)
{
  for (size_t k = 0; k < n; ++k) {
    SCOPED_TRACE(what + ", field " + std::to_string(k));
    if (std::isnan(want[k]))
      EXPECT_TRUE(std::isnan(got[k])) << got[k];
    else if (want[k] == 0.0 || std::isinf(want[k]) || (k >= first_exact && k < last_exact))
      EXPECT_EQ(got[k], want[k]);
    else
      EXPECT_NEAR(got[k], want[k], (k == volumes || k == volumes + 1 ? volume_tolerance : 1e-9) * std::fabs(want[k]));
  }
}

}  // namespace

// Every field against the reference, and both records and both average
// particles the same, bit for bit, at every thread count: from bunches of a
// few particles to many stretches of sums, with losses, weights and a
// selector among them.
TEST(BunchStatisticsReference, EveryFieldAtAnyThreadCount)
{
  ThreadCount guard;
  static_assert(sizeof(Bunch6d_info) == 52 * sizeof(double) && sizeof(Bunch6dT_info) == 48 * sizeof(double));
  for (const Case &c : cases()) {
    const EvenIds even;
    const ParticleSelector good;
    const ParticleSelector &sel = c.even ? static_cast<const ParticleSelector &>(even) : good;
    Bunch6d_info want, one;
    Bunch6dT_info wantT, oneT;
    Particle mean;
    ParticleT meanT;
    captured_stderr([&] {
      want = reference_info(c.b, sel);
      wantT = reference_info(c.bt, sel);
    });
    for (size_t threads : {1, 2, 3, 8}) {
      VRL::number_of_threads = threads;
      Bunch6d_info got;
      Bunch6dT_info gotT;
      captured_stderr([&] {
        got = c.b.get_info(sel);
        gotT = c.bt.get_info(sel);
      });
      const std::string what = c.name + ", " + std::to_string(threads) + " threads";
      double g[52], w[52], gT[48], wT[48];
      std::memcpy(g, &got, sizeof g);
      std::memcpy(w, &want, sizeof w);
      std::memcpy(gT, &gotT, sizeof gT);
      std::memcpy(wT, &wantT, sizeof wT);
      expect_fields(g, w, 52, 39, 49, 26, c.volume_tolerance, "s-based, " + what);
      expect_fields(gT, wT, 48, 35, 45, 22, c.volume_tolerance, "time-based, " + what);
      EXPECT_NEAR(got.transmission, want.transmission, 1e-13 * want.transmission);
      // The compensated average particle is get_info's own mean, bit for bit.
      const Particle a = c.b.get_average_particle(sel);
      const ParticleT aT = c.bt.get_average_particle(sel);
      EXPECT_EQ(got.mean_x, a.x) << what;
      EXPECT_EQ(gotT.mean_X, aT.X) << what;
      if (threads == 1) {
        one = got;
        oneT = gotT;
        mean = a;
        meanT = aT;
        continue;
      }
      EXPECT_EQ(std::memcmp(&got, &one, sizeof got), 0) << what << ": emitt_x " << got.emitt_x << " vs " << one.emitt_x;
      EXPECT_EQ(std::memcmp(&gotT, &oneT, sizeof gotT), 0) << what << ": emitt_x " << gotT.emitt_x << " vs " << oneT.emitt_x;
      EXPECT_EQ(std::memcmp(&a, &mean, sizeof a), 0) << what;
      EXPECT_EQ(std::memcmp(&aT, &meanT, sizeof aT), 0) << what;
    }
  }
}

// Identical energies (s-based) and momenta (time-based) give exactly no
// energy spread, hence no dispersion and no six-dimensional volume, at any
// thread count.
TEST(BunchStatisticsReference, IdenticalEnergiesGiveExactZeros)
{
  ThreadCount guard;
  const Case c = cases()[2];
  for (size_t threads : {1, 2, 8}) {
    VRL::number_of_threads = threads;
    const Bunch6d_info s = c.b.get_info();
    const Bunch6dT_info t = c.bt.get_info();
    EXPECT_EQ(s.sigma_E, 0.0) << threads;
    EXPECT_EQ(s.sigma_P, 0.0);
    EXPECT_EQ(s.sigma_pt, 0.0);
    EXPECT_EQ(s.mean_E, std::sqrt(VRL::electronmass * VRL::electronmass + 100.0 * 100.0));
    EXPECT_EQ(s.mean_Sx, 0.25);
    for (double d : {s.disp_x, s.disp_y, s.disp_z, s.disp_px, s.disp_py})
      EXPECT_EQ(d, 0.0) << threads;
    EXPECT_GT(s.mean_x, 4.9);
    EXPECT_EQ(s.emitt_6d, 0.0);  // no energy spread: no six-dimensional volume
    EXPECT_EQ(t.emitt_6d, 0.0);
    EXPECT_EQ(t.sigma_E, 0.0);
    EXPECT_EQ(t.sigma_Pz, 0.0);
    EXPECT_EQ(t.mean_Pz, c.bt.particles[1].Pz);
    for (double d : {t.disp_x, t.disp_y, t.disp_z, t.disp_px, t.disp_py})
      EXPECT_EQ(d, 0.0) << threads;
  }
}

// A bunch that shrank since its last summary (the survivors of a loss): the
// order statistics describe the particles it holds now, at any thread count.
TEST(BunchStatistics, OrderStatisticsAfterTheBunchShrank)
{
  ThreadCount guard;
  for (size_t threads : {2, 8}) {
    VRL::number_of_threads = threads;
    Bunch6d b = gaussian_bunch(40000, 12);
    (void)b.get_info();
    for (size_t left : {size_t(4001), size_t(2)}) {
      b.particles.resize(left);
      const Bunch6d_info info = b.get_info();
      std::vector<double> r2, ax, ay;
      for (const Particle &p : b.particles) {
        r2.push_back(p.x * p.x + p.y * p.y);
        ax.push_back(std::fabs(p.x));
        ay.push_back(std::fabs(p.y));
      }
      const Percentiles r = radius_percentiles(r2), x = radius_percentiles(ax), y = radius_percentiles(ay);
      EXPECT_EQ(info.rmax90, std::sqrt(r.q90)) << threads << " threads, " << left;
      EXPECT_EQ(info.rmax, std::sqrt(r.max)) << threads << " threads, " << left;
      EXPECT_EQ(info.xmax99, x.q99) << threads << " threads, " << left;
      EXPECT_EQ(info.ymax90, y.q90) << threads << " threads, " << left;
      EXPECT_EQ(info.ymax99, y.q99) << threads << " threads, " << left;
    }
  }
}
