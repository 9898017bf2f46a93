// A static transverse multipole field added to whatever element the effect
// is attached to, as a collective effect: at each call the field at every
// selected particle's transverse position becomes its Lorentz force row
// (MeV/m), applied by the caller over its kick length. The field is
//   By + i Bx = sum_n Bn[n] (x + i y)^n / n!   [T],  Bz = 0,
// so coefficient n is the n-th derivative along x on the axis, given in
// T/m^n (0: a uniform field, real part vertical; 1: a normal quadrupole
// gradient in T/m). They are kept in T/mm^n, positions being in mm.
//
// Neither the position along the element, the step length nor the time
// enters the force; the effect keeps no state between calls.
#ifndef VIRELOC_MATTER_MULTIPOLEKICK_HH
#define VIRELOC_MATTER_MULTIPOLEKICK_HH

#include <complex>
#include <memory>
#include <vector>

#include "vireloc/elements/CollectiveEffect.hh"

class MultipoleKick : public CollectiveEffect {
#ifndef SWIG
  std::vector<std::complex<double>> Bn;                 // coefficient n in T/mm^n
  std::vector<std::complex<double>> Bn_over_factorial;  // Bn[n] / n!, the field's power series
#endif

public:
  MultipoleKick() = default;
  // Coefficients in T/m^n; std::invalid_argument for a NaN or an infinity.
  explicit MultipoleKick(const std::vector<std::complex<double>> &Bn_) { set_Bn(Bn_); }

  // Replaces the coefficients (T/m^n); a NaN or an infinity is refused with
  // std::invalid_argument and the coefficients stay as they were.
  void set_Bn(const std::vector<std::complex<double>> &Bn_);
  // The coefficients in T/m^n.
  std::vector<std::complex<double>> get_Bn() const;

#ifndef SWIG
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<MultipoleKick>(*this); }

  using CollectiveEffect::compute_force;
  // S_mm and dS_mm do not enter the force.
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double, double, const ParticleSelector &selector) override
  {
    return compute_force_(force, bunch, selector);
  }
  // dt_mm does not enter the force.
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double, const ParticleSelector &selector) override
  {
    return compute_force_(force, bunch, selector);
  }

  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, const ParticleSelector &selector) const;
#endif
};

#endif
