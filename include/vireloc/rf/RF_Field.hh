// Base of every radio-frequency element. Adds to TimeDependent_Field a phase
// offset phi (rad) and the angular frequency omega/c (rad/mm, so that an RF
// period is 2 pi / omega in mm/c), a complex-amplitude view of the field
// (the physical field is the real part of get_field_complex), the power
// scaling hooks of field maps, and autophasing: finding the t0 at which a
// reference particle leaves the element with the largest momentum.
//
// Autophase scans 37 trial t0 over one period and refines the best one with
// Brent's minimiser. When the refinement cannot start or fails (a flat merit,
// as for a cavity of zero amplitude), t0 stays at the best scan point: a NaN
// t0 would silently lose every later particle in the element. A negative
// frequency scans the period of its magnitude.
//
// The "t0 is not set" warning of the field queries is written once per
// tracking call (and once after each unset_t0), not from every worker on
// every query.
#ifndef VIRELOC_RF_RF_FIELD_HH
#define VIRELOC_RF_RF_FIELD_HH

#include "vireloc/elements/TimeDependent_Field.hh"
#include "vireloc/runtime/finite_inputs.hh"

#ifndef SWIG
#include <atomic>
#include <complex>
#endif

class RF_Field : public TimeDependent_Field {
#ifndef SWIG
public:
  using ComplexField = std::pair<StaticVector<3, std::complex<double>>, StaticVector<3, std::complex<double>>>;

protected:
  double phi = 0.0;    // rad
  double omega = 0.0;  // rad/mm
  mutable std::atomic<bool> t0_warning_written{false};
#endif

public:
  explicit RF_Field(double L = 0.0) : TimeDependent_Field(L) {}
  RF_Field(const RF_Field &other);
  RF_Field &operator=(const RF_Field &other);
  ~RF_Field() override;

  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  bool needs_autophase() const override;
  void autophase(const Particle &reference) override;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  void track0_initialize(Beam &beam, bool backtrack) override;
  using Element::track0_initialize;
  void unset_t0() override;

  // Appended, in this order. The power hooks do nothing here (the field
  // maps scale by them) but still refuse a number that is not finite.
  virtual void set_P_map(double P) { finite_inputs::accept(std::isfinite(P), "set_P_map()"); }
  virtual void set_P_actual(double P) { finite_inputs::accept(std::isfinite(P), "set_P_actual()"); }
  virtual void set_phi(double p) { if (finite_inputs::accept(std::isfinite(p), "set_phi()")) phi = p; }
  virtual void set_phid(double deg) { if (finite_inputs::accept(std::isfinite(deg), "set_phid()")) phi = deg * M_PI / 180.0; }
  // |component| of get_field at (x, y, z) mm and t mm/c.
  virtual std::pair<StaticVector<3>, StaticVector<3>> get_field_abs(double x, double y, double z, double t) const;
#ifndef SWIG
  // The complex amplitudes (E in V/m, B in T) whose real parts are the field.
  virtual ComplexField get_field_complex(double x, double y, double z, double t) const;
#endif

  double get_phi() const { return phi; }
  double get_phid() const { return phi * 180.0 / M_PI; }
  double get_frequency() const;
  void set_frequency(double f);
  double get_period() const { return 2.0 * M_PI / omega; }

#ifndef SWIG
  double get_omega() const { return omega; }

protected:
  // Writes the "t0 is not set" warning naming class_name (e.g.
  // "RF_FieldMap()") when the frequency is not 0 and t0 is unset; once until
  // the next tracking call or unset_t0.
  void warn_if_t0_unset(const char *class_name) const;
  // An unset t0 takes the earliest time of the good particles of the first
  // bunch; a bunch with none leaves it unset (an infinite t0 would make
  // every later field NaN).
  void take_t0_from_beam(const Beam &beam);
  // The reference time the phase is measured from: 0 while unset.
  double effective_t0() const { return get_t0(); }

private:
  double autophase_objective(const Beam &beam, double t) ;
#endif
};

#endif
