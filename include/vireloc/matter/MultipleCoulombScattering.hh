// Multiple Coulomb scattering in matter as a collective effect: for each
// selected particle (id >= 1, with mass) and step a random transverse
// momentum kick, turned into a force row (MeV/m) perpendicular to the motion
// plus the small longitudinal part that keeps |P| over the step. By default
// (the core-and-tail model) the angles come from the single collisions of the
// whole layer (the owner element's length along the path, or the step when
// the effect is called alone) on screened atoms, Z (Z + 1) per element of
// the material (air and water by their composition), in proportion to the
// particle's |Q|: Z^2 on the nucleus up to its size and Z on the atomic
// electrons up to the largest angle a free electron at rest allows (sin
// theta = m_e / M; an electron or positron to any angle), the screened
// Rutherford law at all angles, up to backwards. Those above half of
// Moliere's chi_c one by one, turning the direction in turn, a Poisson
// number of them, the rest as a Gaussian, each kick taking its share of the
// layer's thickness of both, so that the kicks of a layer add up to the
// layer's distribution however it is cut. Otherwise a 2-d Gaussian of the
// Wentzel width or of the Highland width (with an optional logarithmic term,
// that of the whole layer); with the core and tail, Highland's width scales
// the collisions' angles to its spread. Where the model has no meaning
// (fewer than one collision in the layer; very slow heavy particles, where
// the Wentzel width has none) the particle takes the Highland width and the
// Gaussian. A kick turns the momentum by its angle, |P| unchanged, however
// large the angle: along s a particle is lost (a NaN row, counted in
// lost_by_angle) only when its direction turns past 90 degrees, which an
// s-based road cannot carry; in a time step none is. A row that is not
// finite gives a NaN row.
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
  bool fruehwirth_model = true;   // the layer's collisions, core and tail; else a 2-d Gaussian
  bool wentzel_model = true;      // Wentzel width; else Highland
#ifndef SWIG
  // Particles whose direction the s-based kicks turned past 90 degrees,
  // added up over the computations (the owner resets and reads it).
  size_t lost_by_angle = 0;
#endif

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
