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

// The Edgeworth sampler over its range: the exact mean and variance of what
// it draws, on nodes of ln kappa and beta^2, interpolated bilinearly.
class EdgeworthMoments {
public:
  EdgeworthMoments()
  {
    for (int a = 0; a < kappas; ++a)
      for (int b = 0; b < betas; ++b) {
        const double kappa = std::exp(ln_kappa0 + a * ln_step), beta2 = b / double(betas - 1);
        Moments &m = table[a][b];
        edgeworth_vavilov_moments(kappa, beta2, m.mean, m.variance);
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
  static constexpr int kappas = 65;
  static constexpr double ln_step = (2.4423470353692043 - ln_kappa0) / (kappas - 1);  // to ln 11.5
  static constexpr int betas = 41;
  Moments table[kappas][betas];
};

const EdgeworthMoments &edgeworth_moments()
{
  static const EdgeworthMoments t;
  return t;
}

// The mean of the Vavilov law in lambda.
double vavilov_mean(double kappa, double beta2) { return -beta2 - std::log(kappa) - 0.42278434; }

// Thinner layers take the body of the tabulated law at this kappa, where its
// table is fine.
constexpr double soft_kappa = 0.1;
// From here on the Edgeworth series; below, two draws of the tabulated law.
constexpr double edgeworth_from = 0.58;

// A thin layer (kappa < soft_kappa), in lambda less its mean. Its
// collisions of energy transfer e (in units of xi) up to 1 / kappa, e^-2 (1 -
// beta^2 kappa e) per unit of e, split at e_c = 1 / soft_kappa: those below
// are the Vavilov law of soft_kappa with beta^2 kappa / soft_kappa in place of
// beta^2 (the same spectrum, ended at e_c), drawn from the table; those above
// are few (soft_kappa - kappa - beta^2 kappa ln(soft_kappa / kappa) on
// average, below 0.1) and drawn one by one: a Poisson number of them, each
// with 1 / e uniform between kappa and soft_kappa, kept with probability 1 -
// beta^2 kappa e. The body is thus Landau's, and the variance, (1 - beta^2 /
// 2) / kappa, is that of the rare hard collisions out to T_max.
//
// The body's quantiles are tabulated once, in u and beta^2, and interpolated
// linearly; the top of the law, where they grow fast, is drawn from the
// tabulated law itself.
class ThinBody {
public:
  ThinBody()
  {
    for (int b = 0; b < betas; ++b)
      for (int j = 0; j <= points; ++j)
        table[b][j] = vavilov(soft_kappa, b / double(betas - 1), j / double(points)) -
                      vavilov_mean(soft_kappa, b / double(betas - 1));
  }

  // The body less its mean at u, for beta^2 in [0, 1].
  double operator()(double u, double beta2) const
  {
    if (!(u < top))
      return vavilov(soft_kappa, beta2, u) - vavilov_mean(soft_kappa, beta2);
    const double t = u * points;
    const int j = std::min(int(t), points - 1);
    const double f = t - j;
    const double v = std::clamp(beta2, 0.0, 1.0) * (betas - 1);
    const int b = std::min(int(v), betas - 2);
    const double g = v - b;
    const double lo = table[b][j] + f * (table[b][j + 1] - table[b][j]);
    const double hi = table[b + 1][j] + f * (table[b + 1][j + 1] - table[b + 1][j]);
    return lo + g * (hi - lo);
  }

private:
  static constexpr int betas = 21, points = 2048;
  static constexpr double top = 1.0 - 1.0 / 128.0;
  double table[betas][points + 1];
};

const ThinBody &thin_body()
{
  static const ThinBody t;
  return t;
}

double thin_layer_lambda(matter_random::Twister &engine, double kappa, double beta2)
{
  const double b2 = beta2 * kappa / soft_kappa;
  const double body = thin_body()(matter_random::uniform(engine), b2);
  const double log_ratio = std::log(soft_kappa / kappa);
  const double hits_mean = soft_kappa - kappa - beta2 * kappa * log_ratio;
  const double hard_mean = log_ratio - beta2 * (1.0 - kappa / soft_kappa);
  double hard = 0.0;
  for (unsigned h = matter_random::poisson(engine, hits_mean); h > 0; --h)
    for (;;) {
      const double e = 1.0 / (soft_kappa - matter_random::uniform(engine) * (soft_kappa - kappa));
      if (matter_random::uniform(engine) <= 1.0 - beta2 * kappa * e) {
        hard += e;
        break;
      }
    }
  return body + hard - hard_mean;
}

// A thick layer (kappa > 10), in lambda less its mean, in units of the
// standard deviation: the normal law bent to the law's skewness, gamma_1 =
// (1/2 - beta^2/3) / (sqrt(kappa) (1 - beta^2/2)^(3/2)), as w = (z + a (z^2 -
// 1)) / sqrt(1 + 2 a^2), whose mean is 0, variance 1 and skewness (6 a + 8
// a^3) / (1 + 2 a^2)^(3/2) = 6 a - 10 a^3 + O(a^5): a = g + 10 g^3 / 6 with g =
// gamma_1 / 6 (below 0.03 here, so that the skewness is the law's to 1e-7).
double thick_layer_deviation(matter_random::Twister &engine, double kappa, double beta2)
{
  const double E = 1.0 - 0.5 * beta2;
  const double g = (0.5 - beta2 / 3.0) / (6.0 * std::sqrt(kappa) * E * std::sqrt(E));
  const double a = g * (1.0 + g * g * (10.0 / 6.0));
  const double z = matter_random::polar_gaussian(engine);
  return (z + a * (z * z - 1.0)) / std::sqrt(1.0 + 2.0 * a * a);
}

// The deviation of the loss from its mean (MeV) over a layer of Landau width
// xi (MeV) and ratio kappa = xi / T_max, every branch a form of the Vavilov
// law: below soft_kappa the table's body with the hard collisions apart;
// then the tabulated law; from 0.29 the sum of two layers of half the
// thickness from the table (the law of a layer is that of the sum of its
// halves, with the same T_max), where the Edgeworth series is not yet close
// to the law; from edgeworth_from the series, centred on the mean of what it
// draws and scaled to the law's variance; above kappa = 10 the normal law
// with the law's skewness. The drawn lambda less the law's mean.
double draw_deviation(matter_random::Twister &engine, double xi, double kappa, double beta2)
{
  const double variance = (1.0 - 0.5 * beta2) / kappa;  // of lambda
  if (kappa < soft_kappa)
    return xi * thin_layer_lambda(engine, kappa, beta2);
  if (kappa < 0.29)
    return xi * (vavilov(kappa, beta2, matter_random::uniform(engine)) - vavilov_mean(kappa, beta2));
  if (kappa < edgeworth_from) {
    // in units of the half layer's xi / 2
    const double half = 0.5 * kappa;
    const double sum = vavilov(half, beta2, matter_random::uniform(engine)) +
                       vavilov(half, beta2, matter_random::uniform(engine)) - 2.0 * vavilov_mean(half, beta2);
    return 0.5 * xi * sum;
  }
  if (kappa <= 10.0) {
    const Moments m = edgeworth_moments()(kappa, beta2);
    return xi * (vavilov(kappa, beta2, matter_random::uniform(engine)) - m.mean) * std::sqrt(variance / m.variance);
  }
  return xi * std::sqrt(variance) * thick_layer_deviation(engine, kappa, beta2);
}

// A heavy particle of mass m (MeV) and charge squared Q2 at kinetic energy T
// (MeV): Bethe's |dE/dx| (MeV/m; NaN below its peak) and the variance rate
// of the loss, xi T_max (1 - beta^2 / 2) per metre (MeV^2/m). A: xi beta^2 /
// (Q^2 l) (MeV/m); inverse_I2: 1 / I^2 (MeV^-2).
struct LossRates {
  double stopping, variance;
};

LossRates loss_rates(double A, double inverse_I2, double m, double Q2, double T)
{
  const double E = T + m;
  const double bg2 = T * (T + 2.0 * m) / (m * m);
  const double beta2 = bg2 * (m / E) * (m / E);
  const double gamma = E / m, r = me / m;
  const double Tmax = 2.0 * me * bg2 / (1.0 + 2.0 * gamma * r + r * r);
  const double L = 0.5 * std::log(2.0 * me * bg2 * Tmax * inverse_I2);
  const double rate = A * Q2 / beta2;
  return {L > 1.0 ? 2.0 * rate * (L - beta2) : std::numeric_limits<double>::quiet_NaN(),
          rate * Tmax * (1.0 - 0.5 * beta2)};
}

// The factor on the deviation drawn at the start of a path of l metres from
// kinetic energy T0 that gives it the variance of the whole path as the
// particle slows down: V = int_0^l q(x) exp(2 int_x^l a) dx with a = d(dE/dx)
// / dE, taken with q and a at the middle of the path, q(l/2) l (e^(2 a l) -
// 1) / (2 a l), over q(0) l. 1 where the path ends beyond the formula's peak
// (the particle stops there and is lost anyway).
double slowing_down_factor(double A, double inverse_I2, double m, double Q2, double T0, double l)
{
  const LossRates start = loss_rates(A, inverse_I2, m, Q2, T0);
  const double quarter = T0 - 0.25 * l * start.stopping;
  const double mid = T0 - 0.5 * l * loss_rates(A, inverse_I2, m, Q2, quarter).stopping;
  if (!(quarter > 0.0) || !(mid > 0.0))
    return 1.0;
  const double h = 1e-4 * mid;
  const LossRates at = loss_rates(A, inverse_I2, m, Q2, mid);
  const double a = (loss_rates(A, inverse_I2, m, Q2, mid - h).stopping -
                    loss_rates(A, inverse_I2, m, Q2, mid + h).stopping) / (2.0 * h);
  const double u = 2.0 * a * l;
  const double growth = std::fabs(u) < 1e-8 ? 1.0 + 0.5 * u : std::expm1(u) / u;
  const double f2 = at.variance / start.variance * growth;
  return std::isfinite(f2) && f2 > 0.0 ? std::sqrt(f2) : 1.0;
}

}  // namespace

template <class BUNCH>
BUNCH EnergyStraggling::compute_force_(MatrixNd &force, const BUNCH &bunch, double step,
                                       const ParticleSelector &selector)
{
  // xi = A Q^2 l / beta^2 with l in m
  const double A = 0.1535374638681406 * material.Z_over_A * material.density * 100.0;
  const double inverse_I2 = material.I > 0.0 ? 1e12 / (material.I * material.I) : 0.0;
  const bool slowing = along_the_slowing_down && inverse_I2 > 0.0;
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
    double delta = draw_deviation(engine, xi, kappa, beta2);
    if (slowing && !(std::fabs(p.mass - me) < 0.001 * me))  // electrons: not Bethe's dE/dx
      delta *= slowing_down_factor(A, inverse_I2, p.mass, Q2, k.E - p.mass, l);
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
