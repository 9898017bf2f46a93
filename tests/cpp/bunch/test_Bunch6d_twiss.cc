#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/Bunch6dT_twiss.hh"
#include "vireloc/bunch/Bunch6d_twiss.hh"
#include "vireloc/runtime/rng.hh"

namespace {

constexpr double me = 0.51099895;
constexpr double Pref = 50.0;

// Plane moments with the divisor N - 1 over all rows.
struct Moments {
  double s00, s01, s11;
  double emittance() const { return std::sqrt(s00 * s11 - s01 * s01); }
};

Moments moments(const std::vector<double> &a, const std::vector<double> &b)
{
  const double d = double(a.size() - 1);
  Moments m{0, 0, 0};
  for (size_t i = 0; i < a.size(); ++i) {
    m.s00 += a[i] * a[i];
    m.s01 += a[i] * b[i];
    m.s11 += b[i] * b[i];
  }
  m.s00 /= d;
  m.s01 /= d;
  m.s11 /= d;
  return m;
}

// (x, xp), (y, yp), (t or Z, deviation) columns of either bunch kind; the
// time-based slopes are 1000 P / Pref.
struct Columns {
  std::vector<double> x, xp, y, yp;
};

Columns columns(const Bunch6d &B)
{
  Columns c;
  for (const Particle &p : B.particles) {
    c.x.push_back(p.x);
    c.xp.push_back(p.xp);
    c.y.push_back(p.y);
    c.yp.push_back(p.yp);
  }
  return c;
}

Columns columns(const Bunch6dT &B)
{
  Columns c;
  for (const ParticleT &p : B.particles) {
    c.x.push_back(p.X);
    c.xp.push_back(1000 * p.Px / Pref);
    c.y.push_back(p.Y);
    c.yp.push_back(1000 * p.Py / Pref);
  }
  return c;
}

Bunch6d_twiss transverse_twiss()
{
  Bunch6d_twiss w;
  w.emitt_x = 2.5;
  w.beta_x = 8;
  w.alpha_x = -1.3;
  w.emitt_y = 0.7;
  w.beta_y = 3;
  w.alpha_y = 0.4;
  w.sigma_t = 2;
  w.sigma_pt = 1;
  return w;
}

Bunch6dT_twiss as_time_based(const Bunch6d_twiss &s)
{
  Bunch6dT_twiss w;
  w.emitt_x = s.emitt_x;
  w.emitt_y = s.emitt_y;
  w.emitt_z = s.emitt_z;
  w.alpha_x = s.alpha_x;
  w.alpha_y = s.alpha_y;
  w.alpha_z = s.alpha_z;
  w.beta_x = s.beta_x;
  w.beta_y = s.beta_y;
  w.beta_z = s.beta_z;
  w.sigma_z = s.sigma_t;
  w.sigma_pz = s.sigma_pt;
  w.disp_x = s.disp_x;
  w.disp_px = s.disp_px;
  w.disp_y = s.disp_y;
  w.disp_py = s.disp_py;
  w.disp_z = s.disp_z;
  return w;
}

}  // namespace

TEST(TwissBunches, SampleEmittanceIsTheRequestedOne)
{
  VRL::rng_set("mt19937");
  const Bunch6d_twiss w = transverse_twiss();
  const double gb = Pref / me;
  for (size_t N : {4, 10, 2000}) {
    SCOPED_TRACE(N);
    const Columns s = columns(Bunch6d(me, 1e9, -1, Pref, w, N));
    const Columns t = columns(Bunch6dT(me, 1e9, -1, Pref, as_time_based(w), N));
    const Columns q = columns(Bunch6d_QR(me, 1e9, -1, Pref, w, N));
    for (const Columns *c : {&s, &t, &q}) {
      EXPECT_NEAR(moments(c->x, c->xp).emittance(), w.emitt_x / gb, 1e-12 * w.emitt_x / gb);
      EXPECT_NEAR(moments(c->y, c->yp).emittance(), w.emitt_y / gb, 1e-12 * w.emitt_y / gb);
    }
  }
}

