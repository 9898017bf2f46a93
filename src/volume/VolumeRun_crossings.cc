// The crossings of s0, s1 and the screens in a time-based run: the watch of
// each particle's steps through a macro step, the landing of a crossing on
// its plane with the run's own scheme, and the hits recorded.
#include "VolumeRun.hh"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "vireloc/elements/Screen.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

VolumeRun::Watcher VolumeRun::watch(size_t task, size_t b, size_t i, const double *y, double lifetime)
{
  std::vector<CrossRecord> &list = records[task];
  RecordRef &ref = record_refs[b][i];
  uint8_t *side = watch_sides[task].data();
  watched_sides(b, i, y, side);
  Watcher w{*this, list, ref, side, adaptive_codes(), lifetime};
  if (w.last)
    w.others = &record_others[task];
  return w;
}

void VolumeRun::watched_sides(size_t b, size_t i, const double *y, uint8_t *side) const
{
  // A particle behind s0 (beyond s1) that crosses it comes in: only a
  // crossing of the other plane can be landed in this macro step.
  const uint8_t f = plane_flags[b][i];
  const bool s0_watched = f == 0 || f == beyond_s1, s1_watched = f == 0 || f == behind_s0;
  for (size_t j = 0; j < plane_z.size(); ++j) {
    const bool watched = j < 2 ? (j == 0 ? s0_watched : s1_watched) : screen_flags[j - 2][b][i] != 0;
    side[j] = watched ? (far_side(j, plane_z[j](y)) ? 1 : 0) : 2;
  }
}

bool VolumeRun::starts_beyond(size_t b, size_t i, const uint8_t *side) const
{
  // s0 and s1 are watched while a landing on them can come: the flag then
  // is 0 once the end is seen (watched_sides); a screen is landed on from
  // a side other than its flag's.
  if (side[0] == 1 || side[1] == 1)
    return true;
  for (size_t j = 2; j < plane_z.size(); ++j)
    if (side[j] != 2 && (side[j] == 1) != (screen_flags[j - 2][b][i] == 1))
      return true;
  return false;
}

void VolumeRun::begin_records(size_t task, size_t b, size_t i, const ParticleT &p, const double *y, const uint8_t *side)
{
  auto &list = records[task];
  RecordRef &ref = record_refs[b][i];
  ref = RecordRef{uint32_t(task), uint32_t(list.size()), 0};
  if (!starts_beyond(b, i, side))
    return;
  CrossRecord r{};
  r.plane = start_plane;
  r.t = macro_start;
  r.lifetime = p.lifetime;
  std::copy(y, y + 10, r.y);
  list.push_back(r);
  ref.count = 1;
}

const VolumeRun::CrossRecord *VolumeRun::record_of(size_t b, size_t i, size_t j) const
{
  const RecordRef &ref = record_refs[b][i];
  const auto &list = records[ref.task];
  for (uint32_t k = ref.begin; k < ref.begin + ref.count; ++k)
    if (list[k].plane == j)
      return &list[k];
  return nullptr;
}

void VolumeRun::name_planes()
{
  plane_names = {"the entrance plane s0", "the exit plane s1"};
  for (size_t k = 0; k < screens.size(); ++k) {
    if (k < n_tt)
      plane_names.push_back("transport-table screen " + std::to_string(k + 1));
    else if (k < n_tt + n_se)
      plane_names.push_back("the Screen '" + screens[k].screen->get_name() + "'");
    else
      plane_names.push_back("the plane of Bpm " + std::to_string(k - n_tt - n_se + 1));
  }
  landing_warned = std::make_unique<std::atomic<bool>[]>(plane_names.size());
  plane_z = {PlaneZ(V.s0), PlaneZ(V.s1)};
  for (const auto &sp : screens)
    plane_z.emplace_back(sp.frame);
  records.assign(nthreads, {});
  record_others.assign(nthreads, {});
  watch_sides.assign(nthreads, std::vector<uint8_t>(plane_z.size()));
}

