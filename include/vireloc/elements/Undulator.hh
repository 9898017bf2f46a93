// A planar undulator: the field of a magnet array with a cos(ku z) dependence
// along the axis, of peak field B0 (T) on the axis at the period boundaries.
// Across, the scalar potential Phi = -B0 cos(ku Z) H(X) V(Y) with
// H = cosh(kx X) and V = sinh(ky Y)/ky, ky^2 = ku^2 - kx^2 so that Phi
// solves Laplace's equation; kx^2 (1/m^2) sets the horizontal roll-off
// (kx^2 < 0: a trigonometric horizontal profile, kx^2 > ku^2: a trigonometric
// vertical one; kx^2 = ku^2: V = Y). B = -grad Phi between the entrance and
// the exit plane inside the element's width and height; zero elsewhere.
// Uniform static fields E (V/m) and B (T) are added inside.
#ifndef VIRELOC_ELEMENTS_UNDULATOR_HH
#define VIRELOC_ELEMENTS_UNDULATOR_HH

#include "vireloc/elements/GenericField.hh"
#include "vireloc/elements/StaticFields.hh"
#ifndef SWIG
#include "vireloc/elements/PeriodicField.hh"
#endif

#ifndef SWIG
#include <complex>
#include <memory>
#include <numbers>
#include <utility>

#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class Undulator : public GenericField,
                  public StaticFields
#ifndef SWIG
    ,
                  public PeriodicField
#endif
{
public:
  // lambda: period (m), K: undulator parameter, N_periods: number of periods,
  // kx2: kx^2 (1/m^2). Length lambda N_periods, floor(10 N_periods) steps.
  Undulator(double lambda, double K, double N_periods, double kx2 = 0.0);

  double get_B() const { return B0_; }
  void set_B(double B0) { if (finite_inputs::accept(std::isfinite(B0), "Undulator::set_B()")) B0_ = B0; }

  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(Undulator)); }
  // The undulator period lambda (mm).
  double field_period_mm() const override { return 2000.0 * std::numbers::pi / ku_; }
#endif

private:
#ifndef SWIG
  std::complex<double> kx_;  // 1/m
  std::complex<double> ky_;  // 1/m
  double ku_ = 0.0;          // 1/m
  double B0_ = 0.0;          // T
#endif
};

#endif
