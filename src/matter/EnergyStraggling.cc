#include "vireloc/matter/EnergyStraggling.hh"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "vireloc/matter/energy_loss_distributions.hh"
#include "vireloc/matter/matter_kinematics.hh"
#include "vireloc/matter/matter_random.hh"

namespace {

constexpr double me = 0.51099895;  // MeV

// The moments of what the samplers draw, so that every branch gives the
// deviation the mean 0 and the variance of the loss, xi T_max (1 - beta^2 /
// 2), that is (1 - beta^2 / 2) / kappa in lambda: the distribution's shape
// changes where one sampler hands over to the next, its first two moments
// do not, and a layer's spread does not depend on how it is cut.
struct Moments {
  double mean, variance;
};

// The Landau law cut at c: mean and variance of lambda <= c, from the
// density integrated once, on a grid of ln c from c = 32 (the cut of kappa
// = 0.01 is about 50) in steps of ln 2 / 32.
class TruncatedLandau {
public:
  TruncatedLandau()
  {
    // Simpson's rule on lambda from -6 to c_0 in steps of 1/128, then on ln
    // lambda between the nodes.
    double m[3] = {0.0, 0.0, 0.0};
    const auto add = [&](double a, double b, int n, bool in_log) {
      const double h = (b - a) / n;
      for (int j = 0; j <= n; ++j) {
        const double t = a + j * h;
        const double x = in_log ? std::exp(t) : t;
        const double w = (j == 0 || j == n ? 1.0 : (j % 2 ? 4.0 : 2.0)) * h / 3.0 * (in_log ? x : 1.0);
        const double p = landau_pdf(x) * w;
        m[0] += p;
        m[1] += p * x;
        m[2] += p * x * x;
      }
    };
    add(-6.0, c0, int(128 * (c0 + 6.0)), false);
    for (int k = 0; k < nodes; ++k) {
      if (k > 0)
        add(std::log(c0) + (k - 1) * step, std::log(c0) + k * step, 8, true);
      for (int q = 0; q < 3; ++q)
        table[k][q] = m[q];
      table[k][2] /= c0 * std::exp(k * step);  // the second moment grows as c
    }
  }

  Moments operator()(double c) const
  {
    const double t = (std::log(c) - std::log(c0)) / step;
    const int k = std::clamp(int(std::floor(t)), 0, nodes - 2);
    const double f = std::clamp(t - k, 0.0, 1.0);
    double m[3];
    for (int q = 0; q < 3; ++q)
      m[q] = table[k][q] + f * (table[k + 1][q] - table[k][q]);
    m[2] *= c;
    if (t > nodes - 1) {  // past the table (kappa below 1e-12 or so): the density's 1 / lambda^2 tail
      const double top = c0 * std::exp((nodes - 1) * step);
      m[1] += std::log(c / top);
    }
    const double mean = m[1] / m[0];
    return {mean, m[2] / m[0] - mean * mean};
  }

private:
  static constexpr double c0 = 32.0, step = 0.6931471805599453 / 32.0;
  static constexpr int nodes = 32 * 36 + 1;  // up to c = 32 * 2^36
  double table[nodes][3];
};

// The Edgeworth sampler (kappa from 0.29 on) over its range: mean and
// variance of lambda(u) by the midpoint rule in u, on nodes of ln kappa and
// beta^2, interpolated bilinearly.
class EdgeworthMoments {
public:
  EdgeworthMoments()
  {
    constexpr int draws = 1024;
    for (int a = 0; a < kappas; ++a)
      for (int b = 0; b < betas; ++b) {
        const double kappa = std::exp(ln_kappa0 + a * ln_step), beta2 = b / double(betas - 1);
        double s1 = 0.0, s2 = 0.0;
        for (int j = 0; j < draws; ++j) {
          const double lambda = vavilov(kappa, beta2, (j + 0.5) / draws);
          s1 += lambda;
          s2 += lambda * lambda;
        }
        const double mean = s1 / draws;
        table[a][b] = {mean, s2 / draws - mean * mean};
      }
  }

