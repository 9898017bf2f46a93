// The frame of a collective effect of matter: its clone, and its two
// per-bunch slots, both handed to the effect's own compute_force_ template
// with the step (dS in mm, or dt in mm/c). Not seen by the interface
// generator: there the effects derive from CollectiveEffect directly.
#ifndef VIRELOC_MATTER_MATTEREFFECT_HH
#define VIRELOC_MATTER_MATTEREFFECT_HH

#ifndef SWIG
#include <memory>

#include "vireloc/elements/CollectiveEffect.hh"

template <class Derived>
class MatterEffect : public CollectiveEffect {
public:
  std::shared_ptr<CollectiveEffect> clone() const override
  {
    return std::make_shared<Derived>(static_cast<const Derived &>(*this));
  }

  using CollectiveEffect::compute_force;
  // dS_mm: the length of the step the force is applied over (mm); S_mm is not used.
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double, double dS_mm,
                        const ParticleSelector &selector) override
  {
    return static_cast<Derived &>(*this).compute_force_(force, bunch, dS_mm, selector);
  }
  // dt_mm: the time step (mm/c).
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector) override
  {
    return static_cast<Derived &>(*this).compute_force_(force, bunch, dt_mm, selector);
  }

protected:
  MatterEffect() = default;
  MatterEffect(const MatterEffect &) = default;
  MatterEffect &operator=(const MatterEffect &) = default;
};
#endif

#endif