// Three Gaussian rows (two after centring, opposite) or two quasi-random
// ones lie on a line: det Sigma is zero up to rounding and the plane keeps
// its unscaled size instead of being multiplied by a huge factor.
TEST(TwissBunches, DegeneratePlanesStayUnscaled)
{
  VRL::rng_set("mt19937");
  const Bunch6d_twiss w = transverse_twiss();
  const double size = std::sqrt(w.beta_x * w.emitt_x * me / Pref);  // rms of x, mm
  for (int seed = 1; seed <= 50; ++seed) {
    VRL::rng_set_seed(seed);
    const Bunch6d B(me, 1, -1, Pref, w, 3);
    const Bunch6dT T(me, 1, -1, Pref, as_time_based(w), 3);
    EXPECT_NEAR(B.particles[1].x, -B.particles[2].x, 1e-12);
    for (int i = 1; i < 3; ++i) {
      EXPECT_LE(std::fabs(B.particles[i].x), 10 * size);
      EXPECT_LE(std::fabs(T.particles[i].X), 10 * size);
    }
  }
  const Bunch6d Q = Bunch6d_QR(me, 1, -1, Pref, w, 2);
  EXPECT_LE(std::fabs(Q.particles[1].x), 10 * size);
  EXPECT_LE(std::fabs(Q.particles[1].xp), 10 * size / w.beta_x * (1 + std::fabs(w.alpha_x)));
}

// beta and alpha of the sample against the input, within 5 standard errors
// of the bivariate-normal moments (ps ~ sqrt(2/N) on beta,
// sqrt((1 + 2 alpha^2)/N) on alpha).
TEST(TwissBunches, SampleTwissParametersFollowTheInput)
{
  VRL::rng_set("mt19937");
  VRL::rng_set_seed(3);
  const size_t N = 40000;
  const Bunch6d_twiss w = transverse_twiss();
  const double gb = Pref / me;
  const Columns gaussian = columns(Bunch6dT(me, 1e9, -1, Pref, as_time_based(w), N, 0));
  const Columns quasi = columns(Bunch6d_QR(me, 1e9, -1, Pref, w, N));
  struct Plane {
    const std::vector<double> *a, *b;
    double beta, alpha, eps;
  };
  for (const Columns *c : {&gaussian, &quasi}) {
    for (const Plane &p : {Plane{&c->x, &c->xp, w.beta_x, w.alpha_x, w.emitt_x / gb},
                           Plane{&c->y, &c->yp, w.beta_y, w.alpha_y, w.emitt_y / gb}}) {
      const Moments m = moments(*p.a, *p.b);
      EXPECT_NEAR(m.s00 / p.eps, p.beta, 5 * p.beta * std::sqrt(2.0 / N));
      EXPECT_NEAR(-m.s01 / p.eps, p.alpha, 5 * std::sqrt((1 + 2 * p.alpha * p.alpha) / N));
    }
  }
  // the quasi-random set is spread far more evenly than 5 sigma
  const Moments q = moments(quasi.x, quasi.xp);
  EXPECT_NEAR(q.s00 / (w.emitt_x / gb), w.beta_x, 0.01 * w.beta_x);
}

TEST(TwissBunches, FirstParticleIsTheReference)
{
  VRL::rng_set("mt19937");
  const Bunch6d_twiss w = transverse_twiss();
  for (size_t N : {1, 2, 500}) {
    SCOPED_TRACE(N);
    const Bunch6d B(me, 3e9, -1, Pref, w, N);
    const Bunch6dT T(me, 3e9, -1, Pref, as_time_based(w), N);
    ASSERT_EQ(B.size(), N);
    ASSERT_EQ(T.size(), N);
    const Particle &p = B.particles[0];
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.xp, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.yp, 0);
    EXPECT_EQ(p.t, 0);
    EXPECT_NEAR(p.Pc, Pref, 1e-12);
    EXPECT_EQ(T.particles[0].X, 0);
    EXPECT_EQ(T.particles[0].Px, 0);
    EXPECT_EQ(T.particles[0].Z, 0);
    EXPECT_EQ(T.particles[0].Pz, Pref);
    for (size_t i = 0; i < N; ++i) {
      EXPECT_EQ(B.particles[i].id, int(i));
      EXPECT_EQ(T.particles[i].id, int(i));
      EXPECT_DOUBLE_EQ(B.particles[i].N, 3e9 / double(N));
      EXPECT_EQ(T.particles[i].mass, me);
      EXPECT_EQ(T.particles[i].Q, -1);
      EXPECT_TRUE(B.particles[i].is_valid() && T.particles[i].is_valid());
      EXPECT_EQ(T.particles[i].t0, -INFINITY);
      if (N == 2) {  // the one random row is taken away by the centring
        EXPECT_EQ(B.particles[i].x, 0);
        EXPECT_EQ(T.particles[i].Pz, Pref);
      }
    }
    EXPECT_EQ(B.S, 0);
    EXPECT_EQ(T.t, 0);
    // quasi-random: the centre of every table, up to its interpolation
    const Bunch6d QR = Bunch6d_QR(me, 3e9, -1, Pref, w, N);
    const Particle &q = QR.particles[0];
    for (double v : {q.x, q.xp, q.y, q.yp, q.t})
      EXPECT_NEAR(v, 0, 1e-9);
  }
}

