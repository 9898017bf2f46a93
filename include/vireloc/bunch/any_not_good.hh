// Whether any of a stretch of particle records is not good (lost or
// decayed, Particle::is_valid false). The road of a run asks this of every
// block after every element, so it is one sweep without branches, in four
// independent lanes: the tests of consecutive records do not wait on each
// other.
#ifndef VIRELOC_BUNCH_ANY_NOT_GOOD_HH
#define VIRELOC_BUNCH_ANY_NOT_GOOD_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/bunch/Particle.hh"

namespace bunch_detail {

// Not good: S_lost is a number, or the lifetime is not positive.
inline bool not_good(const Particle &p) { return (p.S_lost == p.S_lost) | !(p.lifetime > 0.0); }

inline bool any_not_good(const Particle *p, size_t m)
{
  constexpr size_t lanes = 4;
  bool bad[lanes] = {};
  size_t j = 0;
  for (; j + lanes <= m; j += lanes)
    for (size_t l = 0; l < lanes; ++l)
      bad[l] |= not_good(p[j + l]);
  for (; j < m; ++j)
    bad[0] |= not_good(p[j]);
  return (bad[0] | bad[1]) | (bad[2] | bad[3]);
}

}  // namespace bunch_detail
#endif

#endif
