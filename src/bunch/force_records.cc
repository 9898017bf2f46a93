// The records are read eight at a time into lane vectors for the common case
// of the step (an accelerating frame, A != 0, moving forward, a real root),
// so that its square roots and divisions become vector instructions (this
// file is built without errno), and written back one by one. Every lane
// computes the expressions of the one-particle step in the same order, so
// the results are the same bits; a lane outside that case takes the
// one-particle step itself.
#include "vireloc/bunch/force_records.hh"

#include <algorithm>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/record_lanes.hh"

namespace {

using namespace record_lanes;

// Records this far ahead are asked for while a group is stepped.
constexpr size_t ahead = 4 * lanes;

// Returns whether every record of the group is good afterwards.
template <bool full>
VIRELOC_LANE_INLINE bool step_group(Particle *p, size_t count, const double *F, size_t stride, double h, double S)
{
  Lanes mass, Pc, xp, yp, S_lost, lifetime, Fx, Fy, Fz;
  for (size_t l = 0; l < lanes; ++l) {
    // The lanes past the last record repeat the first and are not written.
    const size_t r = l < count ? l : 0;
    const Particle &q = p[r];
    const double *f = F + r * stride;
    mass[l] = q.mass;
    Pc[l] = q.Pc;
    xp[l] = q.xp;
    yp[l] = q.yp;
    S_lost[l] = q.S_lost;
    lifetime[l] = q.lifetime;
    Fx[l] = f[0];
    Fy[l] = f[1];
    Fz[l] = f[2];
  }
  // Particle::is_valid, lane by lane.
  const auto valid = (S_lost != S_lost) & (lifetime > splat(0.0));
  const Lanes E = lane_norm3(mass, Pc, splat(0.0)), iE = 1.0 / E;
  const Lanes kP = Pc / lane_norm3(xp, yp, splat(1000.0));
  const Lanes Px = xp * kP, Py = yp * kP, Pz = 1000.0 * kP;
  const Lanes bx = Px * iE, by = Py * iE, bz = Pz * iE;
  const Lanes b = bx * Fx + by * Fy + bz * Fz;
  const Lanes k = 1e-3 * iE;
  const Lanes az = (Fz - bz * b) * k;
  const Lanes A = 0.5 * az;
  const double D = -1000.0 * h;
  const Lanes q = bz * bz - 4.0 * A * D;
  const Lanes tau = 2.0 * D / (-bz - lane_sqrt(q));
  // NaN in any of these tests sends a lane to the one-particle step.
  const auto common = (A != 0.0) & (bz > 0.0) & (q >= 0.0) & (Fx == Fx) & (tau == tau);
  const Lanes ft = 1e-3 * tau;
  const Lanes Pz1 = Pz + Fz * ft;
  const Lanes Px1 = Px + Fx * ft, Py1 = Py + Fy * ft;
  const auto ok = Pz1 > 0.0;
  const Lanes iPz1 = 1000.0 / Pz1;
  const Lanes xp1 = Px1 * iPz1, yp1 = Py1 * iPz1, Pc1 = lane_norm3(Px1, Py1, Pz1);
  Lanes x1{}, y1{}, t1{}, life1{};
  if constexpr (full) {
    Lanes x, y, t;
    for (size_t l = 0; l < lanes; ++l) {
      const Particle &r = p[l < count ? l : 0];
      x[l] = r.x;
      y[l] = r.y;
      t[l] = r.t;
    }
    const Lanes ax = (Fx - bx * b) * k, ay = (Fy - by * b) * k;
    const Lanes tau2 = tau * tau;
    x1 = x + (xp * h + 0.5 * ax * tau2);
    y1 = y + (yp * h + 0.5 * ay * tau2);
    t1 = t + tau;
    life1 = lifetime - mass * tau * iE;
  }
  bool good = true;
  for (size_t l = 0; l < count; ++l) {
    Particle &r = p[l];
    if (!valid[l]) {
      good = false;
      continue;
    }
    if (!common[l]) {
      const double *f = F + l * stride;
      if (!(full ? Bunch6d::apply_force_particle(r, f, h) : Bunch6d::kick_particle(r, f, h)))
        r.lost_at(S);
      good &= r.is_valid();
      continue;
    }
    if (!ok[l]) {
      r.lost_at(S);
      good = false;
      continue;
    }
    if constexpr (full) {
      r.x = x1[l];
      r.y = y1[l];
      r.t = t1[l];
      r.lifetime = life1[l];
      good &= life1[l] > 0.0;
    }
    r.xp = xp1[l];
    r.yp = yp1[l];
    r.Pc = Pc1[l];
  }
  return good;
}

template <bool full>
VIRELOC_LANE_INLINE bool step_records(Particle *p, size_t n, const double *F, size_t stride, double h, double S)
{
  bool good = true;
  if (h == 0.0) {
    // No step: only a NaN force loses its particle.
    for (size_t i = 0; i < n; ++i) {
      if (p[i].is_valid() && !(full ? Bunch6d::apply_force_particle(p[i], F + i * stride, h) : Bunch6d::kick_particle(p[i], F + i * stride, h)))
        p[i].lost_at(S);
      good &= p[i].is_valid();
    }
    return good;
  }
  for (size_t i = 0; i < n; i += lanes) {
    if (i + ahead + lanes <= n)
      prefetch_group(p + i + ahead);
    good &= step_group<full>(p + i, std::min(lanes, n - i), F + i * stride, stride, h, S);
  }
  return good;
}

}  // namespace

VIRELOC_WIDE_BUILDS bool bunch_detail::kick_records(Particle *particles, size_t n, const double *F, size_t stride, double h, double S)
{
  return step_records<false>(particles, n, F, stride, h, S);
}

VIRELOC_WIDE_BUILDS bool bunch_detail::force_records(Particle *particles, size_t n, const double *F, size_t stride, double h, double S)
{
  return step_records<true>(particles, n, F, stride, h, S);
}
