// The frozen space-charge field of a bunch between two grounded plates
// parallel to the x-z plane, hgap above and below each charge, as in the
// plates kernel (see SpaceCharge_Field_T.hh). The half gap is given and read in
// metres; 1 mm unless given.
#ifndef VIRELOC_SPACECHARGE_SPACECHARGE_FIELD_HORIZONTALPLATES_HH
#define VIRELOC_SPACECHARGE_SPACECHARGE_FIELD_HORIZONTALPLATES_HH

#include "vireloc/spacecharge/SpaceCharge_Field_T.hh"

class SpaceCharge_Field_HorizontalPlates : public TSpaceCharge_Field<GreensFunction::IntegratedCoulomb_HorizontalPlates> {
public:
  using TSpaceCharge_Field::TSpaceCharge_Field;
  SpaceCharge_Field_HorizontalPlates() = default;
  SpaceCharge_Field_HorizontalPlates(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices, double hgap);
  ~SpaceCharge_Field_HorizontalPlates() override = default;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  // m
  double get_hgap() const { return green.half_gap / 1000.0; }
};

#endif
