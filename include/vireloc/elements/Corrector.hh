// A two-plane dipole corrector: a Multipole whose dipole coefficient carries a
// horizontal and a vertical value, either as strengths (sx, sy) in T mm or as
// kicks (kx, ky) in mrad for a given P/q (MeV/c per unit charge).
// Conventions: S[0] = (-0.299792458 sx, +0.299792458 sy), so BnL[0] =
// (-sx/1000, -sy/1000) T m; KnL[0] = (-kx/1000, +ky/1000). A particle of
// rigidity P/q gains x' += kx and y' -= ky (mrad): a positive vertical
// strength or kick deflects downwards.
#ifndef VIRELOC_ELEMENTS_CORRECTOR_HH
#define VIRELOC_ELEMENTS_CORRECTOR_HH

#include "vireloc/elements/Multipole.hh"

class Corrector : public Multipole {
  // Coefficient 0 of BnL, or false (with an error) when the list was emptied.
  bool has_dipole(char const *operation) const;

public:
  Corrector() : Corrector(0.0) {}
  explicit Corrector(double L, double sx = 0.0, double sy = 0.0);
  Corrector(double L, double P_over_q, double kx, double ky);
  ~Corrector() override;

  void set_strength(double sx, double sy);             // T mm
  StaticVector<2> get_strength() const;                // T mm
  void vary_strength(double dsx, double dsy);          // T mm
  void set_kick(double P_over_q, double kx, double ky);  // mrad
  StaticVector<2> get_kick(double P_over_q);           // mrad

  void accept_(Visitor &v) override;
  void accept_(ConstVisitor &v) const override;
  std::shared_ptr<Element> clone() const override;
#ifndef SWIG
  // Thin or thick, one particle at a time (the thick one integrated).
  bool steps_blocks() const override;
#endif
};

#endif
