/*
 * Sets up the field of a bunch inside a round pipe: boundary_mm converts the radius for the
 * Green's function that the base constructor receives.
 */
#include "vireloc/spacecharge/SpaceCharge_Field_LongCylinder.hh"

#include "vireloc/spacecharge/boundary_size.hh"

namespace {

GreensFunction::IntegratedCoulomb_LongCylinder pipe(double R)
{
  GreensFunction::IntegratedCoulomb_LongCylinder g;
  g.R = boundary_mm(R, "the pipe radius");
  return g;
}

}  // namespace

SpaceCharge_Field_LongCylinder::SpaceCharge_Field_LongCylinder(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices, double R)
    : TSpaceCharge_Field(bunch, Nx, Ny, Nz, velocity_slices, pipe(R))
{
}
