// The frozen space-charge field of a bunch in free space (see
// SpaceCharge_Field_T.hh).
#ifndef VIRELOC_SPACECHARGE_SPACECHARGE_FIELD_HH
#define VIRELOC_SPACECHARGE_SPACECHARGE_FIELD_HH

#include "vireloc/spacecharge/SpaceCharge_Field_T.hh"

class SpaceCharge_Field : public TSpaceCharge_Field<GreensFunction::IntegratedCoulomb> {
public:
  using TSpaceCharge_Field::TSpaceCharge_Field;
  SpaceCharge_Field() = default;
  ~SpaceCharge_Field() override = default;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

#endif
