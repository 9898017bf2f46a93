// Multiple scattering, which works on blocks of particles with vector forms
// of the transcendental functions, against a plain particle-by-particle
// evaluation of its formulas with the standard Mersenne twister: the same
// draws in the same order give the same rows to rounding, across blocks,
// with particles the selection skips and particles that fall back to
// Highland's width and Gaussian angles mixed in; the collision model's
// draws (soft Gaussian, Poisson number of single collisions) in its order.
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
    // screened single collisions, those below chi_c / 2 as a Gaussian, those
    // above one by one
    const double Pbeta = P * beta;
    const double chi_c2 = 0.6009306432765352 * me * me * mat.density * Zp * (Zp + 1.0) / Ap * l_cm / (Pbeta * Pbeta);
    const double za = Zp * p.Q / (137.035999084 * beta);
    const double theta0 = 197.3269804 / (0.885 * 52917.721) * std::cbrt(Zp) / P;
    const double a2 = theta0 * theta0 * (1.13 + 3.76 * za * za);
    const double t2 = std::pow(std::min(es * theta0, 1.0), 2.0);
    const double c2 = std::min(0.25 * chi_c2, t2);
    const double soft = std::sqrt(0.5 * chi_c2 * (std::log1p(c2 / a2) - c2 / (c2 + a2)));
    const double mu = std::max(chi_c2 * (1.0 / (c2 + a2) - 1.0 / (t2 + a2)), 0.0);
    const bool tail = e.fruehwirth_model && chi_c2 / a2 >= 1.0 && std::isfinite(width);
    if (!std::isfinite(width) || (e.fruehwirth_model && !tail))
      width = highland;
    const double W = width / l;
    double vx, vy, tau;
    if (tail) {
      double ax = soft * matter_random::polar_gaussian(g), ay = soft * matter_random::polar_gaussian(g);
      // a Poisson number by inversion
      const double U = matter_random::uniform(g);
      double q = std::exp(-mu), F = q;
      unsigned hits = 0;
      while (U > F) {
        ++hits;
        q *= mu / hits;
        F += q;
      }
      for (unsigned h = 0; h < hits; ++h) {
        const double V = matter_random::uniform(g);
        const double theta = std::sqrt(1.0 / (1.0 / (c2 + a2) - V * (1.0 / (c2 + a2) - 1.0 / (t2 + a2))) - a2);
        const double phi = 2.0 * std::numbers::pi * matter_random::uniform(g);
        ax += theta * std::cos(phi);
        ay += theta * std::sin(phi);
      }
      vx = Pbeta * ax / l;
      vy = Pbeta * ay / l;
      tau = dS / (1000.0 * b[2]);
    } else {
      const double g1 = matter_random::polar_gaussian(g), g2 = matter_random::polar_gaussian(g);
      vx = W * g1;
      vy = W * g2;
      tau = l / b[2];
    }
    const double H = P * P - (vx * vx + vy * vy) * tau * tau;
    if (H < 0.0)
      return StaticVector<3>(std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0);
    const StaticVector<3> v(vx, vy, (std::sqrt(H) - P) / tau);
    return rotation_from_to(0.0, 0.0, std::acos(b[2] / norm(b)), std::atan2(b[1], b[0])).rotate(v);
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
