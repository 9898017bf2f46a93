// A straight magnet of length L (m) whose transverse field is a complex
// multipole series of any order: inside the element
//   By + i Bx = sum_n (BnL[n] / L) w^n / n!,  w = (x + i y) / 1000 (m),
// plus constant static fields. L = 0 gives a thin multipole kick; otherwise
// the particles are integrated through the field (GenericField).
//
// The coefficients can be given as fields Bn (T/m^n), as strengths
// S[n] = conj(BnL[n]) 299.792458 (MeV/c per m^n, per unit charge) or as
// normalised integrated coefficients KnL[n] = conj(BnL[n]) 299.792458 / (P/q)
// (1/m^n) with P/q in MeV/c. Normalised coefficients given with P/q = NaN stay
// unset (NaN) until the lattice autophases the element with its reference
// particle; the last normalised coefficients are kept for that purpose.
// get_KnL(P/q) keeps what it computes only when it is finite.
#ifndef VIRELOC_ELEMENTS_MULTIPOLE_HH
#define VIRELOC_ELEMENTS_MULTIPOLE_HH

#include "vireloc/elements/GivenRigidity.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <complex>
#include <memory>
#include <vector>
#endif

class Multipole : public GenericField
#ifndef SWIG
    , public GivenRigidity
#endif
{
protected:
  std::vector<std::complex<double>> BnL;  // T m^(1-n)
  std::vector<std::complex<double>> KnL;  // 1/m^n, the last normalised coefficients
  StaticVector<3> static_Efield;          // V/m
  StaticVector<3> static_Bfield;          // T

public:
  Multipole();
  explicit Multipole(double L);
  Multipole(double L, std::vector<std::complex<double>> const &Bn);
  Multipole(double L, double P_over_q, std::vector<std::complex<double>> const &KnL);
  ~Multipole() override;

  void set_Bn(std::vector<std::complex<double>> const &Bn);
  std::vector<std::complex<double>> get_Bn() const;
  void set_strengths(std::vector<std::complex<double>> const &S);
  std::vector<std::complex<double>> get_strengths() const;
  void set_KnL(double P_over_q, std::vector<std::complex<double>> const &KnL);
  std::vector<std::complex<double>> get_KnL(double P_over_q);
  void set_P_over_Q(double P_over_q);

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
  // One particle at a time: a thin one kicks in closed form, a thick one
  // integrates through the field.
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
