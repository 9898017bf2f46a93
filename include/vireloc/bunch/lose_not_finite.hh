// The loss of a particle whose coordinates stopped being numbers: a step that
// leaves any of x, xp, y, yp, t or Pc infinite or NaN, or its lifetime NaN,
// loses the particle at the place given (where that step started), as a
// kick that is not a finite number does, so that it never counts as good
// downstream nor leaves without a place (a NaN lifetime alone would have it
// decay nowhere).
#ifndef VIRELOC_BUNCH_LOSE_NOT_FINITE_HH
#define VIRELOC_BUNCH_LOSE_NOT_FINITE_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>

#include "vireloc/bunch/Particle.hh"

namespace bunch_detail {

inline bool finite_coordinates(const Particle &p)
{
  return std::isfinite(p.x) & std::isfinite(p.xp) & std::isfinite(p.y) & std::isfinite(p.yp) & std::isfinite(p.t) &
         std::isfinite(p.Pc) & !std::isnan(p.lifetime);
}

// A particle not yet lost (or marked at no finite place) whose coordinates
// are not all finite is lost at S.
inline void lose_not_finite(Particle &p, double S)
{
  if (!std::isfinite(p.S_lost) && !finite_coordinates(p))
    p.lost_at(S);
}

inline void lose_not_finite(Particle *p, size_t m, double S)
{
  for (size_t j = 0; j < m; ++j)
    lose_not_finite(p[j], S);
}

// Whether lose_not_finite would lose any of p[0..m): one sweep without
// branches, as any_not_good.
inline bool any_not_finite(const Particle *p, size_t m)
{
  bool any = false;
  for (size_t j = 0; j < m; ++j)
    any |= !std::isfinite(p[j].S_lost) & !finite_coordinates(p[j]);
  return any;
}

}  // namespace bunch_detail
#endif

#endif
