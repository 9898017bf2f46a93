// A length of beam pipe whose radius varies along the axis, given as a
// sampled profile r_0 .. r_(n-1) (mm) with spacing hz (mm). The element is the
// window [z0, z1] of the profile (mesh coordinates in mm); it has no field and
// only removes particles: a point with x^2 + y^2 >= r(z)^2 (the wall counts as
// outside) gets a NaN field. The radius is interpolated linearly and is 0
// beyond the last sample, so past the profile every particle is lost.
// Integrated in one step per profile interval.
#ifndef VIRELOC_ELEMENTS_APERTURE_1D_HH
#define VIRELOC_ELEMENTS_APERTURE_1D_HH

#include "vireloc/elements/GenericField.hh"

#ifndef SWIG
#include <memory>
#include <utility>

#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh1d_LINT.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class Aperture_1d : public GenericField {
public:
  Aperture_1d();
  // radius: at least two radii (m), all finite, hz (m) > 0, length (m); a
  // negative length covers the profile to its end.
  Aperture_1d(const Mesh1d &radius, double hz, double length = -1.0);

  double get_hz() const { return hz_ / 1000.0; }
  void set_hz(double hz);
  double get_nz() const { return double(radius_.size()); }
  double get_z0() const { return z0_ / 1000.0; }
  void set_z0(double z0) { if (finite_inputs::accept(std::isfinite(z0), "Aperture_1d::set_z0()")) z0_ = 1000.0 * z0; }
  double get_z1() const { return z1_ / 1000.0; }
  void set_z1(double z1) { if (finite_inputs::accept(std::isfinite(z1), "Aperture_1d::set_z1()")) z1_ = 1000.0 * z1; }

  double get_length() const override { return (z1_ - z0_) / 1000.0; }
  void set_length(double L) override;

  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(Aperture_1d)); }
#endif

private:
#ifndef SWIG
  TMesh1d_LINT<double> radius_;  // mm
  double hz_ = 1.0;              // mm
  double z0_ = 0.0, z1_ = 0.0;   // mm
#endif
};

#endif
