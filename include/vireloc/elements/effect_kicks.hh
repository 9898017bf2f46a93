// How often and for how long the collective effects of an element act.
//
// kick_steps: the collective-effect kicks an element's own step makes: its
// cfx_nsteps, or one kick over its length when effects are attached and no
// count is set (an effect that is there acts).
//
// time_inside: the time (mm/c) over which a time-based call's forces on p
// stand. A copy that a Volume hands to the effects of an element (marked by
// its t0 slot, 1.0) carries the time the particle spent inside the element
// since the last kick, negated, in its t1 (below its t0, which no particle
// that ever exists has; see ResidenceWeights.hh); for any other particle it
// is dt_mm, the call's step. Effects whose forces depend on the step
// (matter, radiation) compute them for this time; the Volume scales the rows
// by it over dt_mm.
#ifndef VIRELOC_ELEMENTS_EFFECT_KICKS_HH
#define VIRELOC_ELEMENTS_EFFECT_KICKS_HH

#ifndef SWIG
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/elements/Element.hh"

namespace effect_kicks {

inline int kick_steps(const Element &e)
{
  const int n = e.get_cfx_nsteps();
  return n == 0 && !e.collective_effects_in_place().empty() ? 1 : n;
}

inline double time_inside(const ParticleT &p, double dt_mm) { return p.t0 == 1.0 && p.t1 <= 0.0 ? -p.t1 : dt_mm; }

}  // namespace effect_kicks
#endif

#endif
