// The compensated means of the arrival time of an s-based bunch and of the
// position of a time-based one (Bunch6d::get_t_mean, Bunch6dT::get_S_mean),
// as terms per valid particle, sums over a stretch and the mean from the
// sums, so that a pass over the particles made for another purpose can
// gather the same sums stretch by stretch and get the same mean bit for bit.
#ifndef VIRELOC_BUNCH_BUNCH_MEANS_HH
#define VIRELOC_BUNCH_BUNCH_MEANS_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/bunch/bunch_statistics.hh"

namespace bunch_means {

using bunch_statistics_detail::CompensatedPair;

// N t and N of an s-based particle.
inline std::pair<double, double> terms(const Particle &p) { return {p.N * p.t, p.N}; }
// Z / beta_z and 1 / beta_z of a time-based one.
inline std::pair<double, double> terms(const ParticleT &p)
{
  const double inv_bz = norm4_scaled(p.mass, p.Px, p.Py, p.Pz) / p.Pz;
  return {p.Z * inv_bz, inv_bz};
}

// The sums of stretch [b, e) of the particles into acc.
template <typename P>
void add_stretch(const std::vector<P> &particles, size_t b, size_t e, CompensatedPair &acc)
{
  bunch_statistics_detail::add_compensated(particles, b, e, acc, [](const P &p) { return terms(p); });
}

// The same sums of a time-based bunch, eight records at a time so that the
// divisions and square roots of their terms are vector instructions: the
// same bits as the generic form.
void add_stretch(const std::vector<ParticleT> &particles, size_t b, size_t e, CompensatedPair &acc);

// Sums of the same kind with 1 / beta_z = sqrt(m^2 + P^2) / Pz for the
// terms, the slowness with which time-based particles arrive; that of
// particle i (every particle, valid or not) into r[i - b].
void add_stretch_slowness(const std::vector<ParticleT> &particles, size_t b, size_t e, CompensatedPair &acc, double *r);

// The mean t (mm/c) from the sums of an s-based bunch: 0 without weight.
inline double t_mean(const CompensatedPair &s)
{
  const double n = s.b.value();
  return n == 0.0 ? 0.0 : s.a.value() / n;
}
// The mean position (m), less x (mm), from the sums of a time-based bunch.
inline double S_mean(const CompensatedPair &s, double x)
{
  const double A = s.a.value(), B = s.b.value();
  if (B != 0.0 && std::isfinite(B))
    return (A - x) / B / 1000.0;
  return 0.0;
}

// The sums of the whole bunch over its fixed stretches.
template <typename P>
CompensatedPair sums(size_t nthreads, const std::vector<P> &particles)
{
  std::vector<CompensatedPair> partial;
  return bunch_statistics_detail::stretch_reduce<CompensatedPair>(
      nthreads, particles.size(), partial, [&](size_t, size_t b, size_t e, CompensatedPair &acc) { add_stretch(particles, b, e, acc); });
}

}  // namespace bunch_means
#endif

#endif
