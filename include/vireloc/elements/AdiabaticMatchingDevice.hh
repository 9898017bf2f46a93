// An adiabatic matching device: a tapered solenoid whose on-axis field falls
// as B0/(1 + mu z) (B0 in T at the entrance, mu in 1/m, z from the entrance),
// with the off-axis terms of the paraxial expansion up to (alpha r)^6,
// alpha = mu/(1 + mu z), so that the field is divergence- and curl-free to
// that order. Uniform static fields E (V/m) and B (T) are added. When both
// the entrance and the exit aperture (mm) are >= 0 the pipe radius tapers
// linearly between them and a particle beyond it is lost; a particle on the
// tapered wall is not.
#ifndef VIRELOC_ELEMENTS_ADIABATICMATCHINGDEVICE_HH
#define VIRELOC_ELEMENTS_ADIABATICMATCHINGDEVICE_HH

#include "vireloc/elements/GenericField.hh"
#include "vireloc/elements/StaticFields.hh"

#ifndef SWIG
#include <memory>
#include <utility>

#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class AdiabaticMatchingDevice : public GenericField, public StaticFields {
public:
  // L (m), B0 (T), mu (1/m).
  explicit AdiabaticMatchingDevice(double L = 0.0, double B0 = 0.0, double mu = 0.0);

  double get_B0() const { return B0_; }
  void set_B0(double B0) { if (finite_inputs::accept(std::isfinite(B0), "AdiabaticMatchingDevice::set_B0()")) B0_ = B0; }
  double get_mu() const { return mu_; }
  void set_mu(double mu) { if (finite_inputs::accept(std::isfinite(mu), "AdiabaticMatchingDevice::set_mu()")) mu_ = mu; }
  // Metres at the boundary; a negative value switches the taper off.
  double get_entrance_aperture() const { return aperture_in_ / 1000.0; }
  double get_exit_aperture() const { return aperture_out_ / 1000.0; }
  void set_entrance_aperture(double a) { if (finite_inputs::accept(std::isfinite(a), "AdiabaticMatchingDevice::set_entrance_aperture()")) aperture_in_ = 1000.0 * a; }
  void set_exit_aperture(double a) { if (finite_inputs::accept(std::isfinite(a), "AdiabaticMatchingDevice::set_exit_aperture()")) aperture_out_ = 1000.0 * a; }

  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(AdiabaticMatchingDevice)); }
#endif

private:
#ifndef SWIG
  double B0_ = 0.0;  // T
  double mu_ = 0.0;  // 1/m
  double aperture_in_ = -1.0, aperture_out_ = -1.0;  // mm
#endif
};

#endif
