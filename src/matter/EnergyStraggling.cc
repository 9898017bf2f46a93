#include "vireloc/matter/EnergyStraggling.hh"

#include <cmath>
#include <limits>
#include <type_traits>

#include "vireloc/matter/energy_loss_distributions.hh"
#include "vireloc/matter/matter_kinematics.hh"
#include "vireloc/matter/matter_random.hh"

namespace {

constexpr double me = 0.51099895;  // MeV

// The deviation of the loss from its mean (MeV) over a layer of Landau width
// xi (MeV) and ratio kappa = xi / T_max; sigma2 (MeV^2): Bohr's variance.
double draw_deviation(matter_random::Twister &engine, double xi, double kappa, double beta2, double sigma2)
{
  if (kappa < 0.01) {
    const double mean = lambda_mean(beta2, kappa);
    const double cut = fland(mean);
    double lambda;
    do
      lambda = landaur(matter_random::uniform(engine));
    while (!(lambda <= cut));
    return xi * (lambda - mean);
  }
  if (kappa <= 10.0) {
    // centred on the mean of the Vavilov law, which the sampler reproduces
    const double mean = -beta2 - std::log(kappa) - 0.42278434;
    return xi * (vavilov(kappa, beta2, matter_random::uniform(engine)) - mean);
  }
  return matter_random::polar_gaussian(engine) * std::sqrt(sigma2);
}

}  // namespace

template <class BUNCH>
BUNCH EnergyStraggling::compute_force_(MatrixNd &force, const BUNCH &bunch, double step,
                                       const ParticleSelector &selector)
{
  // xi = A Q^2 l / beta^2 with l in m; Bohr's variance = B Q^2 gamma^2 (1 - beta^2 / 2) l
  const double A = 0.1535374638681406 * material.Z_over_A * material.density * 100.0;
  const double B = 15.69149656441298 * material.Z_over_A * material.density;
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
    const double sigma2 = B * Q2 * gamma * gamma * (1.0 - 0.5 * beta2) * l;
    const double delta = draw_deviation(engine, xi, kappa, beta2, sigma2);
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
