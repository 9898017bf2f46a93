// The one macro-particle that stands for a time-based bunch in the searches
// of a Volume (autophase, frames and screens from tracking): the average of
// its good particles, carrying their whole charge (N = total charge / Q, 0
// when Q is 0), at the bunch's time.
#ifndef VIRELOC_VOLUME_TRACKED_AVERAGE_HH
#define VIRELOC_VOLUME_TRACKED_AVERAGE_HH

#ifndef SWIG
#include "vireloc/bunch/Bunch6dT.hh"

inline Bunch6dT tracked_average(const Bunch6dT &bunch)
{
  Bunch6dT out(0);
  ParticleT p = bunch.get_average_particle();
  p.N = p.Q != 0.0 ? bunch.get_total_charge() / p.Q : 0.0;
  out.particles.push_back(p);
  out.t = bunch.t;
  return out;
}
#endif

#endif
