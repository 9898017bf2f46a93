// The lane forms of the time-based terms (this file is built without errno,
// so that the square roots of the lanes are vector instructions). Every
// lane operation is the scalar one of norm4_scaled, of the terms and of
// the slowness, in the same order, so they give the same bits.
#include "vireloc/bunch/bunch_means.hh"

#include <algorithm>
#include <limits>

#include "vireloc/bunch/record_lanes.hh"

namespace {

using namespace record_lanes;
using bunch_means::CompensatedPair;

// norm4_scaled, lane by lane: the same larger magnitude, divisions by it
// and sum; 0 for m = 0, NaN or infinity for a magnitude that is not finite.
inline Lanes lane_norm4_scaled(Lanes a, Lanes b, Lanes c, Lanes d)
{
  const auto larger = [](Lanes x, Lanes y) { return (x >= y) | (y != y) ? x : y; };
  const Lanes m = larger(larger(lane_abs(a), lane_abs(b)), larger(lane_abs(c), lane_abs(d)));
  const auto ordinary = (m > splat(0.0)) & (m < splat(std::numeric_limits<double>::infinity()));
  const Lanes s = ordinary ? m : splat(1.0);
  a /= s;
  b /= s;
  c /= s;
  d /= s;
  const Lanes norm = s * lane_sqrt(a * a + b * b + c * c + d * d);
  const auto not_a_number = (a != a) | (b != b) | (c != c) | (d != d);
  const Lanes special = m == splat(0.0) ? splat(0.0)
                        : not_a_number  ? splat(std::numeric_limits<double>::quiet_NaN())
                                        : splat(std::numeric_limits<double>::infinity());
  return ordinary ? norm : special;
}

struct Group {
  Lanes mass, Px, Py, Pz, Z;
};

// count <= lanes records from p on; lanes past count repeat the first one.
inline Group load(const ParticleT *p, size_t count)
{
  Group g;
  for (size_t l = 0; l < lanes; ++l) {
    const ParticleT &q = p[l < count ? l : 0];
    g.mass[l] = q.mass;
    g.Px[l] = q.Px;
    g.Py[l] = q.Py;
    g.Pz[l] = q.Pz;
    g.Z[l] = q.Z;
  }
  return g;
}

// The sums of stretch [b, e) as add_compensated adds them (particle i into
// chain i mod 4), with 1 / beta_z of each group of records as inverse(g);
// also into r[i - b], when r is given, for every particle of the stretch.
template <class Inverse>
void add_time_based(const std::vector<ParticleT> &particles, size_t b, size_t e, CompensatedPair &acc, Inverse inverse, double *r)
{
  constexpr size_t chains = 4;
  CompensatedPair sum[chains];
  for (size_t i = b; i < e; i += lanes) {
    const size_t count = std::min(lanes, e - i);
    const Group g = load(particles.data() + i, count);
    const Lanes inv_bz = inverse(g);
    const Lanes Z_inv_bz = g.Z * inv_bz;
    for (size_t l = 0; l < count; ++l) {
      if (r)
        r[i - b + l] = inv_bz[l];
      if (particles[i + l].is_valid()) {
        sum[(i + l) % chains].a += Z_inv_bz[l];
        sum[(i + l) % chains].b += inv_bz[l];
      }
    }
  }
  for (const CompensatedPair &s : sum)
    acc.add(s);
}

}  // namespace

void bunch_means::add_stretch(const std::vector<ParticleT> &particles, size_t b, size_t e, CompensatedPair &acc)
{
  add_time_based(particles, b, e, acc, [](const Group &g) { return lane_norm4_scaled(g.mass, g.Px, g.Py, g.Pz) / g.Pz; }, nullptr);
}

void bunch_means::add_stretch_slowness(const std::vector<ParticleT> &particles, size_t b, size_t e, CompensatedPair &acc, double *r)
{
  add_time_based(particles, b, e, acc, [](const Group &g) { return lane_sqrt(g.mass * g.mass + g.Px * g.Px + g.Py * g.Py + g.Pz * g.Pz) / g.Pz; }, r);
}
