// The integration of a bunch's particles over one macro step of a time-based
// run: the sub-steps of the fixed-step schemes within each particle's window,
// the steps cut on the planes where the fields of placed elements end, the
// losses on the aperture and the GSL drivers.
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

#include "vireloc/numtools/RepeatedRotation.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

inline double sign_of(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

}  // namespace

void VolumeRun::sub_step_bounds(double T0, size_t i, double &s, double &e) const
{
  s = T0 + double(i) * dt;
  e = std::clamp(T0 + double(i) * dt + dt, V.t_min_mm, V.t_max_mm);
}

bool VolumeRun::sub_step(const ParticleT &p, double T0, size_t i, double &a, double &b, bool &skip) const
{
  double s, e;
  sub_step_bounds(T0, i, s, e);
  skip = false;
  if (s == e)
    return false;
  if (!backward) {
    if (e < p.t0) {
      skip = true;
      return true;
    }
    if (p.t1 < s)
      return false;
    a = std::max(s, p.t0);
    b = std::min(e, p.t1);
  } else {
    if (s < p.t0)
      return false;
    if (p.t1 < e) {
      skip = true;
      return true;
    }
    a = std::min(s, p.t1);
    b = std::max(e, p.t0);
  }
  return true;
}

template <class Stays>
double VolumeRun::locate_exit(double d, Stays &&stays) const
{
  const double resolution = loss_resolution(std::fabs(d) < std::fabs(dt) ? d : dt);
  double lo = 0.0, hi = d;
  for (int it = 0; it < 128 && std::fabs(hi - lo) > resolution; ++it) {
    const double mid = 0.5 * (lo + hi);
    if (stays(mid))
      lo = mid;
    else
      hi = mid;
  }
  return lo;
}

bool VolumeRun::drift_through(ParticleT &p, double T0, OdeContext &c, Watcher &w) const
{
  double from = 0.0, to = 0.0;
  bool moves = false;
  each_sub_step(p, T0, [&](double a, double b) {
    if (!moves)
      from = a;
    to = b;
    moves = true;
    return true;
  });
  if (!moves)
    return true;
  const double E = p.get_total_energy();
  if (!(p.lifetime - p.mass / E * (to - from) > 0.0))
    return false;
  double y[10], start[10];
  to_state(p, y);
  const auto line = [&](double *z, double, double h) {
    drift_t(c, z, h, E);
    return true;
  };
  const auto seen = [&](const double *s, double a, double h, const double *e) { w.step(s, a, h, e); };
  if (sub_step_or_lose(p, c, y, start, from, to - from, line, [](double) {}, seen, no_cut))
    from_state(y, p);
  return true;
}

double VolumeRun::part_before_edge(const double *s, const double *e, double taken) const
{
  const double shortest = edge_step();
  // (a step of edge_step may come out a rounding longer)
  if ((edges.empty() && kinks.empty()) || !(std::fabs(taken) > 2.0 * shortest))
    return 0.0;
  const double f = first_plane_crossed(s, e);
  if (std::isnan(f))
    return 0.0;
  // The straight path's part up to the plane, a little short of it.
  const double part = taken * f * (1.0 - 1e-3);
  return std::fabs(part) > shortest ? part : std::copysign(shortest, taken);
}

double VolumeRun::first_kink_crossed(const double *s, const double *e) const
{
  double f = std::numeric_limits<double>::quiet_NaN();
  for (const KinkPlanes &K : kinks) {
    const double g = K.first_crossing(s, e);
    if (g < f || std::isnan(f))
      f = g;
  }
  return f;
}

double VolumeRun::first_plane_crossed(const double *s, const double *e) const
{
  const double f = first_kink_crossed(s, e);
  if (const int k = crossed_edge(s, e, -1); k >= 0) {
    const double z0 = edges[size_t(k)](s), z1 = edges[size_t(k)](e);
    const double g = z0 / (z0 - z1);
    return g < f || std::isnan(f) ? g : f;
  }
  return f;
}

double VolumeRun::step_to_kink(const OdeContext &c, const double *y, double tried) const
{
  if (kinks.empty())
    return tried;
  const double E = particle_energy(c.mass, y);
  double e[3] = {y[0], y[1], y[2]};
  for (int k = 0; k < 3; ++k)
    e[k] += y[3 + k] / E * tried;
  const double f = first_kink_crossed(y, e);
  if (!(f >= 0.0))
    return tried;
  // Ahead by less than a step over it: over it by about edge_step.
  const double shortest = edge_step(), ahead = tried * f;
  if (std::fabs(ahead) <= shortest)
    return std::copysign(std::fabs(ahead) + shortest, tried);
  return ahead - std::copysign(0.5 * shortest, tried);
}

