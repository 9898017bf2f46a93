#include "vireloc/spacecharge/SpaceCharge_Field_HorizontalPlates.hh"

#include <cmath>
#include <stdexcept>

namespace {

GreensFunction::IntegratedCoulomb_HorizontalPlates plates(double hgap)
{
  if (!(hgap > 0.0) || !std::isfinite(hgap))
    throw std::invalid_argument("the half gap between the plates must be positive and finite");
  GreensFunction::IntegratedCoulomb_HorizontalPlates g;
  g.half_gap = 1000.0 * hgap;
  return g;
}

}  // namespace

SpaceCharge_Field_HorizontalPlates::SpaceCharge_Field_HorizontalPlates(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices,
                                                                       double hgap)
    : TSpaceCharge_Field(bunch, Nx, Ny, Nz, velocity_slices, plates(hgap))
{
}
