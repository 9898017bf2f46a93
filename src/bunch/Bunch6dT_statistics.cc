#include <cmath>

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/mean_record.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/bunch/species_temperature.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

using bunch_statistics_detail::Sums;

// The sums of one stretch of Bunch6dT::get_info, deviations from the first
// selected particle: those of the mean record, of E and the spin, the
// products of the deviations of (X, Px, Y, Py, Z, Pz) and the squares of
// those of E; and the plain sum of N.
struct TimeBasedSums {
  Sums<bunch_detail::m_size> mean{};
  double E = 0.0, N = 0.0;
  bunch_statistics_detail::SpinSums spin;
  double q[21] = {};
  double EE = 0.0;

  void add(const TimeBasedSums &c)
  {
    for (size_t k = 0; k < mean.size(); ++k)
      mean[k] += c.mean[k];
    E += c.E;
    spin.add(c.spin);
    N += c.N;
    for (size_t k = 0; k < 21; ++k)
      q[k] += c.q[k];
    EE += c.EE;
  }
};

}  // namespace

Bunch6dT_info Bunch6dT::get_info(const ParticleSelector &selector) const
{
  using namespace bunch_statistics_detail;
  using namespace bunch_detail;
  Bunch6dT_info info;
  info.t = t;
  const size_t n = particles.size();
  if (n == 0)
    return info;
  const size_t nthreads = VRL::number_of_threads;  // one chunking for every pass

  // One pass: every sum, and the extents of the order statistics.
  TimeBasedSums sums;
  ParticleT o;
  double oE = 0.0, oS[3] = {0.0, 0.0, 0.0};
  with_predicate<ParticleT>(selector, [&](const auto &takes) {
    const ParticleT *first = first_selected(nthreads, particles, takes);
    if (!first)
      return;
    o = shift_record(*first);
    oE = shift_of(norm4_scaled(first->mass, first->Px, first->Py, first->Pz));
    SpinSums::reference(*first, oS);
    sums = statistics_pass<TimeBasedSums>(work_, nthreads, particles, takes, [&](TimeBasedSums &acc, const ParticleT &p) {
      add_to_mean(acc.mean, p, o);
      const double d[6] = {p.X - o.X, p.Px - o.Px, p.Y - o.Y, p.Py - o.Py, p.Z - o.Z, p.Pz - o.Pz};
      add_products_upper6(acc.q, d);
      const double dE = norm4_scaled(p.mass, p.Px, p.Py, p.Pz) - oE;
      acc.E += dE;
      acc.EE += dE * dE;
      acc.spin.add(p, oS);
      acc.N += p.N;
    });
  });
  const double c = sums.mean[m_count];
  const size_t count = size_t(c);
  const ParticleT mean = mean_record(sums.mean, o);  // as get_average_particle gives it

  // Reference: the first id-0 particle when selected, else the centroid.
  // Only a reference that is really lost is worth a warning: a missing one or a
  // good one that the selector leaves out (not yet emitted from a cathode,
  // say) is not.
  const ParticleT *ref = bunch_detail::reference_candidate(particles, selector);
  if (!ref) {
    if (bunch_detail::reference_lost(particles, lost_))
      VRL::warning() << "as the beam's first particle was lost, Bunch6dT::get_info() will use the beam centroid as reference particle.\n";
    ref = &mean;
  }
  const double m0 = ref->mass;
  const double Pref = norm3(ref->Px, ref->Py, ref->Pz);

  info.transmission = sums.N;
  if (count == 0)
    return info;
  info.mean_X = mean.X;
  info.mean_Y = mean.Y;
  info.mean_Z = mean.Z;
  info.mean_Px = mean.Px;
  info.mean_Py = mean.Py;
  info.mean_Pz = mean.Pz;
  info.mean_E = oE + sums.E / c;
  info.mean_K = info.mean_E - mean.mass;
  sums.spin.set_means(info, oS, c);

  set_extents(info, work_, nthreads, n, count);

  // Unit weights: W = W2 = count, the factor of GSL's weighted variance.
  const double f = c / (c * c - c);
  const double Sd[6] = {sums.mean[m_X], sums.mean[m_Px], sums.mean[m_Y], sums.mean[m_Py], sums.mean[m_Z], sums.mean[m_Pz]};
  const MatrixNd T = shifted_covariance6(sums.q, Sd, c, f);
  enum { X, Px, Y, Py, Z, Pz };
  info.sigma_X = std::sqrt(T(X, X));
  info.sigma_Y = std::sqrt(T(Y, Y));
  info.sigma_Z = std::sqrt(T(Z, Z));
  info.sigma_Px = std::sqrt(T(Px, Px));
  info.sigma_Py = std::sqrt(T(Py, Py));
  info.sigma_Pz = std::sqrt(T(Pz, Pz));
  info.sigma_E = std::sqrt(nonnegative(shifted_moment(sums.EE, sums.E, sums.E, c, f)));

  info.emitt_6d = 1000.0 * root_volume(T, 6) / m0;
  info.emitt_4d = 1000.0 * root_volume(T, 4) / m0;

  const double EX0 = rms_area(T, X, Px);
  const double EY0 = rms_area(T, Y, Py);
  const double EZ = rms_area(T, Z, Pz);
  info.emitt_x = 1000.0 * EX0 / m0;
  info.emitt_y = 1000.0 * EY0 / m0;
  info.emitt_z = 1000.0 * EZ / m0;

  // The transverse ellipses at fixed Pz (as for the s-based bunch); the
  // longitudinal one plain. Dispersions in mm per permille of Pz (m).
  const FixedEnergyPlane px = fixed_energy_plane(T, X, Px, Pz), py = fixed_energy_plane(T, Y, Py, Pz);
  info.disp_x = mean.Pz * px.d / 1000.0;
  info.disp_px = px.dp;
  info.disp_y = mean.Pz * py.d / 1000.0;
  info.disp_py = py.dp;
  if (T(Pz, Pz) != 0.0)
    info.disp_z = mean.Pz * T(Z, Pz) / T(Pz, Pz) / 1000.0;
  info.emitt_x_betatron = 1000.0 * px.area / m0;
  info.emitt_y_betatron = 1000.0 * py.area / m0;
  info.alpha_x = -px.aap / px.area;
  info.alpha_y = -py.aap / py.area;
  info.alpha_z = -T(Z, Pz) / EZ;
  info.beta_x = px.aa / (1000.0 * px.area / Pref);
  info.beta_y = py.aa / (1000.0 * py.area / Pref);
  info.beta_z = T(Z, Z) / (1000.0 * EZ / Pref);
  return info;
}

StaticVector<3> Bunch6dT::get_bunch_temperature() const
{
  SpeciesTemperature temperature;
  for (const ParticleT &p : particles)
    if (p.is_valid())
      temperature.add(p.mass, p.Q, p.N, p.Px, p.Py, p.Pz);
  return temperature.result();
}
