// A sextupole of length L (m): a thin kick when L = 0, otherwise a field
// element integrated by GenericField. The strength is K2 L (P/q) in MeV/c per
// m^2 per unit charge, integrated by default with "leapfrog" (kick-drift-kick,
// symplectic: a ring's one-turn determinant stays 1), other algorithms on
// request; the field By + i Bx = (strength / (299.792458 L))
// (x + i y)^2 / 2 (T, x and y in m), plus constant static fields. A strength
// left NaN is unset and is completed by autophasing from the kept normalised
// strength K2 (1/m^3), which starts as NaN for the constructors that take no
// P/q. A zero-length sextupole autophases to strength 0 (K2 P/q L).
#ifndef VIRELOC_ELEMENTS_SEXTUPOLE_HH
#define VIRELOC_ELEMENTS_SEXTUPOLE_HH

#include "vireloc/elements/GivenRigidity.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <limits>
#include <memory>
#endif

class Sextupole : public GenericField
#ifndef SWIG
    , public GivenRigidity
#endif
{
  double strength = 0.0;                                 // MeV/c per m^2
  double K2 = std::numeric_limits<double>::quiet_NaN();  // 1/m^3
  StaticVector<3> static_Efield;                         // V/m
  StaticVector<3> static_Bfield;                         // T

public:
  Sextupole() : Sextupole(0.0) {}
  explicit Sextupole(double L);
  Sextupole(double L, double strength);
  Sextupole(double L, double P_over_q, double K2);
  ~Sextupole() override;

  double get_K2(double P_over_q) const;
  double get_K2L(double P_over_q) const;
  double get_strength() const { return strength; }
  double get_gradient() const;  // T/m^2
  void set_K2(double P_over_q, double K2);
  void set_K2L(double P_over_q, double K2L);
  void set_P_over_Q(double P_over_q);
  void set_strength(double S);
  void set_gradient(double G);  // T/m^2
  StaticVector<3> get_static_Efield() const { return static_Efield; }
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Efield(double Ex, double Ey, double Ez);
  void set_static_Bfield(double Bx, double By, double Bz);

#ifndef SWIG
  void track0(Particle &p, int from_step, int to_step, int nsteps, size_t thread) const override;
#endif
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

  bool needs_autophase() const override;
  void autophase(Particle const &reference) override;

  void accept_(Visitor &v) override;
  void accept_(ConstVisitor &v) const override;
  std::shared_ptr<Element> clone() const override;
#ifndef SWIG
  // Thin or thick, one particle at a time (the thick one integrated).
  bool steps_blocks() const override;

protected:
  // Thick, its track0 is the field integration.
  bool track0_integrates() const override;

public:
  // Without an electric field the integration keeps Pc bit for bit.
  bool step_changes_momenta() const override;
#endif
};

#endif
