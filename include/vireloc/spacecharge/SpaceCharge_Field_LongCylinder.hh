// The frozen space-charge field of a bunch inside a long grounded round pipe
// of radius R whose axis runs through each charge, as in the pipe kernel
// (see SpaceCharge_Field_T.hh).
// R is given and read in metres; 1 mm unless given.
#ifndef VIRELOC_SPACECHARGE_SPACECHARGE_FIELD_LONGCYLINDER_HH
#define VIRELOC_SPACECHARGE_SPACECHARGE_FIELD_LONGCYLINDER_HH

#include "vireloc/spacecharge/SpaceCharge_Field_T.hh"

class SpaceCharge_Field_LongCylinder : public TSpaceCharge_Field<GreensFunction::IntegratedCoulomb_LongCylinder> {
public:
  using TSpaceCharge_Field::TSpaceCharge_Field;
  SpaceCharge_Field_LongCylinder() = default;
  SpaceCharge_Field_LongCylinder(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices, double R);
  ~SpaceCharge_Field_LongCylinder() override = default;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  // m
  double get_aperture() const { return green.R / 1000.0; }
};

#endif
