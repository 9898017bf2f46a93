// The polymorphic predicate with which bunch operations, statistics and
// collective effects decide which particles they see. The base
// selects the good particles: loss mark NaN and lifetime > 0. Subclasses
// override one or both operators (usually calling the base rule first); they
// must be stateless const predicates, shared by all tasks of a parallel loop.
#ifndef VIRELOC_BUNCH_PARTICLESELECTOR_HH
#define VIRELOC_BUNCH_PARTICLESELECTOR_HH

#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"

class ParticleSelector {
public:
  virtual bool operator()(const Particle &p) const { return p.is_valid(); }
  virtual bool operator()(const ParticleT &p) const { return p.is_valid(); }
  virtual ~ParticleSelector() = default;
};

#endif
