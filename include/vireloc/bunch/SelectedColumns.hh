// The fields the s-based statistics read, column by column, of the selected
// particles of one stretch of a bunch (at most 512 particles): the stretch
// is read once, record by record, and the sums then run over contiguous
// columns, eight particles at a time.
//
// The energy and momentum components computed from mass, Pc, xp and yp are
// kept with the values they came from: when the same columns are gathered
// again from particles whose values are unchanged (a drift leaves them so),
// the sums reuse them instead of taking the square roots again. Values are
// compared bit for bit, so a reused result is always the one that would be
// computed.
#ifndef VIRELOC_BUNCH_SELECTEDCOLUMNS_HH
#define VIRELOC_BUNCH_SELECTEDCOLUMNS_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/bunch/Particle.hh"

struct SelectedColumns {
  static constexpr size_t capacity = 512;
  // Each column is one cache line longer than its capacity: columns 4 KiB
  // apart would all map to the same cache sets.
  static constexpr size_t stride = capacity + 8;
  size_t count = 0;  // selected particles held, in their order in the stretch
  alignas(64) double mass[stride], Q[stride], N[stride];
  double x[stride], xp[stride], y[stride], yp[stride], t[stride], Pc[stride];
  double Sx[stride], Sy[stride], Sz[stride];
  // E, Px, Py, Pz of entries [0, momenta_known), and the mass, Pc, xp, yp
  // they were computed from.
  double E[stride], Px[stride], Py[stride], Pz[stride];
  double from_mass[stride], from_Pc[stride], from_xp[stride], from_yp[stride];
  size_t momenta_known = 0;

  // The particles p[0, m) (m <= capacity) that takes accepts.
  template <typename Takes>
  void gather(const Particle *p, size_t m, const Takes &takes)
  {
    size_t k = 0;
    for (size_t i = 0; i < m; ++i) {
      const Particle &q = p[i];
      // Every record is written at k; only a selected one moves k on.
      mass[k] = q.mass;
      Q[k] = q.Q;
      N[k] = q.N;
      x[k] = q.x;
      xp[k] = q.xp;
      y[k] = q.y;
      yp[k] = q.yp;
      t[k] = q.t;
      Pc[k] = q.Pc;
      Sx[k] = q.Sx;
      Sy[k] = q.Sy;
      Sz[k] = q.Sz;
      k += takes(q) ? 1 : 0;
    }
    count = k;
    // The rest of the last group of eight reads as zeros.
    for (size_t i = k; i < capacity && i % 8 != 0; ++i)
      mass[i] = Q[i] = N[i] = x[i] = xp[i] = y[i] = yp[i] = t[i] = Pc[i] = Sx[i] = Sy[i] = Sz[i] = 0.0;
  }
};
#endif

#endif