  Moments operator()(double kappa, double beta2) const
  {
    const double t = (std::log(kappa) - ln_kappa0) / ln_step;
    const int a = std::clamp(int(std::floor(t)), 0, kappas - 2);
    const double fa = std::clamp(t - a, 0.0, 1.0);
    const double v = std::clamp(beta2, 0.0, 1.0) * (betas - 1);
    const int b = std::clamp(int(std::floor(v)), 0, betas - 2);
    const double fb = v - b;
    const auto mix = [&](double Moments::*q) {
      return (1.0 - fa) * ((1.0 - fb) * table[a][b].*q + fb * table[a][b + 1].*q) +
             fa * ((1.0 - fb) * table[a + 1][b].*q + fb * table[a + 1][b + 1].*q);
    };
    // the variance goes as 1 / kappa: interpolated as kappa times it
    const double k0 = std::exp(ln_kappa0 + a * ln_step), k1 = k0 * std::exp(ln_step);
    const double lo = (1.0 - fb) * table[a][b].variance + fb * table[a][b + 1].variance;
    const double hi = (1.0 - fb) * table[a + 1][b].variance + fb * table[a + 1][b + 1].variance;
    return {mix(&Moments::mean), ((1.0 - fa) * lo * k0 + fa * hi * k1) / kappa};
  }

private:
  static constexpr double ln_kappa0 = -1.2378743560016174;  // ln 0.29
  static constexpr int kappas = 33;
  static constexpr double ln_step = (2.4423470353692043 - ln_kappa0) / (kappas - 1);  // to ln 11.5
  static constexpr int betas = 11;
  Moments table[kappas][betas];
};

const TruncatedLandau &truncated_landau()
{
  static const TruncatedLandau t;
  return t;
}

const EdgeworthMoments &edgeworth_moments()
{
  static const EdgeworthMoments t;
  return t;
}

// The deviation of the loss from its mean (MeV) over a layer of Landau width
// xi (MeV) and ratio kappa = xi / T_max: the drawn lambda less the mean of
// its sampler, scaled to the loss's variance where the sampler's differs
// (the cut Landau law, the Edgeworth series), or a Gaussian of that variance.
double draw_deviation(matter_random::Twister &engine, double xi, double kappa, double beta2)
{
  const double variance = (1.0 - 0.5 * beta2) / kappa;  // of lambda
  if (kappa < 0.01) {
    const double cut = fland(lambda_mean(beta2, kappa));
    const Moments m = truncated_landau()(cut);
    double lambda;
    do
      lambda = landaur(matter_random::uniform(engine));
    while (!(lambda <= cut));
    return xi * (lambda - m.mean) * std::sqrt(variance / m.variance);
  }
  if (kappa < 0.29) {
    // centred on the mean of the Vavilov law, which the tabulated sampler reproduces
    const double mean = -beta2 - std::log(kappa) - 0.42278434;
    return xi * (vavilov(kappa, beta2, matter_random::uniform(engine)) - mean);
  }
  if (kappa <= 10.0) {
    const Moments m = edgeworth_moments()(kappa, beta2);
    return xi * (vavilov(kappa, beta2, matter_random::uniform(engine)) - m.mean) * std::sqrt(variance / m.variance);
  }
  return matter_random::polar_gaussian(engine) * xi * std::sqrt(variance);
}

}  // namespace

template <class BUNCH>
BUNCH EnergyStraggling::compute_force_(MatrixNd &force, const BUNCH &bunch, double step,
                                       const ParticleSelector &selector)
{
  // xi = A Q^2 l / beta^2 with l in m
  const double A = 0.1535374638681406 * material.Z_over_A * material.density * 100.0;
  const bool active = step > 0.0 && material.X0 != 0.0 && material.Z_over_A > 0.0 && material.density > 0.0;
  using P = std::decay_t<decltype(bunch.get_particles().front())>;
  matter_random::drawing_loop(force, bunch.get_particles(), active, selector,
                              [&](const P &p, matter_random::Twister &engine, double *row) {
    const auto k = matter_kinematics::motion(p, step);
    const double l = k.path_m;
    const double beta2 = (k.P / k.E) * (k.P / k.E);
    if (!(l > 0.0) || !(beta2 > 0.0))
      return;
    const double gamma = k.E / p.mass;
    const double Q2 = p.Q * p.Q;
    const double xi = A * Q2 * l / beta2;
    const double r = me / p.mass;
    const double Tmax = 1.0219979 * beta2 * gamma * gamma / (1.0 + 2.0 * gamma * r + r * r);
    const double kappa = xi / Tmax;
    const double delta = draw_deviation(engine, xi, kappa, beta2);
    if (!(delta < k.E - p.mass)) {
      row[0] = row[1] = row[2] = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    const double f = -delta / l;
    if (!std::isfinite(f)) {  // loses the particle here rather than leaving it with coordinates that are not numbers
      row[0] = row[1] = row[2] = std::numeric_limits<double>::quiet_NaN();
      return;
    }
    row[0] = f * k.unit[0];
    row[1] = f * k.unit[1];
    row[2] = f * k.unit[2];
  });
  return BUNCH(0);
}

template Bunch6d EnergyStraggling::compute_force_(MatrixNd &, const Bunch6d &, double, const ParticleSelector &);
template Bunch6dT EnergyStraggling::compute_force_(MatrixNd &, const Bunch6dT &, double, const ParticleSelector &);
