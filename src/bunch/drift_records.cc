// The records are read eight at a time into lane vectors, so that the square
// roots and divisions of a group become vector instructions (this file is
// built without errno, which would otherwise keep every square root a checked
// library call), and written back in place: one pass over the records, with
// the records a few groups ahead asked for early. Every lane operation is
// exactly the scalar one of norm3 and of a one-at-a-time drift, so the
// results are the same bits; a record that is not good is written back as it
// was read, so no lane needs a branch.
#include "vireloc/bunch/drift_records.hh"

#include <cstdint>

#include "vireloc/bunch/record_lanes.hh"

namespace {

using namespace record_lanes;

struct Group {
  Lanes mass, x, xp, y, yp, t, Pc, lifetime;
  Lanes good;  // all bits set in the lanes of good records, clear otherwise
};

// Lanes of a and b as good picks them: whole bit patterns, NaN payloads
// included.
VIRELOC_LANE_INLINE Lanes pick(Lanes good, Lanes a, Lanes b)
{
  Bits g, u, v;
  __builtin_memcpy(&g, &good, sizeof g);
  __builtin_memcpy(&u, &a, sizeof u);
  __builtin_memcpy(&v, &b, sizeof v);
  u = (u & g) | (v & ~g);
  __builtin_memcpy(&a, &u, sizeof a);
  return a;
}

// The records p[index[l]] into the lanes.
VIRELOC_LANE_INLINE void load(Group &g, const Particle *p, const size_t (&index)[lanes])
{
  Lanes S_lost;
  for (size_t l = 0; l < lanes; ++l) {
    const Particle &q = p[index[l]];
    g.mass[l] = q.mass;
    g.x[l] = q.x;
    g.xp[l] = q.xp;
    g.y[l] = q.y;
    g.yp[l] = q.yp;
    g.t[l] = q.t;
    g.Pc[l] = q.Pc;
    S_lost[l] = q.S_lost;
    g.lifetime[l] = q.lifetime;
  }
  // Particle::is_valid, lane by lane: S_lost is NaN and the lifetime positive.
  const auto valid = (S_lost != S_lost) & (g.lifetime > splat(0.0));
  __builtin_memcpy(&g.good, &valid, sizeof g.good);
}

// The moved lanes of the good records, the old values of the others.
VIRELOC_LANE_INLINE void advance(Group &g, double dS)
{
  const Lanes E = lane_norm3(g.mass, g.Pc, splat(0.0));
  const Lanes x = g.x + g.xp * dS;
  const Lanes y = g.y + g.yp * dS;
  const Lanes dt = dS * lane_norm3(g.xp, g.yp, splat(1000.0)) * E / lane_abs(g.Pc);
  const Lanes t = g.t + dt;
  const Lanes lifetime = g.lifetime - g.mass * dt / E;
  g.x = pick(g.good, x, g.x);
  g.y = pick(g.good, y, g.y);
  g.t = pick(g.good, t, g.t);
  g.lifetime = pick(g.good, lifetime, g.lifetime);
}

// Lanes [0, count) back to p[0, count): a record that is not good gets its
// own bytes back.
VIRELOC_LANE_INLINE void store(const Group &g, Particle *p, size_t count)
{
  for (size_t l = 0; l < count; ++l) {
    p[l].x = g.x[l];
    p[l].y = g.y[l];
    p[l].t = g.t[l];
    p[l].lifetime = g.lifetime[l];
  }
}

// Records this far ahead are asked for while a group is moved: the stream
// of records then does not wait on the arithmetic.
constexpr size_t ahead = 4 * lanes;

}  // namespace

VIRELOC_WIDE_BUILDS void bunch_detail::drift_records(Particle *particles, size_t n, double dS)
{
  Group g;
  constexpr size_t all[lanes] = {0, 1, 2, 3, 4, 5, 6, 7};
  const size_t full = n - n % lanes;
  for (size_t i = 0; i < full; i += lanes) {
    if (i + ahead + lanes <= n)
      prefetch_group(particles + i + ahead);
    load(g, particles + i, all);
    advance(g, dS);
    store(g, particles + i, lanes);
  }
  if (full < n) {
    // The lanes past the last record repeat its first and are not written.
    size_t index[lanes];
    for (size_t l = 0; l < lanes; ++l)
      index[l] = full + l < n ? l : 0;
    load(g, particles + full, index);
    advance(g, dS);
    store(g, particles + full, n - full);
  }
}
