#include "vireloc/spacecharge/SpaceCharge_Field_LongCylinder.hh"

#include <cmath>
#include <stdexcept>

namespace {

GreensFunction::IntegratedCoulomb_LongCylinder pipe(double R)
{
  if (!(R > 0.0) || !std::isfinite(R))
    throw std::invalid_argument("the pipe radius must be positive and finite");
  GreensFunction::IntegratedCoulomb_LongCylinder g;
  g.R = 1000.0 * R;
  return g;
}

}  // namespace

SpaceCharge_Field_LongCylinder::SpaceCharge_Field_LongCylinder(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices, double R)
    : TSpaceCharge_Field(bunch, Nx, Ny, Nz, velocity_slices, pipe(R))
{
}
