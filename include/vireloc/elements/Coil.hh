// A single circular current loop of radius R (mm) in the middle plane of an
// element of length L (m), centred on the axis, with the field B0 (T) at its
// centre. Its field is applied within F (mm) of the loop plane, F being where
// the on-axis field falls to 1e-4 of B0; uniform static fields E (V/m) and
// B (T) are added everywhere. A field element: both tracking environments
// integrate particles through get_field, and a Volume asks for it
// everywhere. A point on the wire itself is a loss (NaN field).
#ifndef VIRELOC_ELEMENTS_COIL_HH
#define VIRELOC_ELEMENTS_COIL_HH

#include "vireloc/elements/Boundless.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/elements/StaticFields.hh"

#ifndef SWIG
#include <memory>
#include <utility>

#include "vireloc/runtime/StaticVector.hh"
#endif

class Coil : public GenericField, public Boundless, public StaticFields {
public:
  Coil();
  // L (m), B0 (T), R (m).
  Coil(double L, double B0, double R);

  double get_R() const { return R_ / 1000.0; }
  void set_R(double R);
  double get_B0() const { return B0_; }
  void set_B0(double B0);
  // R (m) and the loop current I (A): B0 = mu0 I / (2 R).
  void set_R_and_current(double R, double I);

  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(Coil)); }
#endif

#ifndef SWIG
  double get_field_extent() const { return F_; }  // mm
#endif

private:
#ifndef SWIG
  void set_F();

  double B0_ = 0.0;  // T
  double R_ = 0.0;   // mm
  double F_ = 0.0;   // mm
#endif
};

#endif
