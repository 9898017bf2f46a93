/*
 * Sets up the mesh space-charge solver with the Green's function for horizontal plates.
 */
#include "vireloc/spacecharge/SpaceCharge_PIC_HorizontalPlates.hh"

SpaceCharge_PIC_HorizontalPlates::SpaceCharge_PIC_HorizontalPlates(size_t Nx, size_t Ny, size_t Nz, double half_gap)
    : SpaceCharge_PIC<GreensFunction::IntegratedCoulomb_HorizontalPlates>(Nx, Ny, Nz)
{
  set_half_gap(half_gap);
}

void SpaceCharge_PIC_HorizontalPlates::set_half_gap(double h)
{
  // The kernel depends on the gap, so forget_green() must follow every change.
  kernel.half_gap = boundary_mm(h, "the half gap between the plates");
  forget_green();
}
