// The parameter of the equations of motion of a time-based run: what one
// worker needs to know of the particle it moves and of the Volume.
#ifndef VIRELOC_SRC_VOLUME_ODECONTEXT_HH
#define VIRELOC_SRC_VOLUME_ODECONTEXT_HH

#include <limits>
#include <vector>

#include "PlaneZ.hh"
#include "vireloc/elements/Aperture.hh"
#include "vireloc/volume/Volume.hh"

namespace volume_steps {

// The parameter of the ODE system of one worker.
struct OdeContext {
  double mass = 0.0, Q = 0.0, a = std::numeric_limits<double>::quiet_NaN();
  Frame s0, s1;
  const Volume *volume = nullptr;
  const Aperture *aperture = nullptr;
  // The run's field is the same everywhere: only drifts with open apertures
  // are placed, and the Volume's static fields E0, B0 fill the space.
  bool uniform = false;
  StaticVector<3> E0 = StaticVector<3>(0.0, 0.0, 0.0), B0 = StaticVector<3>(0.0, 0.0, 0.0);
  // The planes on which the fields of placed elements end (null: none).
  const std::vector<PlaneZ> *edges = nullptr;
  // The integrator carries the spin unchanged (its derivative 0) and the
  // spin turns by whole steps outside it (turn_spin_over_step): an adaptive
  // code controls its error with the momentum's tolerance, far too loose
  // for a unit vector that turns faster than the momentum.
  bool spin_by_steps = false;

  void load(const ParticleT &p)
  {
    mass = p.mass;
    Q = p.Q;
    a = p.anomalous_magnetic_moment;
  }
};

}  // namespace volume_steps

#endif