int VolumeRun::crossed_edge(const double *s, const double *e, int skip) const
{
  int found = -1;
  double first = infinity;
  for (size_t k = 0; k < edges.size(); ++k) {
    if (int(k) == skip)
      continue;
    const double z0 = edges[k](s), z1 = edges[k](e);
    if ((z0 >= 0.0) == (z1 >= 0.0))
      continue;
    const double f = z0 / (z0 - z1);
    if (found < 0 || f < first) {
      found = int(k);
      first = f;
    }
  }
  return found;
}

template <class SYNC, class SEEN>
int VolumeRun::cut_at_edges(size_t task, ParticleT &p, OdeContext &c, const double *s, double *e, double a, double d,
                            const SYNC &sync, const SEEN &seen, bool &split, int skip, int depth, bool on_edge) const
{
  if (edges.empty() || depth >= 4)
    return -1;
  const int k = crossed_edge(s, e, skip);
  if (k < 0)
    return -1;
  double z[10], landed[10], h1 = 0.0;
  std::copy(s, s + 10, z);
  if (!sync(z, a))
    return -1;
  const PlaneTests P(edges[size_t(k)], Far::on_or_after, std::fabs(dt));
  const bool converged = part_onto_plane(task, c, P, a, z, d, P.local_z(z), P.local_z(e), landed, h1, on_edge);
  if (!converged && h1 == 0.0)
    return -1;
  split = true;
  std::copy(z, z + 10, e);
  double start[10];
  for (int piece = 0; piece < 2; ++piece) {
    // the second piece starts on the edge
    const bool from_edge = piece == 0 ? on_edge : true;
    const auto part = [&](double *q, double t, double h) { return own_step(task, c, t, q, h, true, from_edge); };
    const double from = piece == 0 ? a : a + h1, h = piece == 0 ? h1 : d - h1;
    const int ignore = piece == 0 ? -1 : k;
    const auto cut = [&](const double *s2, double *e2) {
      return cut_at_edges(task, p, c, s2, e2, from, h, InLine{}, seen, split, ignore, depth + 1, from_edge);
    };
    if (h != 0.0 && !sub_step_or_lose(p, c, e, start, from, h, part, [](double) {}, seen, cut))
      return 0;
  }
  return 1;
}

int VolumeRun::cut_analytic_at_edges(size_t task, ParticleT &p, const ParticleT &start, OdeContext &c, Watcher &w, double a,
                                     double h, double E) const
{
  if (edges.empty())
    return -1;
  double s[10], e[10];
  to_state(start, s);
  to_state(p, e);
  ParticleT q = start;
  q.lifetime = start.lifetime + 0.5 * h * p.mass / E;  // at a
  const auto seen = [&](const double *s2, double from, double d, const double *e2) {
    w.lifetime = q.lifetime;
    w.step(s2, from, d, e2);
  };
  bool split = false;
  const int r = cut_at_edges(task, q, c, s, e, a, h, InLine{}, seen, split, -1, 0);
  if (r < 0)
    return -1;
  if (r == 1) {
    from_state(e, q);
    if (!(q.lifetime > 0.0))
      q.lost_at(a + h);
  }
  p = q;
  return p.is_valid() ? 1 : 0;
}

