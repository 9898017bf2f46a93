// Multiple scattering, which works on blocks of particles with vector forms
// of the transcendental functions, against a plain particle-by-particle
// evaluation of its formulas with the standard Mersenne twister: the same
// draws in the same order give the same rows to rounding, across blocks,
// with particles the selection skips and particles that fall back to
// Highland's width and Gaussian angles mixed in; the collision model's
// draws (soft Gaussian, Poisson number of single collisions on the nucleus
// and on the electrons, each turning the direction in turn) in its order;
// and the kick, which turns the momentum by the whole angle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "../test_support.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/matter/MultipleCoulombScattering.hh"
#include "vireloc/matter/matter_random.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

constexpr double me = 0.51099895;

struct Reference {
  const MultipleCoulombScattering &e;

  StaticVector<3> row(const Particle &p, double dS, std::mt19937 &g) const
  {
    const Material &mat = e.material;
    const double Zp = mat.Z == 0.0 ? 1.0 : mat.Z, Ap = Zp / mat.Z_over_A;
    const double es = 52631.57894736843 / std::cbrt(Zp * Ap);
    const double L = 1.0 / (1.0 + es * es) + std::log(1.0 + es * es) - 0.5 - std::numbers::ln2;
    const double Is = 16.0 * std::pow(Zp, 0.9) / 1e6;
    const double n = std::sqrt(p.xp * p.xp + p.yp * p.yp + 1e6), m = p.mass, P = p.Pc;
    const double E = std::sqrt(m * m + P * P), beta = P / E;
    const StaticVector<3> b(beta * p.xp / n, beta * p.yp / n, beta * 1000.0 / n);
    const double l = dS * n / 1e6, l_cm = 100.0 * l, x = l_cm / mat.X0;
    const double highland = 13.6 * p.Q * std::sqrt(x) * (1.0 + e.log_term * std::log(p.Q * p.Q * x / (beta * beta)));
    double width = highland;
    if (e.wentzel_model) {
      // 1 - cos theta_s, of the order of Is m_e / P^2, with the difference of
      // P sqrt((E - Is)^2 - m^2) and P^2 rationalized
      const double D = std::sqrt((E - Is) * (E - Is) - m * m);
      const double h = (P * (Is * Is - 2.0 * E * Is) / (D + P) + (E + me) * Is) / (P * D);
      const double bb = (me / m) / (2.0 * std::asin(std::sqrt(h / 2.0)));
      width = std::sqrt(0.5 * l_cm * (mat.density * 0.6009306432765352 * (me * Zp) * (me * Zp) / Ap) *
                        (L + (std::log(1.0 + bb * bb) + 1.0 / (1.0 + bb * bb) - 0.5 - std::numbers::ln2) / Zp));
    }
    // the collision model of the step as its own layer (one element): the
    // screened single collisions, Z^2 on the nucleus up to its size and Z on
    // the electrons up to sin theta = m_e / m, in u = 2 sin(theta / 2) <= 2;
    // those below chi_c / 2 as a Gaussian, those above one by one
    const double Pbeta = P * beta;
    const double per = 0.6009306432765352 * me * me * mat.density / Ap * l_cm / (Pbeta * Pbeta);
    const double chi_n2 = per * Zp * Zp, chi_e2 = per * Zp, chi_c2 = chi_n2 + chi_e2;
    const double za = Zp * p.Q / (137.035999084 * beta);
    const double theta0 = 197.3269804 / (0.885 * 52917.721) * std::cbrt(Zp) / P;
    const double a2 = theta0 * theta0 * (1.13 + 3.76 * za * za);
    const double t2 = std::pow(std::min(es * theta0, 2.0), 2.0);
    const double ue = 2.0 * std::sin(0.5 * std::asin(me / m));
    const double te2 = std::min(ue * ue, t2);
    const double cn = std::min(0.25 * chi_c2, t2), ce = std::min(0.25 * chi_c2, te2);
    const auto soft_of = [&](double c) { return std::log1p(c / a2) - c / (c + a2); };
    const double soft = std::sqrt(0.5 * (chi_n2 * soft_of(cn) + chi_e2 * soft_of(ce)));
    const double mu_n = std::max(chi_n2 * (1.0 / (cn + a2) - 1.0 / (t2 + a2)), 0.0);
    const double mu_e = std::max(chi_e2 * (1.0 / (ce + a2) - 1.0 / (te2 + a2)), 0.0);
    const double mu = mu_n + mu_e;
    const bool tail = e.fruehwirth_model && chi_c2 / a2 >= 1.0 && std::isfinite(width);
    if (!std::isfinite(width) || (e.fruehwirth_model && !tail))
      width = highland;
    const double W = width / l;
    double ax, ay;  // the angle of the kick, rad
    // the direction d turned by theta about the azimuth phi
    const auto turn = [](StaticVector<3> &d, double cos_t, double sin_t, double cos_p, double sin_p) {
      const double rho = std::hypot(d[0], d[1]);
      StaticVector<3> e1(1.0, 0.0, 0.0), e2(0.0, 1.0, 0.0);
      if (rho > 1e-12) {
        e1 = StaticVector<3>(d[0] * d[2] / rho, d[1] * d[2] / rho, -rho);
        e2 = StaticVector<3>(-d[1] / rho, d[0] / rho, 0.0);
        d = cos_t * d + sin_t * (cos_p * e1 + sin_p * e2);
      } else {
        d = StaticVector<3>(sin_t * cos_p, sin_t * sin_p, d[2] * cos_t);
      }
    };
    const auto angle_of = [](const StaticVector<3> &d, double &hx, double &hy) {
      const double rho = std::hypot(d[0], d[1]), turned = std::atan2(rho, d[2]);
      hx = rho > 0.0 ? turned * d[0] / rho : (d[2] < 0.0 ? std::numbers::pi : 0.0);
      hy = rho > 0.0 ? turned * d[1] / rho : 0.0;
    };
    // one hard collision, its term by the means
    const auto collide = [&](StaticVector<3> &d) {
      const bool on_electrons = matter_random::uniform(g) * mu >= mu_n;
      const double c2 = on_electrons ? ce : cn, top2 = on_electrons ? te2 : t2;
      const double V = matter_random::uniform(g);
      const double u2 = std::clamp(1.0 / (1.0 / (c2 + a2) - V * (1.0 / (c2 + a2) - 1.0 / (top2 + a2))) - a2, 0.0, 4.0);
      const double phi = 2.0 * std::numbers::pi * matter_random::uniform(g);
      const double theta = 2.0 * std::asin(0.5 * std::sqrt(u2));
      turn(d, std::cos(theta), std::sin(theta), std::cos(phi), std::sin(phi));
    };
    const StaticVector<3> n_lab = b / norm(b);
    if (tail && e.wentzel_model && soft > 0.03) {
      // a kick of large angles follows the particle along its path across
      // the step, in pieces of at most 0.03 rad of soft spread, each piece a
      // share of the step along z, its path that over the direction's cosine
      matter_random::polar_gaussian(g);
      matter_random::polar_gaussian(g);
      const double share = 1.0 / std::min(std::ceil(soft * soft / (0.03 * 0.03)), 4096.0);
      const double w_max = 0.03 * 0.03 / (soft * soft);
      StaticVector<3> d(0.0, 0.0, 1.0);
      const auto uz_of = [&] { return -n_lab[0] * d[0] - n_lab[1] * d[1] + n_lab[2] * d[2]; };
      double left = 1.0;
      for (int guard = 0; left > 1e-12 && guard < 65536; ++guard) {
        if (!(uz_of() > 0.0))
          return StaticVector<3>(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);
        double along = std::min(left, share), w = along * n_lab[2] / uz_of();
        if (w > w_max) {
          w = w_max;
          along = w * uz_of() / n_lab[2];
        }
        left -= along;
        const double sx = soft * std::sqrt(w) * matter_random::polar_gaussian(g);
        const double sy = soft * std::sqrt(w) * matter_random::polar_gaussian(g);
        const double theta = std::hypot(sx, sy);
        if (theta > 0.0)
          turn(d, std::cos(theta), std::sin(theta), sx / theta, sy / theta);
        const double mu_w = w * mu;
        unsigned hits = 0;
        if (mu_w > 0.0) {
          const double U = matter_random::uniform(g);
          double q = std::exp(-mu_w), F = q;
          while (U > F) {
            ++hits;
            q *= mu_w / hits;
            F += q;
          }
        }
        for (unsigned h = 0; h < hits; ++h)
          collide(d);
      }
      if (!(uz_of() > 0.0))
        return StaticVector<3>(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);
      angle_of(d, ax, ay);
    } else if (tail) {
      const double g1 = matter_random::polar_gaussian(g), g2 = matter_random::polar_gaussian(g);
      // a Poisson number by inversion
      const double U = matter_random::uniform(g);
      double q = std::exp(-mu), F = q;
      unsigned hits = 0;
      while (U > F) {
        ++hits;
        q *= mu / hits;
        F += q;
      }
      // small collisions (u and their sum up to 0.02) add up as vectors,
      // theta to third order in u; from the first large one on, the
      // collisions turn the direction d one after the other
      double sx = 0.0, sy = 0.0;
      bool turning = false;
      StaticVector<3> d(0.0, 0.0, 1.0);
      for (unsigned h = 0; h < hits; ++h) {
        const bool on_electrons = matter_random::uniform(g) * mu >= mu_n;
        const double c2 = on_electrons ? ce : cn, top2 = on_electrons ? te2 : t2;
        const double V = matter_random::uniform(g);
        const double u2 = std::clamp(1.0 / (1.0 / (c2 + a2) - V * (1.0 / (c2 + a2) - 1.0 / (top2 + a2))) - a2, 0.0, 4.0);
        const double phi = 2.0 * std::numbers::pi * matter_random::uniform(g);
        if (!turning && u2 <= 0.02 * 0.02 && sx * sx + sy * sy <= 0.02 * 0.02) {
          const double small = std::sqrt(u2) * (1.0 + u2 / 24.0);
          sx += small * std::cos(phi);
          sy += small * std::sin(phi);
          continue;
        }
        if (!turning) {
          turning = true;
          const double s = std::hypot(sx, sy);
          if (s > 0.0)
            d = StaticVector<3>(std::sin(s) * sx / s, std::sin(s) * sy / s, std::cos(s));
        }
        const double theta = 2.0 * std::asin(0.5 * std::sqrt(u2));
        // an axis perpendicular to d, turned by phi about d
        const double rho = std::hypot(d[0], d[1]);
        StaticVector<3> e1(1.0, 0.0, 0.0), e2(0.0, 1.0, 0.0);
        if (rho > 1e-12) {
          e1 = StaticVector<3>(d[0] * d[2] / rho, d[1] * d[2] / rho, -rho);
          e2 = StaticVector<3>(-d[1] / rho, d[0] / rho, 0.0);
        }
        d = std::cos(theta) * d + std::sin(theta) * (std::cos(phi) * e1 + std::sin(phi) * e2);
      }
      const double rho = std::hypot(d[0], d[1]), turned = std::atan2(rho, d[2]);
      double hx = rho > 0.0 ? turned * d[0] / rho : (d[2] < 0.0 ? std::numbers::pi : 0.0);
      double hy = rho > 0.0 ? turned * d[1] / rho : 0.0;
      if (!turning) {
        hx = sx;
        hy = sy;
      }
      ax = soft * g1 + hx;
      ay = soft * g2 + hy;
    } else {
      const double g1 = matter_random::polar_gaussian(g), g2 = matter_random::polar_gaussian(g);
      const double tau = l / b[2];
      ax = W * g1 * tau / P;
      ay = W * g2 * tau / P;
    }
    // the momentum turned by theta = |a| towards a, |P| kept; the row is dP
    // over the time the kick takes to cross the step at the mean beta_z
    const double theta = std::hypot(ax, ay);
    const double sinc = theta > 0.0 ? std::sin(theta) / theta : 1.0;
    const StaticVector<3> dp(P * sinc * ax, P * sinc * ay, P * (std::cos(theta) - 1.0));
    const StaticVector<3> D =
        rotation_from_to(0.0, 0.0, std::acos(b[2] / norm(b)), std::atan2(b[1], b[0])).rotate(dp);
    const double mean_beta_z = b[2] + 0.5 * (D[2] - b[2] * beta * dp[2]) / E;
    if (!(mean_beta_z > 0.0 && P * b[2] / beta + D[2] > 0.0))
      return StaticVector<3>(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);
    return D / (dS / (1000.0 * mean_beta_z));
  }
};

}  // namespace

