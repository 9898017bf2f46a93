// The longitudinal forces of BeamLoading on bunches and trains. A particle
// of charge Q (e) at RF phase phi feels
//   Fz = [Q g_s + |Q| (G_u(t) - G_u(full))] phi / 1e6 - Q (V + Pi) / 1e6  MeV/m:
// the steady loaded gradient g_s, the deficit of the filling structure
// against its last (full) column, its own bunch's wake V and, in a train of
// the short constructor, the wake Pi of the bunches ahead.
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "vireloc/bunch/CountingSelector.hh"
#include "vireloc/bunch/bunch_means.hh"
#include "vireloc/elements/effect_kicks.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/wakes/BeamLoading.hh"
#include "vireloc/wakes/beam_loading_support.hh"

using namespace beam_loading_detail;

namespace {

// The longitudinal coordinate c: t (mm/c) of an s-based particle, whose head
// has the smallest t; Z (mm) of a time-based one, whose head has the largest.
inline double coordinate(const Particle &p) { return p.t; }
inline double coordinate(const ParticleT &p) { return p.Z; }

// The bin coordinate, 0 at the head and nbins at the tail.
inline double bin_of(const Particle &p, const BeamLoading::Extent &e, double nbins)
{
  return (p.t + (-e.c_min)) * nbins / e.extent;
}
inline double bin_of(const ParticleT &p, const BeamLoading::Extent &e, double nbins)
{
  return (e.c_max - p.Z) * nbins / e.extent;
}

// True when every particle reads node 0: one particle, or no spread.
template <class BUNCH>
bool degenerate(const BUNCH &bunch, const BeamLoading::Extent &e)
{
  return bunch.size() == 1 || e.extent == 0.0;
}

inline double beta_z(const ParticleT &p)
{
  return p.Pz / std::sqrt(p.mass * p.mass + p.Px * p.Px + p.Py * p.Py + p.Pz * p.Pz);
}

// 1 / beta_z of every particle of the time-based bunch being computed, one
// column per thread, grown to the largest bunch it has held.
std::vector<double> &slowness_column()
{
  static thread_local std::vector<double> column;
  return column;
}

}  // namespace

double BeamLoading::unloaded_deviation(double zi, double ti) const
{
  const double last = double(G_unloaded.size2()) - 1.0;
  const double x = clamp(zi, 0.0, double(last_sample())), y = clamp(ti, 0.0, last);
  return bilinear(G_unloaded, x, y) - bilinear(G_unloaded, x, last);
}

template <class BUNCH>
bool BeamLoading::bin_bunch(const BUNCH &bunch, const ParticleSelector &selector, std::vector<double> &potential,
                            const WakeBinning::StretchHook &per_stretch)
{
  potential.assign(nbins + 1, 0.0);
  const bool measured = binning.measure(bunch, selector, "BeamLoading", per_stretch);
  if (!short_range)
    return false;
  const double *w = wake_function.data();
  const size_t L_w = wake_function.size();
  if (!measured) {
    // One particle, or no spread: all the charge in node 0.
    const double q = binning.measured_charge();
    potential[0] = q * w[0];
    return false;
  }
  binning.deposit(0.0, 0.0);
  std::vector<double> &s = binning.w_long_samples;
  s.assign(binning.nodes(), 0.0);
  const double h = dz();
  // Node 0 of the wake is half of its limit just behind the source, the
  // share of a charge's own bin; a sample behind it, still before node 1,
  // reads between that limit and node 1.
  for (size_t m = 0; m <= nbins; ++m) {
    const double x = clamp(binning.sample_position(m) * -1000.0 / h, 0.0, double(L_w - 1));
    s[m] = m > 0 && x < 1.0 && L_w > 1 ? 2.0 * w[0] * (1.0 - x) + w[1] * x : linear(w, L_w, x);
  }
  binning.convolve();
  std::copy_n(binning.charge_mesh.data(), nbins + 1, potential.begin());
  return true;
}

template <class BUNCH>
void BeamLoading::check_charge_sign(const BUNCH &bunch, const ParticleSelector &selector) const
{
  if (loading_charge == 0.0)
    return;
  for (const auto &p : bunch.get_particles()) {
    if (!selector(p) || !(p.Q != 0.0) || !std::isfinite(p.Q))
      continue;
    if (p.Q * loading_charge < 0.0 && opposite_charge.first())
      VRL::warning() << "BeamLoading: the gradients were solved for a charge of sign " << (loading_charge > 0.0 ? "+" : "-")
                     << " (b), the tracked particles carry charge " << p.Q
                     << ": the loading accelerates them. Give b the sign of the beam's charge (b < 0 for electrons)\n";
    return;
  }
}

