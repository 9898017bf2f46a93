// Uniform static electric (V/m) and magnetic (T) fields between the entrance
// and exit planes (0 <= z <= 1000 L mm, both ends included); zero elsewhere.
#ifndef VIRELOC_ELEMENTS_CONSTANTFIELD_HH
#define VIRELOC_ELEMENTS_CONSTANTFIELD_HH

#include "vireloc/elements/GenericField.hh"

#ifndef SWIG
#include <cmath>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class ConstantField : public GenericField {
#ifndef SWIG
protected:
  StaticVector<3> static_Efield{0.0, 0.0, 0.0};  // V/m
  StaticVector<3> static_Bfield{0.0, 0.0, 0.0};  // T
  bool field_free = true;                         // both fields exactly zero
#endif

public:
  explicit ConstantField(double L = 0.0) : GenericField(finite_inputs::required(L, "ConstantField()")) {}
  ConstantField(const ConstantField &) = default;
  ~ConstantField() override = default;

  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  // Without fields every algorithm gives the straight line: it is taken in
  // closed form, the aperture tested at every step boundary.
  void track0(Particle &particle, int from_step, int to_step, int nsteps, size_t thread) const override;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(ConstantField)); }
#endif

  bool is_field_free() const { return field_free; }

#ifndef SWIG
  // The straight step of a field-free element, in pieces that the block road
  // of a Lattice shares. Per metre along z a particle covers
  // K = |(x', y', 1000)| mm of path, K E / |Pc| mm/c of flight and
  // K mass / |Pc| mm/c of proper time, E = norm3(mass, Pc, 0).
  struct DriftRates {
    double flight, proper;
  };
  static DriftRates drift_rates(const Particle &p, double E)
  {
    const double per_Pc = norm3(p.xp, p.yp, 1000.0) / std::fabs(p.Pc);
    return {per_Pc * E, per_Pc * p.mass};
  }
  static void drift_advance(Particle &p, const DriftRates &r, double h)
  {
    p.x += p.xp * h;
    p.y += p.yp * h;
    p.t += h * r.flight;
    p.lifetime -= h * r.proper;
  }
  // track0 from step `from` to `to` of n for the m particles at p, with the
  // field free (behind an aperture, a path that leaves it is lost where it
  // meets the wall, as track0 does): E[j] is the energy norm3(mass, Pc, 0) of
  // particle j; rates[j] is filled unless rates_known, when it holds the
  // rates of the particle's present slopes already.
  void track_drifts(Particle *p, size_t m, const double *E, DriftRates *rates, bool rates_known, int from, int to, int n) const;
#endif
  StaticVector<3> get_static_Efield() const { return static_Efield; }
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Efield(double Ex, double Ey, double Ez);
  void set_static_Bfield(double Bx, double By, double Bz);
};

#endif
