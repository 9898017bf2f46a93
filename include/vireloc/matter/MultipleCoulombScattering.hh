// Multiple Coulomb scattering in matter as a collective effect: for each
// selected particle (id >= 1, with mass) and step a random transverse
// momentum kick, turned into a force row (MeV/m) perpendicular to the motion
// plus the small longitudinal part that keeps |P| over the step. The width
// comes from the Wentzel formula (the default; summed over the elements of
// air and water, in proportion to the particle's |Q|) or the Highland
// formula with an optional logarithmic term, whose logarithm is that of the
// whole layer (the owner element's length, or the step when the effect is
// called alone) so that the width does not depend on how the layer is cut
// into kicks; the angle from Fruehwirth's Gaussian core with a
// single-scattering tail (the default) or from a plain 2-d Gaussian. The
// tail's share of the draws follows the fit where the tail can carry it and
// falls continuously to none where it cannot (thick layers, whose angles are
// Gaussian with the whole width), so that the angles change smoothly with
// thickness; electrons and positrons scatter on the atomic electrons with
// the nuclear screening, their width at beta = 1 going exactly as 1 / P. Where
// the Wentzel width or the tail model has no meaning (very slow heavy
// particles, sub-micron kicks) the particle takes the Highland width and the
// Gaussian; a kick larger than the momentum, or a row that is not finite,
// gives a NaN row.
//
// One generator per task, seeded from the global engine at each call: the
// rows are fixed by the global seed and the thread count.
#ifndef VIRELOC_MATTER_MULTIPLECOULOMBSCATTERING_HH
#define VIRELOC_MATTER_MULTIPLECOULOMBSCATTERING_HH

#include <memory>
#include <string>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/matter/Material.hh"
#include "vireloc/matter/MatterEffect.hh"

#ifndef SWIG
class MultipleCoulombScattering : public MatterEffect<MultipleCoulombScattering> {
#else
class MultipleCoulombScattering : public CollectiveEffect {
#endif
public:
  Material material;
  double log_term = 0.0;          // c of the Highland width's 1 + c ln(Q^2 x / beta^2)
  bool fruehwirth_model = true;   // core and tail; else a 2-d Gaussian
  bool wentzel_model = true;      // Wentzel width; else Highland

  MultipleCoulombScattering(double X0 = 0.0, double Z = 0.0, double A = 0.0, double density = 0.0, double I = -1.0)
      : material(X0, Z, A, density, I)
  {
  }
  explicit MultipleCoulombScattering(const std::string &name) : material(name) {}
  explicit MultipleCoulombScattering(const Material &m) : material(m) {}

  void enable_log_term() { log_term = 0.038; }
  void disable_log_term() { log_term = 0.0; }
  void enable_fruehwirth_model() { fruehwirth_model = true; }
  void disable_fruehwirth_model() { fruehwirth_model = false; }
  void enable_wentzel_model() { wentzel_model = true; }
  void disable_wentzel_model() { wentzel_model = false; }

#ifndef SWIG
  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, double step, const ParticleSelector &selector);
#endif
};

#endif
