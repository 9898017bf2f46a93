// Incoherent synchrotron radiation as a collective effect: every charged
// particle that the field of the owning element bends loses energy through
// the radiation-reaction drag (MeV/m, anti-parallel to its velocity), and
// its spin, when it carries an anomalous magnetic moment, relaxes towards
// the Sokolov-Ternov equilibrium. The stochastic mode scales the drag of each
// particle (id >= 1) and call by one photon energy drawn from the
// synchrotron spectrum and normalised to mean 1; with emit_photons the
// radiated energy comes back as photon macro-particles (mass 0, charge 0),
// one per radiating particle, in the order of their emitters. Each photon
// carries the energy lost over its kick's interval, so photon energies scale
// with the interval rather than with the critical energy of the spectrum.
// The drag is Lienard's power, gamma^2 (F^2 - (F.beta)^2) for the force F.
//
// The field is read through the owner's get_field at each particle, so the
// owner's field query must be safe for concurrent calls. The effect keeps no
// state between calls; a stochastic call draws one seed per thread from the
// global engine, so its results are fixed by the seed and the thread count.
#ifndef VIRELOC_MATTER_INCOHERENTSYNCHROTRONRADIATION_HH
#define VIRELOC_MATTER_INCOHERENTSYNCHROTRONRADIATION_HH

#include <memory>

#include "vireloc/elements/CollectiveEffect.hh"

#ifndef SWIG
#include <random>
#endif

class IncoherentSynchrotronRadiation : public CollectiveEffect {
public:
  int stochastic = 0;
  bool emit_photons = false;

  IncoherentSynchrotronRadiation(bool stochastic_ = false, bool emit_photons_ = false)
      : stochastic(stochastic_ ? 1 : 0), emit_photons(emit_photons_)
  {
  }

#ifndef SWIG
  std::shared_ptr<CollectiveEffect> clone() const override
  {
    return std::make_shared<IncoherentSynchrotronRadiation>(*this);
  }
  bool polarizes_spins() const override { return true; }

  using CollectiveEffect::compute_force;
  // S_mm: where in the owning element the field is sampled (mm); dS_mm: the
  // length of the step the caller applies the force over (mm).
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector) override
  {
    return compute_force_(force, bunch, S_mm, dS_mm, selector);
  }
  // dt_mm: the time step (mm/c); the field is sampled at the bunch time.
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector) override
  {
    return compute_force_(force, bunch, 0.0, dt_mm, selector);
  }

  // The work of both forms: the time-based one ignores S_mm and takes the
  // time step as its second double.
  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, double S_mm, double step, const ParticleSelector &selector);
#endif
};

#ifndef SWIG
// One photon energy in units of the critical energy, drawn from the photon
// number spectrum by rejection under a two-piece envelope.
double sample_photon_energy(std::mt19937 &engine);
// The integral of K_5/3 from x to infinity (relative error below 1e-10);
// 0 outside (0, 800) and for NaN.
double synchrotron_spectrum(double x);
#endif

#endif
