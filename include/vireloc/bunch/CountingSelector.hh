// A particle selector that may know, for a bunch handed to a collective
// effect together with it, that it takes none of the bunch's particles,
// without their being read: an effect can then pass such a bunch by (a
// train's bunches that have not started or have left the element).
// selects_none must answer true only when operator() is false for every
// particle of the bunch; false means "look at them".
#ifndef VIRELOC_BUNCH_COUNTINGSELECTOR_HH
#define VIRELOC_BUNCH_COUNTINGSELECTOR_HH

#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/ParticleSelector.hh"

class CountingSelector : public ParticleSelector {
public:
  using ParticleSelector::operator();
  virtual bool selects_none(const Bunch6dT &bunch) const = 0;

  // True when `selector` is a CountingSelector that takes none of the bunch.
  static bool none_of(const ParticleSelector &selector, const Bunch6dT &bunch)
  {
    const auto *c = dynamic_cast<const CountingSelector *>(&selector);
    return c && c->selects_none(bunch);
  }
};

#endif
