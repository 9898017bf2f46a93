// The parts of the runtime's SpaceCharge interface that need the bunch
// types, and the default engine that start-up installs.
#include "vireloc/runtime/SpaceCharge.hh"

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

MatrixNd SpaceCharge::compute_force(const Bunch6d &bunch)
{
  MatrixNd force;
  compute_force(force, bunch, ParticleSelector());
  return force;
}

MatrixNd SpaceCharge::compute_force(const Bunch6dT &bunch)
{
  MatrixNd force;
  compute_force(force, bunch, ParticleSelector());
  return force;
}

std::shared_ptr<SpaceCharge> make_default_space_charge_engine()
{
  return std::make_shared<SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>>(32, 32, 32);
}
