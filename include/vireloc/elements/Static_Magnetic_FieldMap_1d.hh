// An axisymmetric static magnetic field given by its on-axis Bz(Z) (T) on a
// regular grid (see Static_AxialMap). Off the axis the field is the
// paraxial expansion of a curl- and divergence-free axisymmetric field:
// Bz(r) = Bz - r^2/4 Bz'' and Br = -r/2 Bz' + r^3/16 Bz'''. On the axis
// exactly only the interpolated Bz is evaluated.
//
// Mesh is Mesh1d_LINT (Static_Magnetic_FieldMap_1d: linear, so Bz'' and Bz'''
// vanish) or Mesh1d_CINT (Static_Magnetic_FieldMap_1d_CINT: cubic B-spline).
// The table as given is kept beside the working table, so set_smooth always
// starts again from it.
#ifndef VIRELOC_ELEMENTS_STATIC_MAGNETIC_FIELDMAP_1D_HH
#define VIRELOC_ELEMENTS_STATIC_MAGNETIC_FIELDMAP_1D_HH

#include "vireloc/elements/Static_AxialMap.hh"
#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/numtools/TMesh1d_LINT.hh"

template <typename Mesh>
class Static_Magnetic_FieldMap_1d : public Static_AxialMap {
#ifndef SWIG
  Mesh Bz_raw, Bz;
#endif

public:
  // Four zero nodes, every number 0.
  Static_Magnetic_FieldMap_1d() = default;
  // Bz in T; hz and length in m (length < 0: to the last node).
  Static_Magnetic_FieldMap_1d(const Mesh1d &Bz, double hz, double length = -1.0);
  Static_Magnetic_FieldMap_1d(const Static_Magnetic_FieldMap_1d &other) = default;
  ~Static_Magnetic_FieldMap_1d() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(Static_Magnetic_FieldMap_1d)); }
#endif
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

  // sigma > 0: convolution with exp(-(d / sigma)^2) over d nodes, the table
  // continued by zeros beyond both ends (so the ends fall towards 0) and
  // the kernel normalised over 2n points; sigma <= -1: neighbour averaging
  // (neighbour_average.hh); otherwise the table as given.
  void set_smooth(double sigma);
#ifndef SWIG
  const Mesh &get_Bz() const { return Bz; }
#endif
};

#ifndef SWIG
extern template class Static_Magnetic_FieldMap_1d<Mesh1d_LINT>;
extern template class Static_Magnetic_FieldMap_1d<Mesh1d_CINT>;
#endif

#endif
