/*
 * Both overloads forward to change_reference_frame with a fourth argument, a function that returns
 * its particle as it stands.
 */
#include "vireloc/bunch/ChangeCoordinates.hh"

namespace {
// Returns its argument by reference, so the result lives only as long as p.
template <typename P>
const P &unchanged(const P &p)
{
  return p;
}
}  // namespace

void ChangeCoordinates::change_reference_frame(const Bunch6d &bunch, const StaticVector<3> &beta, const ParticleSelector &selector)
{
  change_reference_frame(bunch, beta, selector, unchanged<Particle>);
}

void ChangeCoordinates::change_reference_frame(const Bunch6dT &bunch, const StaticVector<3> &beta, const ParticleSelector &selector)
{
  change_reference_frame(bunch, beta, selector, unchanged<ParticleT>);
}
