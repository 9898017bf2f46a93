// The random fluctuation of the ionisation energy loss in matter, as a
// collective effect: for each selected particle (id >= 1, with mass) and step
// a deviation Delta (MeV) of the loss from its mean, drawn from the Vavilov
// law of the step's kappa = xi / T_max, and returned as a force -Delta / l
// (MeV/m) along the motion. Below kappa = 0.1 the body comes from the
// tabulated law at 0.1 and the rare collisions beyond 10 xi are drawn one by
// one out to T_max (a thin layer keeps Landau's shape, and its variance xi
// T_max (1 - beta^2 / 2) is that of those collisions); from 0.1 to 0.29 the
// tabulated law; from 0.29 to 0.58 two half layers from the table; up to 10
// the Edgeworth series, centred on the exact mean of its draws and scaled to
// the law's variance; above, a Gaussian with the law's skewness. The mean
// loss is StoppingPower's. A drawn loss that reaches the kinetic energy gives
// a NaN row: the particle is lost.
//
// Inside an Absorber that also carries the stopping power, each deviation is
// scaled to the variance the whole step gives as the particle slows down
// along it (d sigma^2 / dx = 2 (d(dE/dx)/dE) sigma^2 + the variance rate at
// the energy reached, with Bethe's dE/dx of heavy particles): a slab's
// energy spread then does not depend on the number of kicks it is cut into.
//
// One generator per task, seeded from the global engine at each call: the
// rows are fixed by the global seed and the thread count.
#ifndef VIRELOC_MATTER_ENERGYSTRAGGLING_HH
#define VIRELOC_MATTER_ENERGYSTRAGGLING_HH

#include <memory>
#include <string>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/matter/Material.hh"
#include "vireloc/matter/MatterEffect.hh"

#ifndef SWIG
class EnergyStraggling : public MatterEffect<EnergyStraggling> {
#else
class EnergyStraggling : public CollectiveEffect {
#endif
public:
  Material material;

  EnergyStraggling(double X0 = 0.0, double Z = 0.0, double A = 0.0, double density = 0.0, double I = -1.0)
      : material(X0, Z, A, density, I)
  {
  }
  explicit EnergyStraggling(const std::string &name) : material(name) {}
  explicit EnergyStraggling(const Material &m) : material(m) {}

#ifndef SWIG
  // Whether the deviations follow the slowing down along the step (set by
  // the Absorber when it carries the stopping power too).
  bool along_the_slowing_down = false;

  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, double step, const ParticleSelector &selector);
#endif
};

#endif
