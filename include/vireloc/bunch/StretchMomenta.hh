// The energy and momentum components of the particles of one stretch of a
// bunch (at most 512), as the s-based statistics computed them, with the
// mass, Pc, xp and yp they came from. When the same stretch is summarised
// again with those values unchanged (a drift leaves them so), the sums
// reuse them instead of taking the square roots again; the values are
// compared bit for bit, so a reused result is always the one that would be
// computed.
#ifndef VIRELOC_BUNCH_STRETCHMOMENTA_HH
#define VIRELOC_BUNCH_STRETCHMOMENTA_HH

#ifndef SWIG
#include <cstddef>

struct StretchMomenta {
  static constexpr size_t capacity = 512;
  // Each column is one cache line longer than its capacity: columns 4 KiB
  // apart would all map to the same cache sets.
  static constexpr size_t stride = capacity + 8;
  alignas(64) double E[stride], Px[stride], Py[stride], Pz[stride];
  double from_mass[stride], from_Pc[stride], from_xp[stride], from_yp[stride];
  size_t known = 0;  // entries [0, known) hold results
  // False when no other pass will summarise these records again (a single
  // record is taken): the results need not be kept.
  bool keep = true;
};
#endif

#endif
