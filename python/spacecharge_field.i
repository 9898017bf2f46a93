// Frozen space-charge fields: the field of one time-based bunch, computed
// when the element is built and then sampled like a static field (in a
// Volume everywhere, in a Lattice as an element of length 0). Field queries
// and get_Q / get_V take mm; the pipe radius and half gap are in metres.
%{
#include "vireloc/spacecharge/SpaceCharge_Field.hh"
#include "vireloc/spacecharge/SpaceCharge_Field_HorizontalPlates.hh"
#include "vireloc/spacecharge/SpaceCharge_Field_LongCylinder.hh"

namespace vireloc_py {
// The library reports unequal lengths only on its log and by an interrupted
// computation; Python gets the reason in the exception.
inline void check_same_lengths(const VectorNd &x, const VectorNd &y, const VectorNd &z)
{
  if (x.size() != y.size() || x.size() != z.size())
    throw std::invalid_argument("the vectors 'x', 'y', and 'z' must have the same number of elements.");
}
}  // namespace vireloc_py
%}

%shared_ptr(SpaceCharge_Field)
%shared_ptr(SpaceCharge_Field_LongCylinder)
%shared_ptr(SpaceCharge_Field_HorizontalPlates)

// Python sees the three fields as direct subclasses of GenericField: their
// shared template is not part of the interface.
%define VIRELOC_FROZEN_FIELD(CLASS)
%extend CLASS {
  double get_Q(double x, double y, double z) const { return $self->get_Q(x, y, z); }
  MatrixNd get_Q(const VectorNd &x, const VectorNd &y, const VectorNd &z) const
  {
    vireloc_py::check_same_lengths(x, y, z);
    return $self->get_Q(x, y, z);
  }
  StaticVector< 3 > get_V(double x, double y, double z) const { return $self->get_V(x, y, z); }
  MatrixNd get_V(const VectorNd &x, const VectorNd &y, const VectorNd &z) const
  {
    vireloc_py::check_same_lengths(x, y, z);
    return $self->get_V(x, y, z);
  }
}
%enddef

class SpaceCharge_Field : public GenericField {
public:
  std::shared_ptr<Element> clone() const override;
  SpaceCharge_Field();
  SpaceCharge_Field(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices = 1);
};
class SpaceCharge_Field_LongCylinder : public GenericField {
public:
  std::shared_ptr<Element> clone() const override;
  SpaceCharge_Field_LongCylinder();
  SpaceCharge_Field_LongCylinder(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices = 1);
  // R in m.
  SpaceCharge_Field_LongCylinder(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices, double R);
  double get_aperture() const;
};
class SpaceCharge_Field_HorizontalPlates : public GenericField {
public:
  std::shared_ptr<Element> clone() const override;
  SpaceCharge_Field_HorizontalPlates();
  SpaceCharge_Field_HorizontalPlates(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices = 1);
  // The half gap in m.
  SpaceCharge_Field_HorizontalPlates(const Bunch6dT &bunch, size_t Nx, size_t Ny, size_t Nz, size_t velocity_slices, double hgap);
  double get_hgap() const;
};
VIRELOC_FROZEN_FIELD(SpaceCharge_Field)
VIRELOC_FROZEN_FIELD(SpaceCharge_Field_LongCylinder)
VIRELOC_FROZEN_FIELD(SpaceCharge_Field_HorizontalPlates)

VIRELOC_ELEMENT_CLASS(23, SpaceCharge_Field)
VIRELOC_ELEMENT_CLASS(24, SpaceCharge_Field_LongCylinder)
VIRELOC_ELEMENT_CLASS(25, SpaceCharge_Field_HorizontalPlates)
