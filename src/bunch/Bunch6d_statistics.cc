#include <cmath>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/mean_record.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/bunch/species_temperature.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// The sums of one chunk of Bunch6d::get_info: the compensated ones of the
// average particle and the plain sum of N; and, as deviations from the first
// selected particle, those of (x, x', y, y', t, E), Pc, Px, Py, Pz and the
// spin, the products of the deviations of (x, x', y, y', t, E) and the
// squares of those of Pc, Px, Py.
struct SBasedSums {
  bunch_detail::ParticleMeanSums mean;
  double d[6] = {};
  double P = 0.0, Px = 0.0, Py = 0.0, Pz = 0.0, N = 0.0;
  bunch_statistics_detail::SpinSums spin;
  double q[21] = {};
  double PP = 0.0, PxPx = 0.0, PyPy = 0.0;

  void add(const SBasedSums &c)
  {
    mean.add(c.mean);
    for (size_t k = 0; k < 6; ++k)
      d[k] += c.d[k];
    P += c.P;
    Px += c.Px;
    Py += c.Py;
    Pz += c.Pz;
    spin.add(c.spin);
    N += c.N;
    for (size_t k = 0; k < 21; ++k)
      q[k] += c.q[k];
    PP += c.PP;
    PxPx += c.PxPx;
    PyPy += c.PyPy;
  }
};

// Energy and momentum components of a particle.
struct Momenta {
  double E, Px, Py, Pz;
};

inline Momenta momenta(const Particle &p)
{
  const double k = p.Pc / norm3(p.xp, p.yp, 1000.0);
  return {std::sqrt(p.mass * p.mass + p.Pc * p.Pc), p.xp * k, p.yp * k, 1000.0 * k};
}

}  // namespace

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

  // The reference ignores the selector: the first good id-0 particle, else
  // the centroid of the good particles.
  Particle ref;
  if (!get_reference_particle(ref))
    VRL::warning() << "as the beam's first particle was lost, Bunch6d::get_info() will use the beam centroid as reference particle.\n";
  const double m0 = ref.mass, P0 = ref.Pc;

  // One pass: every sum, and the extents of the order statistics.
  SBasedSums sums;
  Particle o;  // the reference of the deviations
  Momenta om{0.0, 0.0, 0.0, 0.0};
  double oS[3] = {0.0, 0.0, 0.0};
  with_predicate<Particle>(selector, [&](const auto &takes) {
    const Particle *first = given_first ? given_first : first_selected(nthreads, particles, takes);
    if (!first)
      return;
    o.x = shift_of(first->x);
    o.xp = shift_of(first->xp);
    o.y = shift_of(first->y);
    o.yp = shift_of(first->yp);
    o.t = shift_of(first->t);
    o.Pc = shift_of(first->Pc);
    const Momenta f = momenta(*first);
    om = {shift_of(f.E), shift_of(f.Px), shift_of(f.Py), shift_of(f.Pz)};
    SpinSums::reference(*first, oS);
    sums = statistics_pass<SBasedSums>(work_, nthreads, particles, takes, [&](SBasedSums &acc, const Particle &p) {
      acc.mean.add(p);
      const Momenta m = momenta(p);
      const double d[6] = {p.x - o.x, p.xp - o.xp, p.y - o.y, p.yp - o.yp, p.t - o.t, m.E - om.E};
      add_products_upper6(acc.q, d);
      for (size_t k = 0; k < 6; ++k)
        acc.d[k] += d[k];
      const double dP = p.Pc - o.Pc, dPx = m.Px - om.Px, dPy = m.Py - om.Py;
      acc.PP += dP * dP;
      acc.PxPx += dPx * dPx;
      acc.PyPy += dPy * dPy;
      acc.P += dP;
      acc.Px += dPx;
      acc.Py += dPy;
      acc.Pz += m.Pz - om.Pz;
      acc.spin.add(p, oS);
      acc.N += p.N;
    }, advance);
  });
  const double c = sums.mean.count;
  const size_t count = size_t(c);
  info.transmission = sums.N;
  if (count == 0)
    return info;

  const Particle mean = sums.mean.mean();  // as get_average_particle(selector) gives it
  info.mean_x = mean.x;
  info.mean_y = mean.y;
  info.mean_t = mean.t;
  info.mean_xp = mean.xp;
  info.mean_yp = mean.yp;
  info.mean_P = mean.Pc;
  info.mean_E = om.E + sums.d[5] / c;
  info.mean_K = info.mean_E - mean.mass;
  info.mean_Px = om.Px + sums.Px / c;
  info.mean_Py = om.Py + sums.Py / c;
  info.mean_Pz = om.Pz + sums.Pz / c;
  sums.spin.set_means(info, oS, c);

  set_extents(info, work_, nthreads, n, count);

  if (count < 2)
    return info;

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

  const double Vee = V(ee, ee);
  double ex = ex0, ey = ey0;
  if (Vee != 0.0) {
    info.disp_x = V(x, ee) / Vee;
    info.disp_y = V(y, ee) / Vee;
    info.disp_z = V(tt, ee) / Vee;
    info.disp_px = V(xp, ee) / Vee;
    info.disp_py = V(yp, ee) / Vee;
    // Dispersion-free emittances of the transverse planes against e.
    ex = dispersion_free_area(V, x, xp, ee);
    ey = dispersion_free_area(V, y, yp, ee);
  }
  info.alpha_x = -V(x, xp) / ex;
  info.alpha_y = -V(y, yp) / ey;
  info.alpha_z = -V(tt, ee) / ez;
  if (Vee != 0.0) {
    info.beta_x = (V(x, x) - V(x, ee) * V(x, ee) / Vee) / ex;
    info.beta_y = (V(y, y) - V(y, ee) * V(y, ee) / Vee) / ey;
    info.beta_z = (V(tt, tt) - V(tt, ee) * V(tt, ee) / Vee) / ez;
  } else {
    info.beta_x = V(x, x) / ex;
    info.beta_y = V(y, y) / ey;
    info.beta_z = V(tt, tt) / ez;
  }
  return info;
}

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
