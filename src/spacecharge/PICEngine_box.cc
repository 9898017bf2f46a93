// The particle-in-cell engine's box around each velocity slice: the slice's
// mean velocity, the change into its frame with the particles' extent, the
// particles beyond a boundary's reach, and the box's placement and fractional
// nodes.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "vireloc/spacecharge/fixed_stretches.hh"
#include "PICEngine_internals.hh"

using namespace pic_engine;

// Averages the velocities of the selected particles in the slice, weighted by N rather than by
// charge: weights 3 and 1 at 0.9 and 0.5 give 0.8. It reads beta_z, which the scan in
// compute_force_ fills only when there is more than one velocity slice; a single slice takes its
// mean from the scan's own sums.
bool PICEngine::slice_velocity(double lo, double hi, bool last, StaticVector<3> &beta) const
{
  struct Sum {
    StaticVector<3> Nv;
    double N = 0.0;
    void add(const Sum &o)
    {
      Nv += o.Nv;
      N += o.N;
    }
  };
  const Sum s = fixed_stretches::reduce<Sum>(moving.size(), [&](Sum &acc, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (selected[i] && in_slice(beta_z[i], lo, hi, last)) {
        acc.Nv += moving[i].N * moving[i].v;
        acc.N += moving[i].N;
      }
  });
  // Weights that sum to zero have no mean: beta is left untouched and the caller skips the slice.
  if (s.N == 0.0)
    return false;
  beta = s.Nv / s.N;
  return true;
}

void PICEngine::Extent::add(const Extent &o)
{
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::min(lo[a], o.lo[a]);
    hi[a] = std::max(hi[a], o.hi[a]);
  }
  spread.add(o.spread);
}

// Moves every selected particle, not just the slice's own, into the frame of beta and gathers the
// extent in the same pass. With lab_kept, positions still holds the scan's laboratory coordinates,
// and each is read into r before the boost overwrites it, so this works for the first slice only.
template <typename B>
PICEngine::Extent PICEngine::frame_and_extent(const B &bunch, double t_ref, const StaticVector<3> &beta, bool lab_kept)
{
  constexpr bool time_based = std::is_same_v<B, Bunch6dT>;
  const auto &P = bunch.particles;
  const size_t n = P.size();
  positions.resize(n);
  velocities.resize(n);
  const Boost boost(beta, bunch.coasting());
  // The stretches, and the order within each, of extent().
  return fixed_stretches::reduce<Extent>(n, [&](Extent &acc, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      if (!selected[i])
        continue;
      const StaticVector<3> &v = moving[i].v;
      StaticVector<3> r;
      if (lab_kept)
        r = positions[i];
      else if constexpr (time_based)
        r = StaticVector<3>(P[i].X, P[i].Y, P[i].Z);
      else
        r = StaticVector<3>(P[i].x, P[i].y, P[i].t);
      if constexpr (!time_based) {
        // Drifts an s-based record to the common time t_ref: with v_z = 0.5, t_ref = 10 and t =
        // 12, dt is -2 and z becomes -1.
        const double dt = t_ref - r[2];
        r = StaticVector<3>(r[0] + v[0] * dt, r[1] + v[1] * dt, v[2] * dt);
      }
      boost.store(r, v, positions[i], velocities[i]);
      acc.add_point(positions[i]);
    }
    acc.spread.finish();
  });
}

template PICEngine::Extent PICEngine::frame_and_extent<Bunch6d>(const Bunch6d &, double, const StaticVector<3> &, bool);
template PICEngine::Extent PICEngine::frame_and_extent<Bunch6dT>(const Bunch6dT &, double, const StaticVector<3> &, bool);

// Reads positions as they stand, so the change of frame must come first.
PICEngine::Extent PICEngine::extent() const
{
  return fixed_stretches::reduce<Extent>(positions.size(), [&](Extent &acc, size_t b, size_t e) {
    const pic_engine::IndexRange r = pic_engine::index_range(only_selected, b, e);
    for (size_t c = r.b; c < r.e; ++c)
      if (selected[r[c]])
        acc.add_point(positions[r[c]]);
    acc.spread.finish();
  });
}

size_t PICEngine::count_outside(const Extent &ext) const
{
  const box_warnings::Reach reach = boundary_reach();
  if (!reach.bounded())
    return 0;
  struct Count {
    size_t n = 0;
    void add(const Count &o) { n += o.n; }
  };
  // Reach is measured from the particles' mean transverse position, not from the middle of the
  // box.
  const double cx = ext.spread.mean[0], cy = ext.spread.mean[1];
  return fixed_stretches::reduce<Count>(positions.size(), [&](Count &acc, size_t b, size_t e) {
           for (size_t i = b; i < e; ++i)
             if (selected[i]) {
               const double dx = positions[i][0] - cx, dy = positions[i][1] - cy;
               acc.n += reach.outside(dx, dy) ? 1 : 0;
             }
         })
      .n;
}

void PICEngine::place_box(const double lo[3], const double hi[3])
{
  const size_t N[3] = {Nx, Ny, Nz};
  for (int a = 0; a < 3; ++a) {
    const double cells = double(N[a] - 1), D = hi[a] - lo[a];
    // A flat or very thin axis is widened about its centre, so that inv_h stays finite. With
    // images, a nonzero z extent is kept exactly.
    const double L = (a == 2 && box.images && D > 0.0) ? D : std::max(D, min_box_extent);
    box.min[a] = lo[a] + 0.5 * D - 0.5 * L;
    box.L[a] = L;
    box.inv_h[a] = cells / L;
  }
}

// The result must be checked before u is used: below the box u is negative, as only the upper end
// is capped. The skipped axis gets 0 but still counts for the inside test.
bool PICEngine::box_fraction(const StaticVector<3> &r, int skip, double u[3]) const
{
  const size_t N[3] = {Nx, Ny, Nz};
  bool inside = true;
  for (int c = 0; c < 3; ++c) {
    const double dc = r[c] - box.min[c];
    inside = inside && dc >= 0.0 && dc <= box.L[c];
    // At the upper face the product may round to just above the last node, N - 1.
    u[c] = c == skip ? 0.0 : std::min(dc * box.inv_h[c], double(N[c] - 1));
  }
  return inside;
}