template <class BUNCH>
BUNCH BeamLoading::single(MatrixNd &F, const BUNCH &bunch, double S_mm, const ParticleSelector &selector)
{
  constexpr bool s_based = std::is_same_v<BUNCH, Bunch6d>;
  const auto &particles = bunch.get_particles();
  const size_t N_t = particles.size();
  check_charge_sign(bunch, selector);
  // Every row is written by the force pass below, rejected particles' too.
  F.resize(N_t, 3);
  if (N_t == 0)
    return BUNCH();
  // The mean particle matters only until the reference time is known.
  if (std::isnan(t_ref) && selector(bunch.get_average_particle(selector))) {
    if constexpr (s_based)
      t_ref = particles[0].t;
    else
      t_ref = bunch.get_t();
    // A reference taken from a particle that is not finite: the measuring
    // pass refuses it (and t_ref stays unset).
    if (!std::isfinite(t_ref)) {
      t_ref = std::numeric_limits<double>::quiet_NaN();
      binning.measure(bunch, selector, "BeamLoading");
    }
  }
  if (std::isnan(t_ref)) {
    F.setZero();
    return BUNCH();
  }

  const bool steady = !transient_mode && G_steady.size() > 0;
  // Without a gradient term the phase is not needed, nor the bunch mean
  // (t_mean, or S_mean in m), nor the slowness r = 1 / beta_z of a
  // time-based particle. Those are taken stretch by stretch during the
  // measuring pass, while the particles are in cache, so that the force
  // pass reads the binning's columns alone (and r from a column of its
  // own): t_mean from the same sums as the bunch's own get_t_mean; S_mean
  // from compensated sums of Z r and r over the same stretches, one r per
  // particle serving both the mean and the phase.
  const bool phased = steady || unloaded_set;
  std::vector<bunch_means::CompensatedPair> partial;
  std::vector<double> &slowness = slowness_column();
  WakeBinning::StretchHook hook;
  if (phased) {
    partial.assign(bunch_statistics_detail::sum_stretches(N_t), bunch_means::CompensatedPair());
    if constexpr (!s_based)
      slowness.resize(N_t);
    hook = [&](size_t k, size_t b, size_t e) {
      if constexpr (s_based) {
        bunch_means::add_stretch(particles, b, e, partial[k]);
      } else {
        bunch_means::add_stretch_slowness(particles, b, e, partial[k], slowness.data() + b);
      }
    };
  }
  std::vector<double> V;
  const bool binned = bin_bunch(bunch, selector, V, hook);
  bunch_means::CompensatedPair sums;
  for (const bunch_means::CompensatedPair &p : partial)
    sums.add(p);
  const double h = dz(), k = omega_c, last = double(last_sample());
  double t_mean = 0.0, S_mean = 0.0, zi_bunch = 0.0, ti_bunch = 0.0;
  if constexpr (s_based) {
    t_mean = bunch_means::t_mean(sums);
    zi_bunch = clamp((S_mm - z0) / h, 0.0, last);
  } else {
    S_mean = phased ? bunch_means::S_mean(sums, 0.0) : 0.0;
    ti_bunch = (bunch.get_t() - t_ref) / h;
  }
  // The phase by angle addition from the node nearest to the particle (node
  // 0 for a coordinate that is not a number, whose phase stays NaN),
  // which spares a trig call per particle: cos k (t - t_mean) of an s-based
  // particle when half a node spacing is a small angle; cos k (Z_mean - Z) r
  // of a time-based one (r = 1 / beta_z) from the node's angle at the r0 of
  // a reference particle, when the particle's part beyond it is small.
  std::vector<double> node_c, node_ka, node_cos, node_sin;
  double r0 = 1.0;
  // The nodes are this bunch's once it is measured, with a finite extent
  // (0 when its particles share one place, every one then at node 0).
  bool tabled = phased && short_range && std::isfinite(binning.node_position(0)) && std::isfinite(binning.node_position(nbins));
  if constexpr (s_based)
    tabled = tabled && 0.5 * k * (binning.node_position(1) - binning.node_position(0)) <= small_angle;
  else if (tabled) {
    const WakeBinning::Rows rows = binning.measured_rows();
    const size_t ref = size_t(std::find(rows.taken, rows.taken + rows.size, 1) - rows.taken);
    r0 = ref < rows.size ? slowness[ref] : 1.0;
    tabled = std::isfinite(r0);
  }
  if (tabled) {
    node_c.resize(nbins + 1);
    node_ka.resize(nbins + 1);
    node_cos.resize(nbins + 1);
    node_sin.resize(nbins + 1);
    for (size_t m = 0; m <= nbins; ++m) {
      node_c[m] = binning.node_position(m);
      // k (t_m - t_mean), or k (Z_mean - Z_m) with Z_m = -c_m.
      node_ka[m] = s_based ? k * (node_c[m] - t_mean) : k * (1000.0 * S_mean + node_c[m]);
      const double a = s_based ? node_ka[m] : node_ka[m] * r0;
      node_cos[m] = std::cos(a);
      node_sin[m] = std::sin(a);
    }
  }
  // An s-based bunch is at one place: its steady gradient is the bunch's.
  const double g_s_bunch = s_based && steady ? linear(G_steady.data(), G_steady.size(), zi_bunch) : 0.0;
  // The particle's t is c; its Z is -c (exactly). What the loop reads is
  // taken into locals, which the stores to F cannot be assumed to change.
  const WakeBinning::Rows rows = binning.measured_rows();
  const WakeBinning::NodeScale node_of = binning.node_scale();
  const double *inv_beta = slowness.data(), *potential = V.data(), *g_steady = G_steady.data();
  const double *n_c = node_c.data(), *n_ka = node_ka.data(), *n_cos = node_cos.data(), *n_sin = node_sin.data();
  const size_t n_V = V.size(), n_g = G_steady.size(), n_bins = nbins;
  const bool deficit_set = unloaded_set;
  const double t0 = t_ref, z_0 = z0;
  double *force = F.data();
  // A block at a time, the divisions for the node coordinates (and the
  // samples) first, in loops that become vector instructions, which keeps
  // them out of each particle's chain of dependent steps.
  constexpr size_t block = 512;
  parallel_for(VRL::number_of_threads, size_t(0), N_t, [=, this](size_t, size_t b, size_t e) {
    double node[block], sample[block];
    for (size_t i0 = b; i0 < e; i0 += block) {
      const size_t n = std::min(block, e - i0);
      const double *c_block = rows.c + i0;
      if (binned)
        for (size_t j = 0; j < n; ++j)
          node[j] = node_of(c_block[j]);
      if (!s_based && phased)
        for (size_t j = 0; j < n; ++j)
          sample[j] = clamp((-c_block[j] - z_0) / h, 0.0, last);
      for (size_t i = i0; i < i0 + n; ++i) {
        double *row = force + 3 * i;
        row[0] = row[1] = row[2] = 0.0;
        if (!rows.taken[i])
          continue;
        const double c = rows.c[i], Q = rows.Q[i];
        const double u = binned ? node[i - i0] : 0.0;
        const double w = u < 0.0 ? 0.0 : linear(potential, n_V, u);
        double gradient = 0.0;
        if (phased) {
          double zi, ti, phi;
          if constexpr (s_based) {
            zi = zi_bunch;
            ti = (c - t0) / h;
            if (tabled) {
              const size_t m = std::min(size_t((u >= 0.0 ? u : 0.0) + 0.5), n_bins);
              phi = cos_shifted(n_cos[m], n_sin[m], k * (c - n_c[m]));
            } else {
              phi = std::cos(k * (c - t_mean));
            }
          } else {
            const double Z = -c;
            zi = sample[i - i0];
            ti = ti_bunch;
            double d = small_angle + 1.0;
            size_t m = 0;
            if (tabled) {
              m = std::min(size_t((u >= 0.0 ? u : 0.0) + 0.5), n_bins);
              const double r = inv_beta[i];
              d = n_ka[m] * (r - r0) + k * (-n_c[m] - Z) * r;
            }
            phi = std::fabs(d) <= small_angle ? cos_shifted(n_cos[m], n_sin[m], d)
                                              : std::cos(k * ((1000.0 * S_mean - Z) * inv_beta[i]));
          }
          const double g_s = s_based ? g_s_bunch : steady ? linear(g_steady, n_g, zi) : 0.0;
          const double deficit = deficit_set ? unloaded_deviation(zi, ti) : 0.0;
          gradient = ((Q * g_s + std::fabs(Q) * deficit) * phi) / 1e6;
        }
        row[2] = gradient - (w * Q) / 1e6;
      }
    }
  });
  return BUNCH();
}

