// The records are read eight at a time into lane vectors, so that the square
// roots and divisions of a group become vector instructions (this file is
// built without errno, which would otherwise keep every square root a checked
// library call), and written back in place: one pass over the records. Every
// lane operation is exactly the scalar one of norm3 and of a one-at-a-time
// drift, so the results are the same bits.
#include "vireloc/bunch/drift_records.hh"

#include <cstdint>

#include "vireloc/bunch/record_lanes.hh"

namespace {

using namespace record_lanes;

// norm3, lane by lane: the same comparisons, power-of-two scalings and sum.
inline Lanes lane_norm3(Lanes a, Lanes b, Lanes c)
{
  const Lanes fa = lane_abs(a), fb = lane_abs(b), fc = lane_abs(c);
  const Lanes mab = fa > fb ? fa : fb;
  const Lanes m = mab > fc ? mab : fc;
  const auto big = m > splat(0x1p512), small = m < splat(0x1p-512);
  const Lanes s = big ? splat(0x1p-532) : small ? splat(0x1p532) : splat(1.0);
  const Lanes inv = big ? splat(0x1p532) : small ? splat(0x1p-532) : splat(1.0);
  a *= s;
  b *= s;
  c *= s;
  return lane_sqrt(a * a + b * b + c * c) * inv;
}

struct Group {
  Lanes mass, x, xp, y, yp, t, Pc, lifetime;
  bool good[lanes];
};

// count <= lanes records from p on; lanes past count repeat the first record
// and are never written back.
inline void load(Group &g, const Particle *p, size_t count)
{
  for (size_t l = 0; l < lanes; ++l) {
    const Particle &q = p[l < count ? l : 0];
    g.mass[l] = q.mass;
    g.x[l] = q.x;
    g.xp[l] = q.xp;
    g.y[l] = q.y;
    g.yp[l] = q.yp;
    g.t[l] = q.t;
    g.Pc[l] = q.Pc;
    g.lifetime[l] = q.lifetime;
    g.good[l] = l < count && q.is_valid();
  }
}

inline void advance(Group &g, double dS)
{
  const Lanes E = lane_norm3(g.mass, g.Pc, splat(0.0));
  g.x += g.xp * dS;
  g.y += g.yp * dS;
  const Lanes dt = dS * lane_norm3(g.xp, g.yp, splat(1000.0)) * E / lane_abs(g.Pc);
  g.t += dt;
  g.lifetime -= g.mass * dt / E;
}

inline void store(const Group &g, Particle *p)
{
  for (size_t l = 0; l < lanes; ++l)
    if (g.good[l]) {
      p[l].x = g.x[l];
      p[l].y = g.y[l];
      p[l].t = g.t[l];
      p[l].lifetime = g.lifetime[l];
    }
}

}  // namespace

void bunch_detail::drift_records(Particle *particles, size_t n, double dS)
{
  Group g;
  for (size_t i = 0; i < n; i += lanes) {
    const size_t count = n - i < lanes ? n - i : lanes;
    load(g, particles + i, count);
    advance(g, dS);
    store(g, particles + i);
  }
}
