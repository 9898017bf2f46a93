// A straight quadrupole of length L (m) tracked with its exact linear transfer
// map, step by step, with the second-order path length (time of flight and
// proper time) and, for particles that carry a spin, the Thomas-BMT precession
// in the field integral of each step along the map's path (thin lenses turn
// the spin as well).
//
// The strength is K1 L (P/q) in MeV/c per m per unit charge; the gradient is
// strength / (299.792458 L) T/m, positive focusing particles of positive
// charge horizontally. A strength left NaN is unset: the element then asks for
// autophasing and the lattice sets it from the reference particle's Pc/Q and
// the kept normalised gradient K1 (1/m^2). K1 starts as NaN (unset) for the
// constructors that take no P/q. A zero-length quadrupole is a thin lens of
// integrated strength `strength` (MeV/c per unit charge); its K1 then stands
// for K1 L.
#ifndef VIRELOC_ELEMENTS_QUADRUPOLE_HH
#define VIRELOC_ELEMENTS_QUADRUPOLE_HH

#include "vireloc/elements/GivenRigidity.hh"
#include "vireloc/elements/Element.hh"

#ifndef SWIG
#include <limits>
#include <memory>

#include "vireloc/elements/magnet_optics.hh"
#include "vireloc/elements/aperture_crossing.hh"
#endif

class Quadrupole : public Element
#ifndef SWIG
    , public GivenRigidity
#endif
{
  double length = 0.0;    // m
  double strength = 0.0;  // MeV/c per m, per unit charge
  double K1 = std::numeric_limits<double>::quiet_NaN();  // 1/m^2


public:
  Quadrupole();
  explicit Quadrupole(double L);
  Quadrupole(double L, double strength);
  Quadrupole(double L, double P_over_q, double K1);
  ~Quadrupole() override;

  double get_K1(double P_over_q) const;
  double get_K1L(double P_over_q) const;
  double get_strength() const { return strength; }
  double get_gradient() const;  // T/m

  void set_K1(double P_over_q, double K1);
  void set_K1L(double P_over_q, double K1L);
  void set_P_over_Q(double P_over_q);
  void set_strength(double S);
  void set_gradient(double G);  // T/m
  void set_length(double L);

  double get_length() const override { return length; }

#ifndef SWIG
  void track0(Particle &p, int from_step, int to_step, int nsteps, size_t thread) const override;

  // What the step of a particle takes from its mass, momentum and charge
  // alone, shared by every quadrupole it crosses.
  struct ParticleTerms {
    double q_over_P, inv_beta, inv_gamma;
  };
  static ParticleTerms particle_terms(const Particle &p);
  // The maps of one step of a particle: the transfer functions of both
  // planes and the path-length coefficients. They depend on the particle's
  // terms, strength / length and the step length alone, and the maps of the
  // opposite strength are these with the planes swapped.
  struct StepMaps {
    magnet_optics::Lanes c, s, d, luu, lupup, luup;
  };
  struct StepKey {
    double focusing, ds;  // strength / length (NaN for a thin lens), m
  };
  StepKey step_key(int from_step, int to_step, int nsteps) const;
  // How track_quadrupoles treats the maps it is given.
  enum MapsUse { COMPUTE_MAPS, SAME_MAPS, SWAPPED_MAPS };
  // track0 of the m particles at p (the good ones), terms[j] being those of
  // particle j. maps[j] receives the step maps of particle j (COMPUTE_MAPS)
  // or holds those of a quadrupole of this step key (SAME_MAPS) or of the
  // opposite strength (SWAPPED_MAPS); a thin lens ignores it.
  void track_quadrupoles(Particle *p, size_t m, const ParticleTerms *terms, StepMaps *maps, MapsUse use, int from_step, int to_step, int nsteps) const;
  // track0 with wall in place of the quadrupole's own aperture: a path that
  // leaves it within a step is lost where it meets it.
  void track0_within(Particle &p, int from_step, int to_step, int nsteps, const Aperture &wall) const;

  bool steps_blocks() const override;
  bool step_changes_momenta() const override { return false; }
  void step_block(Particle *p, size_t m, const BlockStep &step, size_t thread, BlockScratch &w) const override;

private:
  StepMaps step_maps(double K, double ds) const;
  void thin_kick(Particle &p, const ParticleTerms &terms, int from_step, int to_step, int nsteps) const;
  void track_steps(Particle &p, const ParticleTerms &terms, double K, const StepMaps &maps, int from_step, int to_step, int nsteps, const aperture_crossing::BoxTest &box, bool walls) const;
  [[gnu::noinline]] void track_steps_near_walls(Particle &p, const ParticleTerms &terms, double K, const StepMaps &maps, int from_step, int to_step, int nsteps, const Aperture &ap) const;

public:
#endif
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;

  bool needs_autophase() const override;
  void autophase(Particle const &reference) override;

  void accept_(Visitor &v) override;
  void accept_(ConstVisitor &v) const override;
  std::shared_ptr<Element> clone() const override;
};

#endif
