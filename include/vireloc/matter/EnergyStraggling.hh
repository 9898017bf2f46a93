// The random fluctuation of the ionisation energy loss in matter, as a
// collective effect: for each selected particle (id >= 1, with mass) and step
// a deviation Delta (MeV) of the loss from its mean, drawn from the Landau
// law for thin layers (kappa = xi / T_max < 0.01, cut at fland), the Vavilov
// law for 0.01 <= kappa <= 10 (tabulated below 0.29, an Edgeworth series
// above) and a Gaussian above, and returned as a force -Delta / l (MeV/m)
// along the motion. Every branch draws with the mean 0 and the variance of
// the loss, xi T_max (1 - beta^2 / 2): the cut Landau law and the Edgeworth
// series are centred on the mean of what they draw and scaled to that
// variance, so that the spread behind a layer does not depend on how it is
// cut into kicks. The mean loss is StoppingPower's. A drawn loss that
// reaches the kinetic energy gives a NaN row: the particle is lost.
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
  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, double step, const ParticleSelector &selector);
#endif
};

#endif