void VolumeRun::integrate_analytic(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const
{
  double ys[10], ye[10];
  // The step from the state q0 at a over h to q1, seen by the watch; the
  // proper time counts from the lifetime tau at a.
  const auto seen = [&](const ParticleT &q0, double a, double h, const ParticleT &q1, double tau) {
    to_state(q0, ys);
    to_state(q1, ye);
    w.lifetime = tau;
    w.step(ys, a, h, ye);
  };
  each_sub_step(p, T0, [&](double a, double b) {
    const double h = b - a;
    if (V.aperture.is_active() && inside(p) && !V.aperture.is_point_inside(p.X, p.Y)) {
      p.lost_at(a);
      return false;
    }
    const auto f = field_at(c, p.X, p.Y, p.Z, a);
    if (any_nan(f.first, f.second)) {
      p.lost_at(a);
      return false;
    }
    const double E = p.get_total_energy();
    p.lifetime -= 0.5 * h * p.mass / E;
    if (!(p.lifetime > 0.0)) {
      p.lost_at(a);
      return false;
    }
    const ParticleT start = p;
    const auto push = [&](ParticleT &q, double d) {
      const double tau = q.lifetime;
      push_in_static_field_t(q, f.first, f.second, d);
      q.lifetime = tau;
    };
    push(p, h);
    if (path_leaves_aperture(c, start, p)) {
      const double at = locate_exit(h, [&](double d) {
        ParticleT q = start;
        push(q, d);
        return !path_leaves_aperture(c, start, q);
      });
      p = start;
      push(p, at);
      seen(start, a, at, p, start.lifetime + 0.5 * h * p.mass / E);
      p.lost_at(a + at);
      return false;
    }
    if (const int cut = cut_analytic_at_edges(task, p, start, c, w, a, h, E); cut >= 0)
      return cut == 1;
    seen(start, a, h, p, start.lifetime + 0.5 * h * p.mass / E);
    const bool has_E = f.first[0] != 0.0 || f.first[1] != 0.0 || f.first[2] != 0.0;
    p.lifetime -= 0.5 * h * p.mass / (has_E ? p.get_total_energy() : E);
    if (!(p.lifetime > 0.0)) {
      p.lost_at(b);
      return false;
    }
    return true;
  });
}

template <class STEP, class CLOSE, class SEEN, class CUT>
bool VolumeRun::sub_step_or_lose(ParticleT &p, OdeContext &c, double *y, double *start, double a, double d,
                                 const STEP &step, const CLOSE &close_at, const SEEN &seen, const CUT &cut) const
{
  std::copy(y, y + 10, start);
  if (!step(y, a, d)) {
    from_state(start, p);
    p.lost_at(a);
    return false;
  }
  if (const int r = cut(start, y); r >= 0)
    return r == 1;
  if (path_leaves_aperture(c, start, y)) {
    const double at = locate_exit(d, [&](double h) {
      std::copy(start, start + 10, y);
      return step(y, a, h) && !path_leaves_aperture(c, start, y);
    });
    std::copy(start, start + 10, y);
    step(y, a, at);
    seen(start, a, at, y);
    close_at(at);
    from_state(y, p);
    p.lost_at(a + at);
    return false;
  }
  seen(start, a, d, y);
  // The proper time accumulates in y[6]; the particle is written back
  // once, at the end of its macro step or at its loss.
  if (!(p.lifetime - y[6] > 0.0)) {
    from_state(y, p);
    p.lost_at(a);
    return false;
  }
  return true;
}

void VolumeRun::integrate_leapfrog(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const
{
  double y[10], start[10];
  to_state(p, y);
  double pending = 0.0;  // half length of the previous drift
  double last_b = 0.0;
  bool started = false;
  // Every try of a sub-step starts from the state at its start, whose
  // energy is E; the last try, the one kept, leaves the energy at its end
  // in E_end.
  double E = particle_energy(c.mass, y), E_end = E;
  RepeatedRotation turn;
  const auto advance = [&](double *z, double a, double d) {
    E_end = E;
    if (!kick_t(c, a, z, pending + 0.5 * d, E_end, &turn))
      return false;
    drift_t(c, z, d, E_end);
    return true;
  };
  const auto closing_kick = [&](double t, double w) {
    double e = particle_energy(c.mass, y);
    return kick_t(c, t, y, w, e, &turn);
  };
  const bool on = each_sub_step(p, T0, [&](double a, double b) {
    const double d = b - a;
    const auto seen = [&](const double *s, double from, double h, const double *e) { w.step(s, from, h, e, pending); };
    bool split = false;
    // In line at a: the kick the state is behind by.
    const auto sync = [&](double *z, double t) {
      double e = particle_energy(c.mass, z);
      return pending == 0.0 || kick_t(c, t, z, pending, e);
    };
    const auto seen_in_line = [&](const double *s, double from, double h, const double *e) { w.step(s, from, h, e); };
    const auto cut = [&](const double *s, double *z) {
      return cut_at_edges(task, p, c, s, z, a, d, sync, seen_in_line, split, -1, 0);
    };
    if (!sub_step_or_lose(p, c, y, start, a, d, advance, [&](double at) { closing_kick(a + at, 0.5 * at); }, seen, cut))
      return false;
    if (split) {
      E = particle_energy(c.mass, y);
      pending = 0.0;
      last_b = b;
      started = true;
      return true;
    }
    E = E_end;
    pending = 0.5 * d;
    last_b = b;
    started = true;
    return true;
  });
  if (!on)
    return;
  if (started && !closing_kick(last_b, pending)) {
    from_state(y, p);
    p.lost_at(last_b);
    return;
  }
  from_state(y, p);
}

void VolumeRun::integrate_yoshida4(size_t task, ParticleT &p, double T0, OdeContext &c, Watcher &w) const
{
  double y[10], start[10];
  to_state(p, y);
  RepeatedRotation turns[2];
  const auto step = [&](double *z, double from, double h) { return yoshida4_step_t(c, from, z, h, turns); };
  const bool on = each_sub_step(p, T0, [&](double a, double b) {
    const auto seen = [&](const double *s, double from, double h, const double *e) { w.step(s, from, h, e); };
    bool split = false;
    const auto cut = [&](const double *s, double *z) {
      return cut_at_edges(task, p, c, s, z, a, b - a, InLine{}, seen, split, -1, 0);
    };
    return sub_step_or_lose(p, c, y, start, a, b - a, step, [](double) {}, seen, cut);
  });
  if (!on)
    return;
  from_state(y, p);
}

void VolumeRun::integrate_gsl(ParticleT &p, double T0, gsl_odeiv2_driver *d, const OdeContext &c, Watcher &w) const
{
  const bool fixed_step = solver.odeint_algorithm == Parallel_ODE_Solver::IMPLICIT_MIDPOINT;
  double ta = T0, tb = std::clamp(T0 + double(n) * dt, V.t_min_mm, V.t_max_mm);
  if (ta == tb)
    return;
  if (!backward) {
    if (tb < p.t0 || p.t1 < T0)
      return;
    if (T0 < p.t0)
      ta = p.t0;
    if (p.t1 < tb)
      tb = p.t1;
  } else {
    if (T0 < p.t0 || p.t1 < tb)
      return;
    if (tb < p.t0)
      tb = p.t0;
    if (T0 > p.t1)
      ta = p.t1;
  }
  if (outside_volume_aperture(c, p.X, p.Y, p.Z)) {
    p.lost_at(ta);
    return;
  }
  double y[10], start[10];
  to_state(p, y);
  // The driver's state keeps the spin it started with (a multistep code
  // keeps a history of it); the spin turns outside it, from before to after.
  double before[10], after[10];
  std::copy(y, y + 10, before);
  std::copy(y, y + 10, after);
  double t = ta;
  // The adaptive codes' first trial and every step they take are no longer
  // than the placed structures allow (longest_step).
  gsl_odeiv2_driver_reset_hstart(d, fixed_step ? dt : bounded(dt));
  // Steppers without an error estimate would have every step enlarged by
  // the control: they take equal steps no longer than |dt|.
  const double nominal = fixed_step ? (tb - ta) / std::max(1.0, std::ceil(std::fabs((tb - ta) / dt))) : bounded(dt);
  const double resolution = loss_resolution(dt);
  // The bounds of an adaptive integration; the halving below stops far above the smallest step.
  const size_t budget = Parallel_ODE_Solver::step_budget(n);
  const double hmin = Parallel_ODE_Solver::smallest_step(dt);
  size_t taken = 0;
  double h = nominal;
  int status = GSL_SUCCESS;
  bool lost = false;
  while (t != tb) {
    std::copy(y, y + 10, start);
    const double ts = t;
    // The step this call tries: the control's, bounded by the structures
    // and cut at the end of the interval.
    if (!fixed_step)
      h = bounded(h);
    double tried = std::fabs(h) < std::fabs(tb - t) ? h : tb - t;
    // Cut where the path is seen to reach a kink plane; the control's own
    // step comes back after it.
    double wanted = 0.0;
    if (!fixed_step && !kinks.empty()) {
      const double cut = step_to_kink(c, y, tried);
      if (std::fabs(cut) < std::fabs(tried)) {
        wanted = h;
        h = tried = cut;
      }
    }
    if (fixed_step) {
      h = tried;
      status = gsl_odeiv2_evolve_apply_fixed_step(d->e, d->c, d->s, d->sys, &t, h, y);
      if (status == GSL_SUCCESS && std::fabs(tb - t) < 1e-12 * std::fabs(nominal))
        t = tb;  // the last of the counted steps ends the interval
    } else {
      status = gsl_odeiv2_evolve_apply(d->e, d->c, d->s, d->sys, &t, tb, &h, y);
    }
    if (status == GSL_SUCCESS) {
      // A step over the plane where a field ends samples the field on both
      // sides, and its error estimate cannot tell how wrong that is: it is
      // taken again, ending just short of the plane, until one short step
      // goes over it.
      if (!fixed_step) {
        const double over = part_before_edge(start, y, t - ts);
        if (over != 0.0) {
          std::copy(start, start + 10, y);
          t = ts;
          gsl_odeiv2_driver_reset(d);
          h = over;
          continue;
        }
      }
      if (!path_leaves_aperture(c, start, y)) {
        std::copy(start, start + 7, before);
        std::copy(y, y + 7, after);
        turn_spin_over_step(c, before, after, ts, t - ts);
        w.step(before, ts, t - ts, after);
        std::copy(after + 7, after + 10, before + 7);
        if (wanted != 0.0 && std::fabs(t - ts) >= std::fabs(tried) * (1.0 - 1e-9) && std::fabs(h) < std::fabs(wanted))
          h = wanted;
        if (fixed_step)
          h = nominal;
        else if (++taken >= budget)
          status = GSL_EMAXITER;
        else if (std::fabs(h) < hmin)
          status = GSL_ENOPROG;
        if (status == GSL_SUCCESS)
          continue;
        break;
      }
      tried = t - ts;
    } else if (status != LOST) {
      break;
    }
    // Back to the start of the step, with the driver's memory of it gone.
    std::copy(start, start + 10, y);
    t = ts;
    gsl_odeiv2_driver_reset(d);
    status = GSL_SUCCESS;
    if (!(std::fabs(tried) > resolution)) {
      lost = true;
      break;
    }
    h = 0.5 * tried;
  }
  std::copy(before + 7, before + 10, y + 7);
  from_state(y, p);
  if (status != GSL_SUCCESS) {
    gsl_odeiv2_driver_reset(d);
    // A failure of the integrator is reported once for the step; the
    // particle is lost where the driver stopped, never advanced again.
    if (status == GSL_EMAXITER || status == GSL_ENOPROG)
      bound_reached = status;
    failed = true;
    p.lost_at(t);
    return;
  }
  if (lost || !(p.lifetime > 0.0))
    p.lost_at(t);
}

void VolumeRun::plan_plain_road(double T0, bool straight)
{
  plain_steps.clear();
  const int code = solver.odeint_algorithm;
  if (straight || backward || residence.active() || V.aperture.is_active() ||
      (code != Parallel_ODE_Solver::ANALYTIC && code != Parallel_ODE_Solver::LEAPFROG))
    return;
  // The sub-steps of sub_step for a particle whose window holds them all.
  for (size_t i = 0; i < n; ++i) {
    double s, e;
    sub_step_bounds(T0, i, s, e);
    if (s == e)
      break;
    plain_steps.emplace_back(s, e);
  }
  if (lanes.size() < nthreads) {
    lanes.resize(nthreads, std::vector<Lane>(lane_count));
    lane_sides.resize(nthreads);
  }
  for (auto &sides : lane_sides)
    sides.resize(lane_count * plane_z.size());
  if (blocks.size() < nthreads) {
    blocks.resize(nthreads);
    side_columns.resize(nthreads);
  }
  for (auto &sides : side_columns)
    sides.resize(PlainBlock::N * plane_z.size());
}

bool VolumeRun::takes_plain_road(const ParticleT &p) const
{
  return !plain_steps.empty() && p.is_valid() && std::isnan(p.anomalous_magnetic_moment) && p.t0 <= plain_steps.front().first &&
         plain_steps.back().second <= p.t1;
}

void VolumeRun::block_fields(const OdeContext &c, PlainBlock &B, size_t count, double t) const
{
  constexpr size_t N = PlainBlock::N;
  size_t live = 0;
  for (size_t k = 0; k < count; ++k)
    live += B.out[k] == 0;
  if (c.uniform) {
    for (size_t k = 0; k < count; ++k) {
      B.Ex[k] = c.E0[0], B.Ey[k] = c.E0[1], B.Ez[k] = c.E0[2];
      B.Bx[k] = c.B0[0], B.By[k] = c.B0[1], B.Bz[k] = c.B0[2];
    }
    return;
  }
  double *const Ec[3] = {B.Ex, B.Ey, B.Ez}, *const Bc[3] = {B.Bx, B.By, B.Bz};
  if (live == count) {
    c.volume->get_fields(count, B.x, B.y, B.z, t, Ec, Bc);
    return;
  }
  // The points of the lanes still in the block, in lane order.
  double X[N], Y[N], Z[N], E[3][N], Bf[3][N];
  for (size_t k = 0, m = 0; k < count; ++k)
    if (B.out[k] == 0) {
      X[m] = B.x[k], Y[m] = B.y[k], Z[m] = B.z[k];
      ++m;
    }
  double *const Em[3] = {E[0], E[1], E[2]}, *const Bm[3] = {Bf[0], Bf[1], Bf[2]};
  c.volume->get_fields(live, X, Y, Z, t, Em, Bm);
  for (size_t k = 0, m = 0; k < count; ++k)
    if (B.out[k] == 0) {
      for (size_t j = 0; j < 3; ++j) {
        Ec[j][k] = E[j][m];
        Bc[j][k] = Bf[j][m];
      }
      ++m;
    }
}

void VolumeRun::block_kick(const OdeContext &c, PlainBlock &B, size_t count, double w) const
{
  if (plain_block_kernels().magnetic_kicks(B, count, c.Q * w / 1e9, c.Q != 0.0) == 0)
    return;
  for (size_t k = 0; k < count; ++k) {
    if (!B.special[k] || B.out[k])
      continue;
    double y[10] = {B.x[k], B.y[k], B.z[k], B.px[k], B.py[k], B.pz[k], B.tau[k], 0.0, 0.0, 0.0};
    const StaticVector<3> Ek(B.Ex[k], B.Ey[k], B.Ez[k]), Bk(B.Bx[k], B.By[k], B.Bz[k]);
    if (!kick_in_field(c, Ek, Bk, y, w, B.E[k])) {
      B.out[k] = 1;
      continue;
    }
    B.px[k] = y[3], B.py[k] = y[4], B.pz[k] = y[5];
  }
}

namespace {

// The energies of the block's lanes, those outside the plain sum's range by
// the scaled norm.
void block_energies(PlainBlock &B, size_t count, double mass)
{
  plain_block_kernels().energies(B, count, mass);
  for (size_t k = 0; k < count; ++k)
    if (B.special[k])
      B.E[k] = energy_of(mass, B.px[k], B.py[k], B.pz[k]);
}

}  // namespace

void VolumeRun::load_block(size_t task, const Bunch6dT &bunch, const Lane *lane, size_t count, PlainBlock &B,
                           double *side_cols) const
{
  constexpr size_t N = PlainBlock::N;
  const size_t np = plane_z.size();
  const uint8_t *sides = lane_sides[task].data();
  for (size_t k = 0; k < count; ++k) {
    const double *y = lane[k].y;
    B.x[k] = y[0], B.y[k] = y[1], B.z[k] = y[2];
    B.px[k] = y[3], B.py[k] = y[4], B.pz[k] = y[5];
    B.tau[k] = y[6];
    B.life[k] = bunch.particles[lane[k].i].lifetime;
    B.out[k] = 0;
    for (size_t j = 0; j < np; ++j)
      side_cols[j * N + k] = sides[k * np + j];
  }
}

void VolumeRun::store_block(Bunch6dT &bunch, Lane *lane, size_t count, const PlainBlock &B) const
{
  for (size_t k = 0; k < count; ++k) {
    lane[k].live = B.out[k] == 0;
    if (!lane[k].live)
      continue;
    ParticleT &p = bunch.particles[lane[k].i];
    p.X = B.x[k], p.Y = B.y[k], p.Z = B.z[k];
    p.Px = B.px[k], p.Py = B.py[k], p.Pz = B.pz[k];
    p.lifetime = B.life[k];
  }
}

void VolumeRun::block_plane_tests(PlainBlock &B, size_t count, const double *side_cols) const
{
  constexpr size_t N = PlainBlock::N;
  const PlainBlockKernels &K = plain_block_kernels();
  for (const PlaneZ &edge : edges)
    K.plane_test(B, count, PlainPlaneTest{edge.n, edge.o, true, 0, nullptr});
  for (size_t j = 0; j < plane_z.size(); ++j)
    K.plane_test(B, count, PlainPlaneTest{plane_z[j].n, plane_z[j].o, false, j < 2 ? int(j) : 2, side_cols + j * N});
}

// The block as columns: each step's kick, drift and tests a loop over the
// lanes (plain_block.hh), the field of the step one call for the block.
void VolumeRun::plain_leapfrog(size_t task, Bunch6dT &bunch, Lane *lane, size_t count, const OdeContext &c, PlainBlock &B,
                               double *side_cols) const
{
  load_block(task, bunch, lane, count, B, side_cols);
  block_energies(B, count, c.mass);
  double pending = 0.0;  // the kick the state is behind by
  for (const auto &[a, b] : plain_steps) {
    const double d = b - a;
    block_fields(c, B, count, a);
    block_kick(c, B, count, pending + 0.5 * d);
    plain_block_kernels().drifts(B, count, d, c.mass);
    block_plane_tests(B, count, side_cols);
    pending = 0.5 * d;
  }
  // The closing half kick at the end of the last sub-step.
  block_fields(c, B, count, plain_steps.back().second);
  block_energies(B, count, c.mass);
  block_kick(c, B, count, pending);
  for (size_t k = 0; k < count; ++k)
    B.life[k] -= B.tau[k];
  store_block(bunch, lane, count, B);
}

namespace {

// Lane k's kept turn out of the block's columns, and back.
RepeatedMagneticTurn kept_turn(const PlainBlock &B, size_t k)
{
  return RepeatedMagneticTurn{{B.key0[k], B.key1[k], B.key2[k], B.key3[k]}, B.rate[k], B.inv_rate[k], {B.ax[k], B.ay[k], B.az[k]},
                              {B.rw[k], B.rx[k], B.ry[k], B.rz[k]}};
}

void keep_turn(PlainBlock &B, size_t k, const RepeatedMagneticTurn &m)
{
  B.key0[k] = m.key[0], B.key1[k] = m.key[1], B.key2[k] = m.key[2], B.key3[k] = m.key[3];
  B.rate[k] = m.rate, B.inv_rate[k] = m.inv_rate;
  B.ax[k] = m.axis[0], B.ay[k] = m.axis[1], B.az[k] = m.axis[2];
  B.rw[k] = m.turn[0], B.rx[k] = m.turn[1], B.ry[k] = m.turn[2], B.rz[k] = m.turn[3];
}

}  // namespace

// The block as columns, as the leapfrog; a new turn's sine and cosine, and
// the steps in an electric field, lane by lane.
void VolumeRun::plain_analytic(size_t task, Bunch6dT &bunch, Lane *lane, size_t count, const OdeContext &c, PlainBlock &B,
                               double *side_cols) const
{
  load_block(task, bunch, lane, count, B, side_cols);
  for (size_t k = 0; k < count; ++k)
    keep_turn(B, k, RepeatedMagneticTurn());
  const PlainBlockKernels &K = plain_block_kernels();
  bool mortal = false;
  for (size_t k = 0; k < count; ++k)
    mortal = mortal || B.life[k] != std::numeric_limits<double>::infinity();
  for (const auto &[a, b] : plain_steps) {
    const double h = b - a;
    block_fields(c, B, count, a);
    const PlainCounts n = K.analytic_prepare(B, count, h, c.mass, 0.299792458 * c.Q, c.Q != 0.0, mortal);
    for (size_t k = 0; k < count && n.misses > 0; ++k)
      if (B.miss[k] && !B.out[k]) {
        RepeatedMagneticTurn m;
        m.keep(B.Ox[k], B.Oy[k], B.Oz[k], h);
        keep_turn(B, k, m);
      }
    K.analytic_push(B, count, h, mortal, n.lines > 0);
    for (size_t k = 0; k < count && n.specials > 0; ++k) {
      if (B.kind[k] != PlainBlock::special_step || B.out[k])
        continue;
      // The scalar step: the lane's particle at its state, with its kept turn.
      ParticleT q = bunch.particles[lane[k].i];
      q.X = B.x[k], q.Y = B.y[k], q.Z = B.z[k];
      q.Px = B.px[k], q.Py = B.py[k], q.Pz = B.pz[k];
      q.lifetime = B.life[k];
      const StaticVector<3> Ek(B.Ex[k], B.Ey[k], B.Ez[k]), Bk(B.Bx[k], B.By[k], B.Bz[k]);
      const double E = q.get_total_energy();
      q.lifetime -= 0.5 * h * q.mass / E;
      RepeatedMagneticTurn m = kept_turn(B, k);
      const double tau = q.lifetime;
      m.push(q, Ek, Bk, h);
      q.lifetime = tau;
      const bool has_E = Ek[0] != 0.0 || Ek[1] != 0.0 || Ek[2] != 0.0;
      if (tau > 0.0)
        q.lifetime -= 0.5 * h * q.mass / (has_E ? q.get_total_energy() : E);
      B.out[k] = !(tau > 0.0) || !(q.lifetime > 0.0);
      B.x[k] = q.X, B.y[k] = q.Y, B.z[k] = q.Z;
      B.px[k] = q.Px, B.py[k] = q.Py, B.pz[k] = q.Pz;
      B.life[k] = q.lifetime;
      keep_turn(B, k, m);
    }
    block_plane_tests(B, count, side_cols);
  }
  store_block(bunch, lane, count, B);
}

bool VolumeRun::integrate(size_t b, double T0)
{
  Bunch6dT &bunch = beam[b];
  const int code = solver.odeint_algorithm;
  const bool straight = field_free && !uses_driver();
  macro_start = T0;
  if (b == 0) {
    for (auto &l : records)
      l.clear();
    for (auto &l : record_others)
      l.clear();
  }
  record_refs.resize(nbunches);
  record_refs[b].resize(bunch.size());
  residence.resize(b, bunch.size());
  plan_plain_road(T0, straight);
  if (idle_bunches.size() < nbunches)
    idle_bunches.resize(nbunches, 0);
  bool resting = false;
  idle_bunches[b] = idle(b, T0, resting);
  if (!idle_bunches[b] && b < unchanged_since_kick.size())
    unchanged_since_kick[b] = 0;
  if (idle_bunches[b]) {
    if (resting)
      moved = true;  // along their lines, as the steps would have moved them
    return true;
  }
  const size_t np = plane_z.size();
  // Each particle's integration starts afresh: whichever task takes it.
  return interruptible_for(nthreads, size_t(0), bunch.size(), [&](size_t task, size_t first, size_t last) {
    OdeContext &c = contexts[task];
    bool any_moved = false;
    const auto alone = [&](size_t i) {
      ParticleT &p = bunch.particles[i];
      record_refs[b][i] = RecordRef{uint32_t(task), uint32_t(records[task].size()), 0};
      if (!p.is_valid())
        return;
      if (waits_through(p, T0))
        return;
      if (rests_at(b, i, T0)) {
        any_moved = true;  // along its line, as the steps would have moved it
        return;
      }
      double y0[10];
      to_state(p, y0);
      c.load(p);
      Watcher w = watch(task, b, i, y0, p.lifetime);
      begin_records(task, b, i, p, y0, w.side);
      w.residence = residence.row(b, i);
      w.particle = &p;
      const double before[6] = {p.X, p.Y, p.Z, p.Px, p.Py, p.Pz};
      if (straight && drift_through(p, T0, c, w)) {
        // moved along its line
      } else if (code == Parallel_ODE_Solver::ANALYTIC)
        integrate_analytic(task, p, T0, c, w);
      else if (code == Parallel_ODE_Solver::LEAPFROG)
        integrate_leapfrog(task, p, T0, c, w);
      else if (code == Parallel_ODE_Solver::YOSHIDA4)
        integrate_yoshida4(task, p, T0, c, w);
      else
        integrate_gsl(p, T0, solver.drivers[task], c, w);
      const double after[6] = {p.X, p.Y, p.Z, p.Px, p.Py, p.Pz};
      any_moved = any_moved || !std::equal(before, before + 6, after);
    };
    if (plain_steps.empty()) {
      for (size_t i = first; i < last; ++i)
        alone(i);
    } else {
      Lane *lane = lanes[task].data();
      uint8_t *sides = lane_sides[task].data();
      double lane_from[lane_count][6];  // each lane's position and momentum at the start
      size_t count = 0;
      // The block's particles in the plain steps, then those that left it alone.
      const auto flush = [&] {
        if (count == 0)
          return;
        c.load(bunch.particles[lane[0].i]);
        if (code == Parallel_ODE_Solver::LEAPFROG)
          plain_leapfrog(task, bunch, lane, count, c, blocks[task], side_columns[task].data());
        else
          plain_analytic(task, bunch, lane, count, c, blocks[task], side_columns[task].data());
        for (size_t k = 0; k < count; ++k) {
          if (lane[k].live) {
            const ParticleT &p = bunch.particles[lane[k].i];
            const double now[6] = {p.X, p.Y, p.Z, p.Px, p.Py, p.Pz};
            any_moved = any_moved || !std::equal(lane_from[k], lane_from[k] + 6, now);
          } else
            alone(lane[k].i);
        }
        count = 0;
      };
      for (size_t i = first; i < last; ++i) {
        const ParticleT &p = bunch.particles[i];
        if (!takes_plain_road(p) || rests_at(b, i, T0)) {
          alone(i);
          continue;
        }
        if (count > 0 && (p.mass != bunch.particles[lane[0].i].mass || p.Q != bunch.particles[lane[0].i].Q))
          flush();
        Lane &l = lane[count];
        l.i = i;
        l.live = true;
        to_state(p, l.y);
        std::copy(l.y, l.y + 6, lane_from[count]);
        watched_sides(b, i, l.y, sides + count * np);
        begin_records(task, b, i, p, l.y, sides + count * np);
        if (++count == lane_count)
          flush();
      }
      flush();
    }
    if (any_moved)
      moved = true;
  });
}

bool VolumeRun::own_step(size_t task, const OdeContext &c, double t, double y[10], double h, bool part,
                         bool from_edge) const
{
  switch (solver.odeint_algorithm) {
  case Parallel_ODE_Solver::ANALYTIC:
    return analytic_step_t(c, t, y, h, from_edge);
  case Parallel_ODE_Solver::LEAPFROG:
    return part ? leapfrog_inner_kick_step_t(c, t, y, h) : leapfrog_step_t(c, t, y, h);
  case Parallel_ODE_Solver::YOSHIDA4:
    return yoshida4_step_t(c, t, y, h);
  default: {
    // The driver's first trial is no longer than a step of the run, or,
    // for a part of a step the run took, than that part.
    gsl_odeiv2_driver *d = crossing.drivers[task];
    gsl_odeiv2_driver_reset_hstart(d, bounded(part ? h : sign_of(h) * std::min(std::fabs(dt), std::fabs(h))));
    gsl_odeiv2_driver_set_nmax(d, Parallel_ODE_Solver::step_budget(1));
    if (std::isfinite(longest_step))
      gsl_odeiv2_driver_set_hmax(d, longest_step);
    double from = t, start[10];
    std::copy(y, y + 10, start);
    if (gsl_odeiv2_driver_apply(d, &from, t + h, y) == GSL_SUCCESS) {
      turn_spin_over_step(c, start, y, t, h);
      return true;
    }
    gsl_odeiv2_driver_reset(d);
    return false;
  }
  }
}