TEST(TwissBunches, EmptyPlanesAndEmptyBunches)
{
  VRL::rng_set("mt19937");
  Bunch6d_twiss w = transverse_twiss();
  w.beta_y = 0;      // a plane without beta is zero whatever its emittance
  w.emitt_x = 0;     // no emittance: zero coordinates, no scaling
  const Bunch6d B(me, 1e9, -1, Pref, w, 100);
  for (const Particle &p : B.particles) {
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.xp, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.yp, 0);
  }
  VRL::rng_set_seed(77);
  const uint64_t first = VRL::rng_get_value();
  VRL::rng_set_seed(77);
  EXPECT_EQ(Bunch6d(me, 1e9, -1, Pref, transverse_twiss(), 0).size(), 0u);
  EXPECT_EQ(Bunch6dT(me, 1e9, -1, Pref, as_time_based(transverse_twiss()), 0).size(), 0u);
  EXPECT_EQ(Bunch6d_QR(me, 1e9, -1, Pref, transverse_twiss(), 0).size(), 0u);
  EXPECT_EQ(Bunch6d_QR(me, 1e9, -1, Pref, transverse_twiss(), 50).size(), 50u);
  EXPECT_EQ(VRL::rng_get_value(), first);  // nothing drawn
}

// The stream order of the transverse draws: per row g1 then g2, x plane
// first. After centring and scaling, x is proportional to g1 minus its mean
// and xp to (g2 - alpha g1) minus its mean, with one factor per plane.
TEST(TwissBunches, TransverseDrawOrder)
{
  VRL::rng_set("mt19937");
  Bunch6d_twiss w = transverse_twiss();
  w.beta_y = 0;
  w.sigma_t = w.sigma_pt = 0;
  const size_t N = 40;
  VRL::rng_set_seed(123);
  const Bunch6d B(me, 1, -1, Pref, w, N);
  VRL::rng_set_seed(123);
  std::vector<double> g1(N, 0.0), g2(N, 0.0);
  double m1 = 0, m2 = 0;
  for (size_t i = 1; i < N; ++i) {
    g1[i] = VRL::rng_gaussian(1.0, 0.0);
    g2[i] = VRL::rng_gaussian(1.0, 0.0);
    m1 += g1[i] / double(N - 1);
    m2 += g2[i] / double(N - 1);
  }
  const double f = B.particles[1].x / (g1[1] - m1);
  const double h = B.particles[1].xp / ((g2[1] - m2) - w.alpha_x * (g1[1] - m1));
  EXPECT_NEAR(h / f, 1 / w.beta_x, 1e-12);  // sqrt(eps / beta) over sqrt(beta eps)
  for (size_t i = 1; i < N; ++i) {
    EXPECT_NEAR(B.particles[i].x, f * (g1[i] - m1), 1e-12);
    EXPECT_NEAR(B.particles[i].xp, h * ((g2[i] - m2) - w.alpha_x * (g1[i] - m1)), 1e-12);
  }
}

