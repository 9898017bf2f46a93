// The particle-in-cell engine inside a long grounded round pipe whose axis
// runs through each source, with the radius given and read in metres.
#ifndef VIRELOC_SPACECHARGE_SPACECHARGE_PIC_LONGCYLINDER_HH
#define VIRELOC_SPACECHARGE_SPACECHARGE_PIC_LONGCYLINDER_HH

#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

class SpaceCharge_PIC_LongCylinder : public SpaceCharge_PIC<GreensFunction::IntegratedCoulomb_LongCylinder> {
public:
  // Sizes as SpaceCharge_PIC; radius in m, positive and finite.
  SpaceCharge_PIC_LongCylinder(size_t Nx = 16, size_t Ny = 16, size_t Nz = 16, double R = 1.0);
  void set_aperture(double R);
  double get_aperture() const { return kernel.R / 1000.0; }
};

#endif
