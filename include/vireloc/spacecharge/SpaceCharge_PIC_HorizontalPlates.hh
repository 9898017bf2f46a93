// The particle-in-cell engine between two grounded horizontal plates at
// +-half_gap from each source, with the half gap given and read in metres.
#ifndef VIRELOC_SPACECHARGE_SPACECHARGE_PIC_HORIZONTALPLATES_HH
#define VIRELOC_SPACECHARGE_SPACECHARGE_PIC_HORIZONTALPLATES_HH

#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

class SpaceCharge_PIC_HorizontalPlates : public SpaceCharge_PIC<GreensFunction::IntegratedCoulomb_HorizontalPlates> {
public:
  // Sizes as SpaceCharge_PIC; half gap in m, positive and finite.
  SpaceCharge_PIC_HorizontalPlates(size_t Nx = 16, size_t Ny = 16, size_t Nz = 16, double half_gap = 1.0);
  void set_half_gap(double h);
  double get_half_gap() const { return kernel.half_gap / 1000.0; }
};

#endif