bool VolumeRun::part_onto_plane(size_t task, const OdeContext &c, const PlaneTests &P, double a, const double *y, double H,
                                double g0, double gH, double *out, double &h_out, bool from_edge) const
{
  double trial[10];
  const bool start_far = P.beyond(y);
  double lo = 0.0, hi = H, g_lo = g0, g_hi = gH;
  std::copy(y, y + 10, out);
  bool moved = false;  // out holds a part of the step, not its start
  int last = 0;        // the end moved last: -1 lo, +1 hi
  bool converged = false, stop = false;
  for (int it = 0; it < max_secant_iterations; ++it) {
    if ((moved && P.on_plane(out, g_lo)) || std::fabs(hi - lo) <= P.time_resolution(a + hi)) {
      converged = true;
      break;
    }
    double h = (lo * g_hi - hi * g_lo) / (g_hi - g_lo);
    if (!(std::fabs(h - lo) < std::fabs(hi - lo) && std::fabs(h - hi) < std::fabs(hi - lo)))
      h = 0.5 * (lo + hi);
    std::copy(y, y + 10, trial);
    if (!own_step(task, c, a, trial, h, true, from_edge)) {
      stop = true;
      break;
    }
    const double g = P.local_z(trial);
    if (is_far(P.far, g) != start_far) {
      hi = h;
      g_hi = g;
      if (last == 1)
        g_lo *= 0.5;
      last = 1;
    } else {
      lo = h;
      g_lo = g;
      std::copy(trial, trial + 10, out);
      moved = true;
      if (last == -1)
        g_hi *= 0.5;
      last = -1;
    }
  }
  // the last correction within a ten-thousandth of the step
  if (!converged && !stop && moved && std::fabs(hi - lo) * 10000.0 <= P.adt)
    converged = true;
  h_out = lo;
  return converged;
}

bool VolumeRun::land_in_one_step(size_t task, const OdeContext &c, const PlaneTests &P, double t, const double *y1,
                                 const double *y0, double H, double *out, double &h_out) const
{
  std::copy(y1, y1 + 10, out);
  h_out = 0.0;
  const double g1 = P.local_z(y1), g0 = P.local_z(y0);
  if (P.on_plane(y1, g1))
    return true;
  const double d1 = H * z_rate(P, c.mass, y1), d0 = H * z_rate(P, c.mass, y0);
  const auto hermite = [&](double u) {
    const double u2 = u * u, u3 = u2 * u;
    return (2.0 * u3 - 3.0 * u2 + 1.0) * g1 + (u3 - 2.0 * u2 + u) * d1 + (3.0 * u2 - 2.0 * u3) * g0 +
           (u3 - u2) * d0;
  };
  if (!std::isfinite(d1 + d0) || (g1 > 0.0) == (g0 > 0.0))
    return false;
  // Regula falsi with the Illinois weights on the interpolant, in [0, 1].
  double lo = 0.0, hi = 1.0, f_lo = g1, f_hi = g0;
  int last = 0;
  for (int it = 0; it < 100 && hi - lo > 1e-15; ++it) {
    double u = (lo * f_hi - hi * f_lo) / (f_hi - f_lo);
    if (!(u > lo && u < hi))
      u = 0.5 * (lo + hi);
    const double f = hermite(u);
    if (f == 0.0) {
      lo = hi = u;
      break;
    }
    if ((f > 0.0) == (f_lo > 0.0)) {
      lo = u;
      f_lo = f;
      if (last == -1)
        f_hi *= 0.5;
      last = -1;
    } else {
      hi = u;
      f_hi = f;
      if (last == 1)
        f_lo *= 0.5;
      last = 1;
    }
  }
  gsl_odeiv2_driver *d = crossing.drivers[task];
  double dydt[10], err[10], trial[10];
  gsl_odeiv2_step_reset(d->s);
  if (d->sys->function(t, y1, dydt, d->sys->params) != GSL_SUCCESS)
    return false;
  double h = 0.5 * (lo + hi) * H;
  std::copy(y1, y1 + 10, trial);
  if (gsl_odeiv2_step_apply(d->s, t, h, trial, err, dydt, nullptr, d->sys) != GSL_SUCCESS)
    return false;
  // The corrections are far shorter than the step: a classical Runge-Kutta
  // step over each is exact to far below the code's tolerance.
  for (int it = 0; it < 4; ++it) {
    std::copy(trial, trial + 10, out);
    h_out = h;
    const double g = P.local_z(trial);
    if (P.on_plane(trial, g))
      return true;
    const double dh = -g / z_rate(P, c.mass, trial);
    if (!std::isfinite(dh))
      return false;
    if (std::fabs(dh) <= P.time_resolution(t + h))
      return true;
    if (!((h + dh) / H >= 0.0 && (h + dh) / H <= 1.0) || !classical_rk4_step(*d->sys, t + h, trial, dh))
      return false;
    h += dh;
  }
  return false;
}

