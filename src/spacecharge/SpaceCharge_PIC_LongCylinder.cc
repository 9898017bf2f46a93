#include "vireloc/spacecharge/SpaceCharge_PIC_LongCylinder.hh"

#include <cmath>
#include <stdexcept>

SpaceCharge_PIC_LongCylinder::SpaceCharge_PIC_LongCylinder(size_t Nx, size_t Ny, size_t Nz, double R)
    : SpaceCharge_PIC<GreensFunction::IntegratedCoulomb_LongCylinder>(Nx, Ny, Nz)
{
  set_aperture(R);
}

void SpaceCharge_PIC_LongCylinder::set_aperture(double R)
{
  if (!(R > 0.0) || !std::isfinite(R))
    throw std::invalid_argument("the pipe radius must be positive and finite");
  kernel.R = 1000.0 * R;
}