template <class BEAM>
BEAM BeamLoading::train(std::valarray<MatrixNd> &F, const BEAM &beam, double S_mm, double dt_mm,
                        const ParticleSelector &selector)
{
  constexpr bool s_based = std::is_same_v<BEAM, Beam>;
  const size_t n_b = beam.size();
  F.resize(n_b);
  if (n_b == 0)
    return BEAM();
  // Bunches the selector is known to take none of (not started, or gone:
  // those are placed by their records) are not read.
  std::vector<char> none(n_b, 0);
  if constexpr (!s_based)
    for (size_t b = 0; b < n_b; ++b)
      none[b] = CountingSelector::none_of(selector, beam[b]);
  if (n_b > 1 && !none[0])
    check_charge_sign(beam[0], selector);
  if (n_b == 1) {
    single(F[0], beam[0], S_mm, selector);
    return BEAM();
  }
  // Per bunch: its mean particle, whether it takes part, where it is.
  // As the source of a wake: whether it is one, its place (the largest t
  // of an s-based bunch, the smallest Z of a time-based one) and its charge
  // (pC). whole: every selected particle was inside for the whole kick
  // period (a copy a Volume hands over says how long it was).
  struct BunchState {
    bool active = false, whole = true, source = false;
    Extent ext{0.0, 0.0, 0.0};
    double deficit = 0.0, g_s = 0.0, mean = 0.0, beta = 1.0, place = 0.0, charge = 0.0;
    std::vector<double> V, Pi, gradient, deficit_profile;
  };
  std::vector<BunchState> state(n_b);
  std::vector<decltype(beam[0].get_average_particle(selector))> means;
  means.reserve(n_b);
  std::vector<char> taken(n_b, 0);
  for (size_t b = 0; b < n_b; ++b) {
    means.push_back(none[b] ? typename decltype(means)::value_type() : beam[b].get_average_particle(selector));
    taken[b] = !none[b] && selector(means[b]);
  }
  if (std::isnan(t_ref) && taken[0]) {
    if constexpr (s_based)
      t_ref = means[0].t;
    else
      t_ref = beam[0].get_t();
    if (!std::isfinite(t_ref)) {  // as in the single form
      t_ref = std::numeric_limits<double>::quiet_NaN();
      binning.measure(beam[0], selector, "BeamLoading");
    }
  }
  const auto zero_rows = [&](size_t g) { F[g].resize(beam[g].size(), 3, 0.0); };
  if (std::isnan(t_ref)) {
    for (size_t g = 0; g < n_b; ++g)
      zero_rows(g);
    return BEAM();
  }

  const double h = dz(), k = omega_c, bins = double(nbins);
  const size_t L_w = wake_function.size();
  std::vector<char> short_stretch;  // per stretch of a bunch: a particle inside for less than dt_mm
  for (size_t b = 0; b < n_b; ++b) {
    BunchState &st = state[b];
    if (!taken[b])
      continue;
    st.active = true;
    double zi, ti;
    if constexpr (s_based) {
      zi = (S_mm - z0) / h;
      ti = (means[b].t - t_ref + t_inj) / h;
      st.mean = beam[b].get_t_mean();
    } else {
      zi = (means[b].Z - z0) / h;
      ti = (beam[b].get_t() - t_ref + t_inj) / h;
      st.mean = 1000.0 * beam[b].get_S_mean(0.0);
      st.beta = beta_z(means[b]);
    }
    if (unloaded_set)
      st.deficit = unloaded_deviation(zi, ti);
    if (!transient_mode && G_steady.size() > 0)
      st.g_s = linear(G_steady.data(), G_steady.size(), std::max(zi, 0.0));
    // The measuring pass of the binning gives the extent (and refuses
    // particles that are not finite), with the wake on or off; on its way
    // it finds the time-based particles that were inside for less than the
    // kick period.
    WakeBinning::StretchHook hook;
    if constexpr (!s_based) {
      if (dt_mm > 0.0) {
        short_stretch.assign(bunch_statistics_detail::sum_stretches(beam[b].size()), 0);
        const auto &particles = beam[b].get_particles();
        hook = [&](size_t k, size_t i0, size_t i1) {
          for (size_t i = i0; i < i1 && !short_stretch[k]; ++i)
            short_stretch[k] =
                selector(particles[i]) && effect_kicks::time_inside(particles[i], dt_mm) < (1.0 - 1e-9) * dt_mm;
        };
      }
    }
    bin_bunch(beam[b], selector, st.V, hook);
    if constexpr (s_based)
      st.ext = {binning.oriented_min(), binning.oriented_max(), 0.0};
    else
      st.ext = {-binning.oriented_max(), -binning.oriented_min(), 0.0};
    st.ext.extent = st.ext.c_max - st.ext.c_min;
    if (hook)
      st.whole = std::find(short_stretch.begin(), short_stretch.end(), 1) == short_stretch.end();
    st.source = true;
    st.place = s_based ? st.ext.c_max : st.ext.c_min;
    st.charge = beam[b].get_total_charge() / VRL::pC;
    st.Pi.assign(nbins + 1, 0.0);
    st.gradient.assign(nbins + 1, 0.0);
    st.deficit_profile.assign(nbins + 1, 0.0);
  }

  // A time-based bunch that was wholly inside for the kick period is
  // recorded; one that was not (it has left, or is leaving: its copies may
  // stand where they last were inside) is placed by its record, carried on
  // at its beta_z, and loads the structure with the charge it had then.
  if constexpr (!s_based) {
    const double t_now = beam[0].get_t();
    if (train_records.size() != n_b || !(t_now > train_start)) {
      train_records.assign(n_b, TrainRecord());
      train_start = t_now;
    }
    for (size_t b = 0; b < n_b; ++b) {
      BunchState &st = state[b];
      TrainRecord &r = train_records[b];
      if (st.active && st.whole) {
        r = TrainRecord{true, st.ext.c_min, beam[b].get_t(), st.beta, st.charge};
      } else if (r.kept) {
        st.source = true;
        st.place = r.c_min + r.beta * (beam[b].get_t() - r.t);
        if (!st.active)
          st.charge = r.charge;
      }
    }
  }

  // The phase of bin j of a bunch: against the bunch's middle in the short
  // constructor's trains, against its mean arrival in the long one's.
  const auto phase = [&](const BunchState &st, size_t j) {
    const double offset = st.ext.extent * double(j) / bins;
    if (transient_mode)
      return std::cos(k * (offset - 0.5 * st.ext.extent));
    if constexpr (s_based)
      return std::cos(k * (st.ext.c_min + offset - st.mean));
    else
      return std::cos(k * ((st.mean - (st.ext.c_max - offset)) / st.beta));
  };
  for (size_t b = 0; b < n_b; ++b) {
    BunchState &st = state[b];
    if (!st.active)
      continue;
    for (size_t j = 0; j <= nbins; ++j) {
      const double phi = phase(st, j);
      st.gradient[j] = st.g_s * phi;
      st.deficit_profile[j] = st.deficit * phi;
    }
    if (!transient_mode)
      continue;
    double wake = 0.0;  // sum of q_j w_j over the bunches ahead
    bool ahead = false;
    for (size_t j = 0; j < n_b; ++j) {
      const BunchState &src = state[j];
      if (j == b || !src.source)
        continue;
      const double lead = s_based ? st.place - src.place : src.place - st.place;
      if (!(lead > 0.0 && lead < h * double(L_w - 1)))
        continue;
      wake += src.charge * linear(wake_function.data(), L_w, clamp(lead / h, 0.0, double(L_w - 1)));
      ahead = true;
    }
    if (ahead)
      for (size_t m = 0; m <= nbins; ++m)
        st.Pi[m] = wake * std::cos(k * (st.ext.extent * double(m) / bins - 0.5 * st.ext.extent));
  }

  for (size_t g = 0; g < n_b; ++g) {
    zero_rows(g);
    const BunchState &st = state[g];
    if (!st.active)
      continue;
    const auto &particles = beam[g].get_particles();
    const bool lone = degenerate(beam[g], st.ext);
    MatrixNd &Fg = F[g];
    parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        const auto &p = particles[i];
        if (!selector(p))
          continue;
        const double u = lone ? 0.0 : bin_of(p, st.ext, bins);
        if (u < 0.0)
          continue;
        const size_t n = nbins + 1;
        const double field = linear(st.gradient.data(), n, u) * p.Q + linear(st.deficit_profile.data(), n, u) * std::fabs(p.Q);
        const double wake = linear(st.V.data(), n, u) + linear(st.Pi.data(), n, u);
        Fg(i, 2) = field / 1e6 - wake * p.Q / 1e6;
      }
    });
  }
  return BEAM();
}

Beam BeamLoading::compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double,
                                const ParticleSelector &selector)
{
  return train(forces, beam, S_mm, 0.0, selector);
}

BeamT BeamLoading::compute_force(std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm,
                                 const ParticleSelector &selector)
{
  return train(forces, beam, 0.0, dt_mm, selector);
}

Bunch6d BeamLoading::compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double,
                                   const ParticleSelector &selector)
{
  return single(force, bunch, S_mm, selector);
}

Bunch6dT BeamLoading::compute_force(MatrixNd &force, const Bunch6dT &bunch, double,
                                    const ParticleSelector &selector)
{
  return single(force, bunch, 0.0, selector);
}