Particle VolumeRun::land(size_t task, size_t b, size_t i, const ParticleT &p, double t_bunch, const Frame &plane,
                         size_t plane_index, Far far)
{
  OdeContext &c = contexts[task];
  c.load(p);
  double y[10], landed[10];
  const double t_end = p.is_valid() ? t_bunch : p.t_lost;
  const PlaneTests tests(plane_z[plane_index], far, std::fabs(dt));
  bool converged = false;
  double t = macro_start, lifetime = 0.0;
  const bool adaptive = adaptive_codes();
  bool reached = false;  // y is a state of the run's path next to the plane
  const CrossRecord *from = record_of(b, i, start_plane);
  if (from && tests.beyond(from->y)) {
    // on the far side already at the start (a particle just made): landed there
    converged = true;
    std::copy(from->y, from->y + 10, y);
    lifetime = from->lifetime;
  } else if (const CrossRecord *r = record_of(b, i, plane_index)) {
    std::copy(r->y, r->y + 10, y);
    t = r->t;
    lifetime = r->lifetime;
    double E = particle_energy(c.mass, y);
    // The leapfrog's state at the start of a step is one kick behind.
    if (r->pending == 0.0 || kick_t(c, t, y, r->pending, E)) {
      double h = 0.0;
      converged = adaptive && single_steps() && land_in_one_step(task, c, tests, t, y, other_end(b, i, *r), r->H, landed, h);
      if (!converged)
        converged = part_onto_plane(task, c, tests, t, y, r->H, tests.local_z(y), r->g_end, landed, h);
      if (h != 0.0 || converged || adaptive) {
        std::copy(landed, landed + 10, y);
        t += h;
        reached = true;
      }
    }
  }
  if (!converged && !reached) {
    // No step of the run was seen to cross: the particle is recorded
    // where the run left it.
    to_state(p, y);
    lifetime = p.lifetime;
    t = t_end;
  }
  if (!converged && !landing_warned[plane_index].exchange(true))
    VRL::warning() << "a crossing of " << plane_names[plane_index]
                   << " could not be landed on it; the crossing is recorded where the landing stopped\n";
  Particle q;
  q.mass = p.mass;
  q.Q = p.Q;
  q.N = p.N;
  const StaticVector<3> u = plane.from_parent(StaticVector<3>(y[0], y[1], y[2]));
  const StaticVector<3> P = plane.rotation.inverse_rotate(StaticVector<3>(y[3], y[4], y[5]));
  q.x = u[0];
  q.y = u[1];
  q.xp = 1000.0 * P[0] / P[2];
  q.yp = 1000.0 * P[1] / P[2];
  q.t = t;
  q.Pc = norm3(P[0], P[1], P[2]);
  q.S_lost = nan_value;
  q.lifetime = lifetime - y[6];
  q.id = p.id;
  q.pdg_id = p.pdg_id;
  q.anomalous_magnetic_moment = p.anomalous_magnetic_moment;
  if (std::isnan(p.anomalous_magnetic_moment)) {
    q.Sx = q.Sy = q.Sz = 0.0;
  } else {
    const StaticVector<3> S = plane.rotation.inverse_rotate(StaticVector<3>(y[7], y[8], y[9]));
    q.Sx = S[0];
    q.Sy = S[1];
    q.Sz = S[2];
  }
  return q;
}

