// An axisymmetric static magnetic field given by Bz and Br (T) on a regular
// (Z, r) grid (see Static_AxialMap): rows along Z (spacing hz), columns
// along r (spacing hr). The field at (x, y, z) is the interpolated table at
// (Z, hypot(x, y)) with Bx = x Br / r and By = y Br / r; on the axis exactly
// only Bz is read. Beyond the last column the table contributes nothing:
// the map sets no aperture.
//
// Mesh is TMesh2d_LINT (Static_Magnetic_FieldMap_2d: bilinear) or
// TMesh2d_CINT (Static_Magnetic_FieldMap_2d_CINT: bicubic B-spline) of
// StaticVector pairs (Bz, Br). Tables of unequal shapes are refused.
#ifndef VIRELOC_ELEMENTS_STATIC_MAGNETIC_FIELDMAP_2D_HH
#define VIRELOC_ELEMENTS_STATIC_MAGNETIC_FIELDMAP_2D_HH

#include "vireloc/elements/Static_AxialMap.hh"
#include "vireloc/numtools/TMesh2d.hh"
#include "vireloc/numtools/TMesh2d_CINT.hh"
#include "vireloc/numtools/TMesh2d_LINT.hh"

template <typename Mesh>
class Static_Magnetic_FieldMap_2d : public Static_AxialMap {
#ifndef SWIG
  Mesh Bz_Br;
  size_t nr = 4;
  double hr = 0.0;  // mm
#endif

public:
  // 4 x 4 zero nodes, every number 0.
  Static_Magnetic_FieldMap_2d() = default;
  // Tables of shape (nz, nr), Br first, in T; hr, hz and length in m.
  Static_Magnetic_FieldMap_2d(const Mesh2d &Br, const Mesh2d &Bz, double hr, double hz, double length = -1.0);
  Static_Magnetic_FieldMap_2d(const Static_Magnetic_FieldMap_2d &other) = default;
  ~Static_Magnetic_FieldMap_2d() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(Static_Magnetic_FieldMap_2d)); }
#endif
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

  double get_hr() const { return hr / 1000.0; }
  void set_hr(double h) { if (finite_inputs::accept(finite_inputs::positive(h), "set_hr()", "a finite spacing greater than 0")) hr = h * 1000.0; }
  double get_nr() const { return double(nr); }
};

#ifndef SWIG
using Static_Magnetic_FieldMap_2d_LINT_t = Static_Magnetic_FieldMap_2d<TMesh2d_LINT<StaticVector<2>>>;
using Static_Magnetic_FieldMap_2d_CINT_t = Static_Magnetic_FieldMap_2d<TMesh2d_CINT<StaticVector<2>>>;
extern template class Static_Magnetic_FieldMap_2d<TMesh2d_LINT<StaticVector<2>>>;
extern template class Static_Magnetic_FieldMap_2d<TMesh2d_CINT<StaticVector<2>>>;
#endif

#endif