// The longitudinal plane from a replayed stream: per row the coordinate,
// then the deviation, centred; the derived rms values and correlation of
// the completion rules; dispersion in every plane.
TEST(TwissBunches, LongitudinalPlaneAndDispersion)
{
  struct Case {
    const char *name;
    double emitt_z, alpha_z, beta_z, sigma_l, sigma_d, cut;
    double expect_l, expect_d, expect_k;  // derived rms values and correlation
  };
  const double ez = 3.0 * me / Pref;
  const Case cases[] = {
      {"both rms given", 3, 0.5, 4, 2, 1, 0, 2, 1, 0.5 / 4},
      {"rms of z given", 3, 0.5, 0, 2, 0, 3, 2, ez / 2, 0.5 * ez / 4},
      {"rms of delta given", 3, -0.2, 0, 0, 1.5, 0, ez / 1.5, 1.5, -0.2 * 1.5 * 1.5 / ez},
      {"from emittance and beta", 3, 0.3, 2, 0, 0, 2.5, std::sqrt(ez * 2), std::sqrt(ez / 2), 0.3 / 2},
      {"uniform z, uniform delta", 0, 0.4, 5, -2, -1, 0, -2, -1, 0.4 / 5},
  };
  const size_t N = 30;
  VRL::rng_set("mt19937");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Bunch6d_twiss w;
    w.emitt_z = c.emitt_z;
    w.alpha_z = c.alpha_z;
    w.beta_z = c.beta_z;
    w.sigma_t = c.sigma_l;
    w.sigma_pt = c.sigma_d;
    w.disp_x = 0.7;
    w.disp_px = -0.2;
    w.disp_y = 0.3;
    w.disp_py = 0.05;
    w.disp_z = 0.9;
    auto draw = [&](double sigma) {
      return sigma >= 0 ? sigma * VRL::rng_gaussian(1.0, c.cut) : sigma * VRL::rng_uniform(-0.5, 0.5);
    };
    std::vector<double> z(N, 0.0), d(N, 0.0);
    VRL::rng_set_seed(9);
    double mz = 0, md = 0;
    for (size_t i = 1; i < N; ++i) {
      z[i] = draw(c.expect_l);
      d[i] = draw(c.expect_d);
      if (c.cut > 0) {
        EXPECT_LE(std::fabs(z[i]), c.cut * c.expect_l + 1e-12);
        EXPECT_LE(std::fabs(d[i]), c.cut * c.expect_d + 1e-12);
      }
      if (c.expect_l < 0)
        EXPECT_LE(std::fabs(z[i]), -c.expect_l / 2);
      mz += z[i] / double(N - 1);
      md += d[i] / double(N - 1);
    }
    for (size_t i = 1; i < N; ++i) {
      z[i] -= mz;
      d[i] -= md;
    }
    VRL::rng_set_seed(9);
    const Bunch6d B(me, 1, -1, Pref, w, N, c.cut);
    VRL::rng_set_seed(9);
    const Bunch6dT T(me, 1, -1, Pref, as_time_based(w), N, c.cut);
    for (size_t i = 0; i < N; ++i) {
      const Particle &p = B.particles[i];
      const ParticleT &q = T.particles[i];
      EXPECT_NEAR(p.x, w.disp_x * d[i], 1e-12);
      EXPECT_NEAR(p.xp, w.disp_px * d[i], 1e-12);
      EXPECT_NEAR(p.y, w.disp_y * d[i], 1e-12);
      EXPECT_NEAR(p.yp, w.disp_py * d[i], 1e-12);
      EXPECT_NEAR(p.t, z[i] + w.disp_z * d[i], 1e-12);
      const double E = std::hypot(me, Pref) + Pref * (d[i] - c.expect_k * z[i]) / 1000;
      EXPECT_NEAR(p.Pc, std::sqrt(E * E - me * me), 1e-10);
      EXPECT_NEAR(q.X, w.disp_x * d[i], 1e-12);
      EXPECT_NEAR(q.Px, Pref * w.disp_px * d[i] / 1000, 1e-12);
      EXPECT_NEAR(q.Y, w.disp_y * d[i], 1e-12);
      EXPECT_NEAR(q.Py, Pref * w.disp_py * d[i] / 1000, 1e-12);
      EXPECT_NEAR(q.Z, z[i] + w.disp_z * d[i], 1e-12);
      EXPECT_NEAR(q.Pz, Pref * (1000 + d[i] - c.expect_k * z[i]) / 1000, 1e-12);
    }
  }
}

TEST(TwissBunches, QuasiRandomBunchIsReproducibleAndLeavesTheEngine)
{
  VRL::rng_set("mt19937");
  Bunch6d_twiss w = transverse_twiss();
  w.sigma_pt = -2;  // uniform deviation of full width 2 permille
  w.disp_x = 1.5;
  VRL::rng_set_seed(5);
  const Bunch6d A = Bunch6d_QR(me, 1e9, -1, Pref, w, 3000, 3);
  const Bunch6d B = Bunch6d_QR(me, 1e9, -1, Pref, w, 3000, 3);
  VRL::rng_set_seed(5);
  const uint64_t first = VRL::rng_get_value();
  VRL::rng_set_seed(5);
  const Bunch6d C = Bunch6d_QR(me, 1e9, -1, Pref, w, 3000, 3);
  EXPECT_EQ(VRL::rng_get_value(), first);
  for (size_t i = 0; i < 3000; ++i) {
    EXPECT_EQ(A.particles[i].x, B.particles[i].x);
    EXPECT_EQ(A.particles[i].Pc, C.particles[i].Pc);
    // t cut at 3 sigma_t
    EXPECT_LE(std::fabs(A.particles[i].t), 3 * w.sigma_t * (1 + 1e-9));
    // pt within its uniform width
    EXPECT_LE(std::fabs(A.particles[i].get_pt(Pref)), 1.0 + 1e-9);
  }
}
