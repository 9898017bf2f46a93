#include <cmath>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/InfoSampler.hh"
#include "vireloc/bunch/particle_vector.hh"
#include "vireloc/bunch/SBasedMoments.hh"

#include <type_traits>
#include <typeinfo>
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/mean_record.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/species_temperature.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"


Bunch6d_info Bunch6d::get_info(const ParticleSelector &selector) const
{
  return info_pass(selector, nullptr, bunch_statistics_detail::NoAdvance{});
}

Bunch6d_info Bunch6d::get_info_advancing(const std::function<void(size_t, size_t, size_t)> &advance, const Particle &first)
{
  return info_pass(ParticleSelector(), &first, advance);
}

template <typename Advance>
Bunch6d_info Bunch6d::info_pass(const ParticleSelector &selector, const Particle *given_first, const Advance &advance) const
{
  using namespace bunch_statistics_detail;
  Bunch6d_info info;
  info.S = S;
  const size_t n = particles.size();
  if (n == 0)
    return info;
  const size_t nthreads = VRL::number_of_threads;  // one chunking for every pass

  // A large bunch summarised as it is: the order statistics from windows
  // that a sample of the bunch places, in the same pass as the sums.
  constexpr bool still = std::is_same_v<Advance, NoAdvance>;
  if (still && n >= InfoSampler::min_particles && typeid(selector) == typeid(ParticleSelector)) {
    if (const Particle *first = first_selected(nthreads, particles, BaseRule<Particle>{})) {
      // The sampler's storage (pilot, tallies, key lists: megabytes for a
      // large bunch) is kept by the calling thread from one call to the
      // next: allocated afresh, it would be returned to the system at the
      // end of every call and its pages faulted in again by the next one.
      // (A reference, so that the pool's threads use this thread's one.)
      // That of a very large bunch is returned at the end of the call: it
      // would stay with the thread long after the bunch, and its page
      // faults are a small part of such a pass.
      constexpr size_t kept_up_to = size_t(1) << 24;  // particles: some 40 MB kept
      thread_local InfoSampler kept_sampler;
      InfoSampler &sampler = kept_sampler;
      sampler.begin(*this, 1);
      sampler.set_pilot(0, particles);
      sampler.set_first(0, *first);
      sampler.for_each_stretch([&](size_t j, size_t b, size_t e) {
        StretchMomenta cache;
        cache.keep = false;  // one record: nothing is summarised twice
        for (size_t b1 = b; b1 < e; b1 += pass_block) {
          const size_t e1 = std::min(e, b1 + pass_block);
          sampler.add(j, 0, particles.data() + b1, e1 - b1, cache, std::min(pass_block, n - e1));
        }
      });
      std::vector<Bunch6d_info> records;
      const bool whole = sampler.finish(records) == 1;
      if (n > kept_up_to)
        sampler = InfoSampler();
      if (whole) {
        records[0].S = S;
        return records[0];
      }
    }
  }

  // The reference ignores the selector: the first good id-0 particle, else
  // the centroid of the good particles.
  Particle ref;
  if (!get_reference_particle(ref) && bunch_detail::reference_lost(particles, lost_))
    VRL::warning() << "as the beam's first particle was lost, Bunch6d::get_info() will use the beam centroid as reference particle.\n";
  const double m0 = ref.mass, P0 = ref.Pc;

  // One pass: every sum, and the extents of the order statistics.
  SBasedSums sums;
  SBasedReference o;  // the reference of the deviations
  with_predicate<Particle>(selector, [&](const auto &takes) {
    const Particle *first = given_first ? given_first : first_selected(nthreads, particles, takes);
    if (!first)
      return;
    o = deviation_reference(*first);
    prepare_extents(work_, n);
    std::vector<SBasedSums> partial(sum_stretches(n));
    for_stretch_chunks(nthreads, n, [&](size_t j, size_t kb, size_t ke) {
      ChunkExtents extents(work_, j, stretch_begin(kb), n);
      StretchMomenta cache;
      cache.keep = false;
      ChosenMask chosen;
      for (size_t k = kb; k < ke; ++k) {
        MomentLanes lanes;
        for (size_t b1 = stretch_begin(k), e = stretch_end(k, n); b1 < e; b1 += pass_block) {
          const size_t e1 = std::min(e, b1 + pass_block);
          advance(j, b1, e1);
          const Particle *p = particles.data() + b1;
          add_moments(p, e1 - b1, chosen.of(p, e1 - b1, takes), o, lanes, cache);
          for (size_t i = b1; i < e1; ++i)
            if (takes(particles[i]))
              extents.add(particles[i].x, particles[i].y);
        }
        partial[k].add(lanes);
      }
    });
    for (const SBasedSums &p : partial)
      sums.add(p);
  });
  const double c = sums.mean.count;
  if (c > 0.0)
    set_extents(info, work_, nthreads, n, size_t(c));
  bunch_statistics_detail::fill_sbased_info(info, sums, o, m0, P0);
  return info;
}

