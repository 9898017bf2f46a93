/*
 * Sets up the mesh space-charge solver with the Green's function for a long cylinder.
 */
#include "vireloc/spacecharge/SpaceCharge_PIC_LongCylinder.hh"

SpaceCharge_PIC_LongCylinder::SpaceCharge_PIC_LongCylinder(size_t Nx, size_t Ny, size_t Nz, double R)
    : SpaceCharge_PIC<GreensFunction::IntegratedCoulomb_LongCylinder>(Nx, Ny, Nz)
{
  set_aperture(R);
}

void SpaceCharge_PIC_LongCylinder::set_aperture(double R)
{
  // A new radius changes the kernel, hence forget_green() afterwards.
  kernel.R = boundary_mm(R, "the pipe radius");
  forget_green();
}
