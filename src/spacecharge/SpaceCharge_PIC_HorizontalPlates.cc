#include "vireloc/spacecharge/SpaceCharge_PIC_HorizontalPlates.hh"

#include <cmath>
#include <stdexcept>

SpaceCharge_PIC_HorizontalPlates::SpaceCharge_PIC_HorizontalPlates(size_t Nx, size_t Ny, size_t Nz, double half_gap)
    : SpaceCharge_PIC<GreensFunction::IntegratedCoulomb_HorizontalPlates>(Nx, Ny, Nz)
{
  set_half_gap(half_gap);
}

void SpaceCharge_PIC_HorizontalPlates::set_half_gap(double h)
{
  if (!(h > 0.0) || !std::isfinite(h))
    throw std::invalid_argument("the half gap between the plates must be positive and finite");
  kernel.half_gap = 1000.0 * h;
}