TEST(MultipleCoulombScattering, BlocksGiveThePlainRowsInTheSameDrawOrder)
{
  test_support::ThreadCount keep;
  VRL::number_of_threads = 1;
  const size_t N = 300;  // several blocks
  Bunch6d bunch(N);
  std::mt19937 layout(11);
  std::uniform_real_distribution<double> slope(-300.0, 300.0);
  for (size_t i = 0; i < N; ++i) {
    Particle &p = bunch.particles[i];
    p.mass = 938.2720813;
    p.Q = 1;
    p.N = 1;
    p.lifetime = 1e30;
    p.id = i % 7 == 3 ? 0 : int(i) + 1;  // some reference particles, which draw nothing
    // 0.1 MeV .. 1 GeV: those below 0.35 MeV have no Wentzel width in tungsten
    const double T = 0.1 * std::pow(1e4, double(i % 50) / 49.0);
    p.Pc = std::sqrt(T * (T + 2.0 * p.mass));
    p.xp = slope(layout);
    p.yp = slope(layout);
  }
  for (int settings = 0; settings < 2; ++settings) {
    MultipleCoulombScattering e("tungsten");
    if (settings == 1) {
      e.disable_wentzel_model();
      e.disable_fruehwirth_model();
      e.enable_log_term();
    }
    const double dS = 0.1;
    VRL::rng_set_seed(29);
    std::mt19937 g(uint32_t(VRL::rng_get_value()));
    VRL::rng_set_seed(29);
    MatrixNd F;
    e.compute_force(F, bunch, 0.0, dS, ParticleSelector());
    const Reference ref{e};
    for (size_t i = 0; i < N; ++i) {
      const Particle &p = bunch.particles[i];
      if (p.id == 0) {
        for (int j = 0; j < 3; ++j)
          EXPECT_EQ(F(i, j), 0.0) << i;
        continue;
      }
      const StaticVector<3> want = ref.row(p, dS, g);
      if (std::isnan(want[0])) {
        EXPECT_TRUE(std::isnan(F(i, 0))) << i;
        continue;
      }
      const double scale = norm(want);
      for (int j = 0; j < 3; ++j)
        EXPECT_NEAR(F(i, j), want[j], 1e-10 * scale) << "settings " << settings << ", particle " << i;
    }
  }
}
