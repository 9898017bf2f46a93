// Uniform static electric (V/m) and magnetic (T) fields between the entrance
// and exit planes (0 <= z <= 1000 L mm, both ends included); zero elsewhere.
#ifndef VIRELOC_ELEMENTS_CONSTANTFIELD_HH
#define VIRELOC_ELEMENTS_CONSTANTFIELD_HH

#include "vireloc/elements/GenericField.hh"

class ConstantField : public GenericField {
#ifndef SWIG
protected:
  StaticVector<3> static_Efield{0.0, 0.0, 0.0};  // V/m
  StaticVector<3> static_Bfield{0.0, 0.0, 0.0};  // T
  bool field_free = true;                         // both fields exactly zero
#endif

public:
  explicit ConstantField(double L = 0.0) : GenericField(L) {}
  ConstantField(const ConstantField &) = default;
  ~ConstantField() override = default;

  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  // Without fields every algorithm gives the straight line: it is taken in
  // closed form, the aperture tested at every step boundary.
  void track0(Particle &particle, int from_step, int to_step, int nsteps, size_t thread) const override;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }

  StaticVector<3> get_static_Efield() const { return static_Efield; }
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Efield(double Ex, double Ey, double Ez);
  void set_static_Bfield(double Bx, double By, double Bz);
};

#endif