namespace bunch_statistics_detail {

void fill_sbased_info(Bunch6d_info &info, const SBasedSums &sums, const SBasedReference &o, double m0, double P0)
{
  const double c = sums.mean.count;
  const size_t count = size_t(c);
  info.transmission = sums.mean.N.value();
  if (count == 0)
    return;

  const Particle mean = sums.mean.mean();  // as get_average_particle(selector) gives it
  info.mean_x = mean.x;
  info.mean_y = mean.y;
  info.mean_t = mean.t;
  info.mean_xp = mean.xp;
  info.mean_yp = mean.yp;
  info.mean_P = mean.Pc;
  info.mean_E = o.E + sums.d[5] / c;
  info.mean_K = info.mean_E - mean.mass;
  info.mean_Px = o.Px + sums.Px / c;
  info.mean_Py = o.Py + sums.Py / c;
  info.mean_Pz = o.Pz + sums.Pz / c;
  info.mean_Sx = o.Sx + sums.S[0] / c;
  info.mean_Sy = o.Sy + sums.S[1] / c;
  info.mean_Sz = o.Sz + sums.S[2] / c;

  if (count < 2)
    return;

  // Unit weights: W = W2 = count, the factor of GSL's weighted variance.
  const double f = c / (c * c - c);
  // Covariance of (x, x', y, y', t, e), e = 1000 E / P0.
  enum { x, xp, y, yp, tt, ee };
  const MatrixNd V = shifted_covariance6(sums.q, sums.d, c, f, ee, 1000.0 / P0);
  const double scale = P0 / m0;
  info.emitt_6d = scale * root_volume(V, 6);
  info.emitt_4d = scale * root_volume(V, 4);
  info.sigma_x = std::sqrt(V(x, x));
  info.sigma_y = std::sqrt(V(y, y));
  info.sigma_t = std::sqrt(V(tt, tt));
  info.sigma_E = std::sqrt(nonnegative(shifted_moment(sums.q[upper6(ee, ee)], sums.d[ee], sums.d[ee], c, f)));
  info.sigma_P = std::sqrt(nonnegative(shifted_moment(sums.PP, sums.P, sums.P, c, f)));
  info.sigma_px = std::sqrt(nonnegative(shifted_moment(sums.PxPx, sums.Px, sums.Px, c, f))) * 1000.0 / P0;
  info.sigma_py = std::sqrt(nonnegative(shifted_moment(sums.PyPy, sums.Py, sums.Py, c, f))) * 1000.0 / P0;
  info.sigma_pt = info.sigma_E * 1000.0 / P0;

  const double ex0 = rms_area(V, x, xp);
  const double ey0 = rms_area(V, y, yp);
  const double ez = rms_area(V, tt, ee);
  info.emitt_x = scale * ex0;
  info.emitt_y = scale * ey0;
  info.emitt_z = scale * ez;

  // The betatron ellipse: the covariances at fixed energy (those of e taken
  // out), so that beta, alpha and the betatron emittance describe one
  // ellipse with beta * emittance = the betatron part of sigma^2. The
  // longitudinal plane is the plain one: alpha_z, beta_z and emitt_z give
  // <tt> = beta_z ez and <te> = -alpha_z ez.
  const FixedEnergyPlane px = fixed_energy_plane(V, x, xp, ee), py = fixed_energy_plane(V, y, yp, ee);
  info.disp_x = px.d;
  info.disp_px = px.dp;
  info.disp_y = py.d;
  info.disp_py = py.dp;
  if (V(ee, ee) != 0.0)
    info.disp_z = V(tt, ee) / V(ee, ee);
  info.emitt_x_betatron = scale * px.area;
  info.emitt_y_betatron = scale * py.area;
  info.alpha_x = -px.aap / px.area;
  info.alpha_y = -py.aap / py.area;
  info.alpha_z = -V(tt, ee) / ez;
  info.beta_x = px.aa / px.area;
  info.beta_y = py.aa / py.area;
  info.beta_z = V(tt, tt) / ez;
}


}  // namespace bunch_statistics_detail

StaticVector<3> Bunch6d::get_bunch_temperature() const
{
  SpeciesTemperature temperature;
  for (const Particle &p : particles)
    if (p.is_valid()) {
      const double k = p.Pc / norm3(p.xp, p.yp, 1000.0);
      temperature.add(p.mass, p.Q, p.N, p.xp * k, p.yp * k, 1000.0 * k);
    }
  return temperature.result();
}
