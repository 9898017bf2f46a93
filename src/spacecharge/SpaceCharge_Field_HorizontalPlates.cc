/*
 * Sets up the field of a bunch between two plates: boundary_mm turns the half gap into the length
 * held by the Green's function, which the base constructor takes with the mesh sizes.
 */
#include "vireloc/spacecharge/SpaceCharge_Field_HorizontalPlates.hh"

#include "vireloc/spacecharge/boundary_size.hh"

namespace {

GreensFunction::IntegratedCoulomb_HorizontalPlates plates(double hgap)
{
  GreensFunction::IntegratedCoulomb_HorizontalPlates g;
  g.half_gap = boundary_mm(hgap, "the half gap between the plates");
  return g;
}

}  // namespace

SpaceCharge_Field_HorizontalPlates::SpaceCharge_Field_HorizontalPlates(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices,
                                                                       double hgap)
    : TSpaceCharge_Field(bunch, Nx, Ny, Nz, velocity_slices, plates(hgap))
{
}
