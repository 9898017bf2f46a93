// Incoherent synchrotron radiation as a collective effect: every charged
// particle that the field of the owning element bends loses energy through
// the radiation-reaction drag (MeV/m, anti-parallel to its velocity), and
// its spin, when it carries an anomalous magnetic moment, relaxes towards
// the Sokolov-Ternov equilibrium. The drag is Lienard's power,
// gamma^2 (F^2 - (F.beta)^2) for the force F. On the s-based road in an
// owner whose frame follows an arc (CurvedReference: a sector bend) the
// field is read at the particle's place on the arc and turned into the
// arc's frame, and the drag, the photons' path and the spin's time cover
// the particle's own path (1 + x h) dS, not the reference step dS.
//
// Classical mode: the drag itself, the mean loss. Stochastic mode: each
// particle (id >= 1) emits, at each kick, a Poisson number of photons of
// mean (5 / (2 sqrt 3)) alpha Q^2 gamma l / rho over the kick's path l, with
// energies drawn from the synchrotron spectrum in units of the local critical
// energy (3/2) hbar c gamma^3 / rho, rho being the radius the force F bends
// the particle on; the kick then takes away exactly the energy of the photons
// drawn. Where more than 64 photons are expected and no photon records are
// asked for, the loss is one normal draw with the same mean and variance.
// The energy spread so grows as Sands' d<sigma_E^2>/ds = (55 / (24 sqrt 3))
// r_e lambda_c (m c^2)^2 gamma^7 / rho^3 whatever the number of kicks, and
// the mean loss is the classical one. The kicks must follow the field: in a
// field that repeats along its owner's axis (an undulator) they need
// kicks_per_field_period of them per period for a loss and a spread within
// 1 %, and a run whose kicks are further apart is warned about once.
//
// emit_photons: the radiation comes back as photon records (mass 0, charge
// 0, the emitter's position, direction, weight and id) in the order of their
// emitters. In the stochastic mode they are the photons drawn, so that their
// spectrum is the synchrotron spectrum and their energies add up to the
// loss of the particles that draw (the reference particle, id 0, and
// negative ids keep the classical drag and leave no records); a call whose
// records would not fit in memory is refused with std::length_error. In the classical mode each radiating particle gives
// one record per kick, carrying the mean energy lost over the kick.
//
// The field is read through the owner's get_field at each particle, so the
// owner's field query must be safe for concurrent calls. A stochastic call
// draws one seed per thread from the global engine, so its results are fixed
// by the seed and the thread count.
#ifndef VIRELOC_MATTER_INCOHERENTSYNCHROTRONRADIATION_HH
#define VIRELOC_MATTER_INCOHERENTSYNCHROTRONRADIATION_HH

#include <memory>

#include "vireloc/elements/CollectiveEffect.hh"

#ifndef SWIG
#include <random>

#include "vireloc/runtime/WarningOnce.hh"

namespace matter_random {
class Twister;
}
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

  // Kicks per period that a periodic field needs for a loss and an energy
  // spread within 1 % of their closed forms, evenly spread at any phase.
  // Kicks on the step boundaries of an undulator's own 10 steps per period
  // are even at 10 per period and more (and at 5); 3, 4, 7 and 8 are not
  // (their loss is off by -22 to +18 %), and 2 double it.
  static constexpr int kicks_per_field_period = 10;

private:
  // Warns once per run when the kicks over path_mm are too far apart for
  // the owner's periodic field.
  void check_kicks_per_period(double path_mm) const;

  WarningOnce sparse_kicks;
#endif
};

#ifndef SWIG
// One photon energy in units of the critical energy, drawn from the photon
// number spectrum by rejection under a two-piece envelope.
double sample_photon_energy(std::mt19937 &engine);
// The same from the tasks' generator of the particle loops (the same stream).
double sample_photon_energy(matter_random::Twister &engine);
// The integral of K_5/3 from x to infinity (relative error below 1e-10);
// 0 outside (0, 800) and for NaN.
double synchrotron_spectrum(double x);
#endif

#endif
