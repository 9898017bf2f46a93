// The lane kernels of the s-based sums for the base instruction set, one
// particle at a time: particle i of a stretch updates the sums of lane
// i % 8 with exactly the arithmetic the vector kernels apply to that lane,
// so both give the same bits.
#include <cmath>
#include <cstddef>

#include "vireloc/bunch/ExtentWindows.hh"
#include "vireloc/bunch/SBasedMoments.hh"
#include "vireloc/bunch/norm3.hh"

namespace moment_kernels_generic {

using namespace bunch_statistics_detail;

namespace {

// correction holds how much more than y the rounded addition put into sum, and the next call takes
// it off. From sum 1e16, adding 1 leaves sum unchanged and correction at -1; adding 1 again makes
// y = 2 and sum 1e16 + 2. Reassociating these steps would cancel the correction to zero.
inline void kahan_add(double &sum, double &correction, double v)
{
  const double y = v - correction;
  const double t = sum + y;
  correction = (t - sum) - y;
  sum = t;
}

// With a null mask the particle's own is_valid() decides; with a mask only its byte counts.
inline bool chosen_at(const Particle *p, const unsigned char *chosen, size_t i) { return chosen ? chosen[i] != 0 : p[i].is_valid(); }

template <bool WithQ>
inline void add_mean(const Particle &q, size_t l, MeanLanes &m)
{
  kahan_add(m.sum[f_mass][l], m.correction[f_mass][l], q.mass);
  if constexpr (WithQ)
    kahan_add(m.sum[f_Q][l], m.correction[f_Q][l], q.Q);
  kahan_add(m.sum[f_N][l], m.correction[f_N][l], q.N);
  kahan_add(m.sum[f_x][l], m.correction[f_x][l], q.x);
  kahan_add(m.sum[f_xp][l], m.correction[f_xp][l], q.xp);
  kahan_add(m.sum[f_y][l], m.correction[f_y][l], q.y);
  kahan_add(m.sum[f_yp][l], m.correction[f_yp][l], q.yp);
  kahan_add(m.sum[f_t][l], m.correction[f_t][l], q.t);
  kahan_add(m.sum[f_Pc][l], m.correction[f_Pc][l], q.Pc);
}

}  // namespace

size_t add_means_lanes(const Particle *p, size_t m, const unsigned char *chosen, MeanLanes &means)
{
  size_t count = 0;
  for (size_t i = 0; i < m; ++i)
    if (chosen_at(p, chosen, i)) {
      // The lane follows the position in the stretch, not the count of chosen particles: if
      // particle 1 is skipped, particle 2 still goes to lane 2.
      add_mean<true>(p[i], i % lane_count, means);
      ++count;
    }
  means.count += count;
  return count;
}

// Every sum is taken: those positions_only allows to leave out come out as
// copy_unmoved sets them anyway.
size_t add_moments_lanes(const Particle *p, size_t m, const unsigned char *chosen, const SBasedReference &r, MomentLanes &sums, StretchMomenta &,
                         const WindowBounds *wb, WindowTally *t, bool, size_t)
{
  // Once overflow is set, later calls skip the tally but still take the sums.
  const bool tally = wb && t && !t->overflow;
  // The loop below stores keys without a bounds check; a particle adds at most one key per window,
  // so room for m is enough.
  if (tally)
    for (size_t w = 0; w < wb->count; ++w)
      t->inside[w].make_room(m);
  size_t count = 0;
  for (size_t i = 0; i < m; ++i) {
    if (!chosen_at(p, chosen, i))
      continue;
    ++count;
    const Particle &q = p[i];
    const size_t l = i % lane_count;
    add_mean<false>(q, l, sums.mean);
    const double E = std::sqrt(q.mass * q.mass + q.Pc * q.Pc);
    const double k = q.Pc / norm3(q.xp, q.yp, 1000.0);
    const double Px = q.xp * k, Py = q.yp * k, Pz = 1000.0 * k;
    const double d[6] = {q.x - r.x, q.xp - r.xp, q.y - r.y, q.yp - r.yp, q.t - r.t, E - r.E};
    // c runs through the upper triangle row by row: (0,0) is 0, (0,5) is 5, (1,1) is 6 and (5,5)
    // is 20.
    for (size_t u = 0, c = 0; u < 6; ++u)
      for (size_t v = u; v < 6; ++v, ++c)
        sums.q[c][l] += d[u] * d[v];
    for (size_t u = 0; u < 6; ++u)
      sums.d[u][l] += d[u];
    const double dP = q.Pc - r.Pc, dPx = Px - r.Px, dPy = Py - r.Py;
    sums.PP[l] += dP * dP;
    sums.PxPx[l] += dPx * dPx;
    sums.PyPy[l] += dPy * dPy;
    sums.P[l] += dP;
    sums.Px[l] += dPx;
    sums.Py[l] += dPy;
    sums.Pz[l] += Pz - r.Pz;
    sums.S[0][l] += q.Sx - r.Sx;
    sums.S[1][l] += q.Sy - r.Sy;
    sums.S[2][l] += q.Sz - r.Sz;
    if (!tally)
      continue;
    const double ax = std::fabs(q.x), ay = std::fabs(q.y);
    // The order here must match the indices in wb->list: radius, |x|, |y|.
    const uint64_t keys[extent_lists] = {order_key(radius2(ax, ay)), order_key(ax), order_key(ay)};
    for (size_t e = 0; e < extent_lists; ++e)
      if (keys[e] > t->max_key[e])
        t->max_key[e] = keys[e];
    for (size_t w = 0; w < wb->count; ++w) {
      const uint64_t key = keys[wb->list[w]];
      // With lo = 10 and hi = 20, key 9 is counted below, 10 and 20 are stored, and 21 leaves no
      // trace here. With lo = hi = 10, key 10 is only counted, not stored.
      if (key < wb->lo[w])
        ++t->below[w];
      else if (wb->hi[w] == wb->lo[w])
        t->at_lo[w] += key == wb->lo[w];
      else if (key <= wb->hi[w])
        t->inside[w].keys[t->inside[w].size++] = key;
    }
  }
  sums.mean.count += count;
  // Checked after the whole stretch; a size equal to cap still passes.
  if (tally)
    for (size_t w = 0; w < wb->count; ++w)
      if (t->inside[w].size > t->cap[w])
        t->overflow = true;
  return count;
}

}  // namespace moment_kernels_generic
