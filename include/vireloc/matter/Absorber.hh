// A slab of matter in a beam line: a field-free element whose attached
// collective effects are clones of its own scattering, straggling and
// stopping-power prototypes, in that order, for one material, with ten
// collective-effect kicks along its length. An optional transverse shape
// (half axes in mm, "none", "rectangular" or "circular", boundary outside)
// limits the effects to the particles inside it in s-based tracking; in a
// Volume the volume's own selection holds and the shape is not consulted.
//
// Scattering turns a particle's direction by each kick's angle, however
// large; along s a particle whose direction turns past 90 degrees cannot go
// on and is lost, and a pass that loses any that way says how many on one
// warning line. In a Volume (time-based) scattering loses none by angle.
//
// Every switch rebuilds the effect list from the prototypes and flags, so an
// effect added by hand stays only until the next switch. A copy keeps the
// effect list it copied (clones of exactly those effects).
#ifndef VIRELOC_MATTER_ABSORBER_HH
#define VIRELOC_MATTER_ABSORBER_HH

#include <memory>
#include <string>

#include "vireloc/elements/Aperture.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/matter/EnergyStraggling.hh"
#include "vireloc/matter/Material.hh"
#include "vireloc/matter/MultipleCoulombScattering.hh"
#include "vireloc/matter/StoppingPower.hh"

class Absorber : public ConstantField {
public:
#ifndef SWIG
  // The living particles inside the shape (all of them with shape "none" or
  // a half axis unset).
  class ParticleSelector_shape : public ParticleSelector {
  public:
    Aperture aperture;
    bool operator()(const Particle &p) const override { return p.is_valid() && aperture.is_point_inside(p.x, p.y); }
    bool operator()(const ParticleT &p) const override { return p.is_valid() && aperture.is_point_inside(p.X, p.Y); }
  };

  Material material;
  ParticleSelector_shape particle_selector;
  MultipleCoulombScattering multiple_coulomb_scattering;
  EnergyStraggling energy_straggling;
  StoppingPower stopping_power;
  bool use_multiple_coulomb_scattering = true;
  bool use_energy_straggling = true;
  bool use_stopping_power = true;
#endif

  // length in m; the material from its numbers (X0 cm, A g/mol, density
  // g/cm^3, I eV) or by name.
  Absorber(double length = 0.0, double X0 = 0.0, double Z = 0.0, double A = 0.0, double density = 0.0,
           double I = -1.0);
  Absorber(double length, const std::string &material);
  Absorber(const Absorber &) = default;
  ~Absorber() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  // m, finite and at least 0 (the constructors refuse the same).
  void set_length(double L) override;

  void enable_multiple_coulomb_scattering() { switch_to(use_multiple_coulomb_scattering, true); }
  void disable_multiple_coulomb_scattering() { switch_to(use_multiple_coulomb_scattering, false); }
  void enable_energy_straggling() { switch_to(use_energy_straggling, true); }
  void disable_energy_straggling() { switch_to(use_energy_straggling, false); }
  void enable_stopping_power() { switch_to(use_stopping_power, true); }
  void disable_stopping_power() { switch_to(use_stopping_power, false); }
  void enable_log_term();
  void disable_log_term();
  void enable_fruehwirth_model();
  void disable_fruehwirth_model();
  void enable_wentzel_model();
  void disable_wentzel_model();

  // a and b in m (b = -1: b = a); the aperture reports a shape it does not know.
  void set_shape(const char *shape, double a, double b = -1.0) { particle_selector.aperture.set_aperture(a, b, shape); }
  const char *get_shape() const { return particle_selector.aperture.get_aperture_shape(); }

  // Replaces every attached effect by clones of the enabled prototypes.
  void init_effects();

#ifndef SWIG
  const ParticleSelector &get_particle_selector() const override { return particle_selector; }
  // The element's s-based tracking, then the warning on the particles the
  // scattering turned past 90 degrees, if any.
  TransportTable track_beam(Beam &beam, bool backtrack) override;

private:
  void switch_to(bool &flag, bool value)
  {
    flag = value;
    init_effects();
  }
  void construct();
#endif
};

#endif