void VolumeRun::cross_planes(size_t b)
{
  Bunch6dT &bunch = beam[b];
  const double t = bunch.t;
  auto &flags = plane_flags[b];
  // (a bunch that did not move crosses nothing)
  const size_t moving = b < idle_bunches.size() && idle_bunches[b] ? 0 : bunch.size();
  parallel_for(nthreads, size_t(0), moving, [&](size_t task, size_t first, size_t last) {
    auto &h0 = task_hits[task], &h1 = task_hits2[task];
    for (size_t i = first; i < last; ++i) {
      const ParticleT &p = bunch.particles[i];
      if (!exists_now(p, t))
        continue;
      const double z0 = plane_z[0](p), z1 = plane_z[1](p);
      // A particle that started outside is watched from the moment it enters.
      if (flags[i] == behind_s0 && !(z0 < 0.0))
        flags[i] = 0;
      else if (flags[i] == beyond_s1 && !(z1 > 0.0))
        flags[i] = 0;
      if (flags[i] != 0)
        continue;
      if (z1 > 0.0) {
        flags[i] = 1;
        h1.push_back({i, land(task, b, i, p, t, V.s1, 1, Far::positive)});
      } else if (z0 < 0.0) {
        flags[i] = 255;
        h0.push_back({i, land(task, b, i, p, t, V.s0, 0, Far::negative)});
      }
    }
  });
  const size_t from0 = s0_hits[b].size(), from1 = s1_hits[b].size();
  join(task_hits, s0_hits[b]);
  join(task_hits2, s1_hits[b]);
  // The impulses the hits carry out: space charge for the time inside
  // since its last kick; the collective effects' last part comes with
  // their next kick (ResidenceWeights.hh).
  if (pending_hits.size() < nbunches)
    pending_hits.resize(nbunches);
  for (uint32_t j = 0; j < 2; ++j) {
    auto &list = j == 0 ? s0_hits[b] : s1_hits[b];
    const Frame &plane = j == 0 ? V.s0 : V.s1;
    for (size_t k = j == 0 ? from0 : from1; k < list.size(); ++k) {
      Volume::Plane_hit &h = list[k];
      if (b < sc_last.size() && h.index < size_t(sc_last[b].rows())) {
        const double w = ResidenceWeights::exit_correction(last_sc_kick, sc_ahead[b][h.index], h.particle.t);
        const double *f = sc_last[b].row_data(h.index);
        if (std::isfinite(w) && w != 0.0)
          add_impulse(h.particle, plane, StaticVector<3>(f[0], f[1], f[2]) * (w / 1000.0));
      }
      if (residence.active())
        pending_hits[b].push_back({j, k, h.index});
    }
  }
}

void VolumeRun::cross_screen(size_t k, size_t b)
{
  Bunch6dT &bunch = beam[b];
  const double t = bunch.t;
  auto &flags = screen_flags[k][b];
  const Volume::Screen_plane &plane = screens[k];
  Screen *screen = plane.screen;
  const double hw = screen ? 500.0 * screen->get_width() : infinity;
  const double hh = screen ? 500.0 * screen->get_height() : infinity;
  const size_t moving = b < idle_bunches.size() && idle_bunches[b] ? 0 : bunch.size();
  parallel_for(nthreads, size_t(0), moving, [&](size_t task, size_t first, size_t last) {
    auto &hits = task_hits[task];
    for (size_t i = first; i < last; ++i) {
      const ParticleT &p = bunch.particles[i];
      if (flags[i] == 0 || !exists_now(p, t))
        continue;
      const uint8_t side = plane_z[k + 2](p) >= 0.0 ? 1 : 255;
      if (side == flags[i])
        continue;
      const Particle q = land(task, b, i, p, t, plane.frame, k + 2, side == 1 ? Far::on_or_after : Far::negative);
      // A crossing that is not recorded has still been made: the next one
      // is watched from the side it reached.
      if (!autophasing) {
        if (screen) {
          // NaN values fail these tests: the crossing is ignored. The time
          // window is its full width, as on the s-based road.
          if (!(std::fabs(q.x) <= hw && std::fabs(q.y) <= hh && screen->within_time_window(q.t, screen->get_t0()))) {
            flags[i] = side;
            continue;
          }
        }
        flags[i] = 0;
        hits.push_back({i, q});
      } else {
        flags[i] = side;
        if (screen && screen->t0_is_unset() && std::fabs(q.x) <= hw && std::fabs(q.y) <= hh)
          hits.push_back({i, q});  // a candidate reference time, taken below
      }
    }
  });
  if (!autophasing) {
    join(task_hits, screen_hits[k][b]);
    return;
  }
  // The Screen is set from one thread, by the first candidate in particle order.
  std::vector<Volume::Plane_hit> candidates;
  join(task_hits, candidates);
  if (screen && screen->t0_is_unset() && !candidates.empty())
    screen->set_t0(candidates.front().particle.t);
}

void VolumeRun::update_plane_sides(const BeamT &created)
{
  for (size_t k = 0; k < screens.size(); ++k)
    for (size_t b = 0; b < nbunches; ++b) {
      const auto &made = created[b].particles;
      auto &f = screen_flags[k][b];
      const size_t at = f.size();
      f.resize(at + made.size(), 0);
      const PlaneZ &F = plane_z[k + 2];
      parallel_for(nthreads, size_t(0), made.size(), [&](size_t, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i)
          f[at + i] = screen_side(F, made[i]);
      });
    }
}
