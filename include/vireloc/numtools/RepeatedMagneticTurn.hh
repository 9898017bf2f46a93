// The exact push of push_in_static_field_t that keeps the turn of its last
// magnetic step: a particle pushed step after step through a uniform
// magnetic field turns by the same angle about the same axis each time (its
// energy, which a magnetic field keeps, rounds to the same value), so the
// sine and cosine of the angle are taken once. The same results as
// push_in_static_field_t, bit for bit. One object per particle and thread.
#ifndef VIRELOC_NUMTOOLS_REPEATEDMAGNETICTURN_HH
#define VIRELOC_NUMTOOLS_REPEATEDMAGNETICTURN_HH

#ifndef SWIG
#include <limits>

#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/runtime/StaticVector.hh"

class RepeatedMagneticTurn {
public:
  // push_in_static_field_t(p, E, B, dt), the turn of a magnetic step kept.
  void push(ParticleT &p, const StaticVector<3> &E, const StaticVector<3> &B, double dt);
  // The push with the turn kept in `kept`, or with none (null).
  static void push_by(ParticleT &p, const StaticVector<3> &E, const StaticVector<3> &B, double dt,
                      RepeatedMagneticTurn *kept);

  // Keeps the turn for the precession vector (ox, oy, oz) and the step dt.
  void keep(double ox, double oy, double oz, double dt);
  // The turn's key (the precession vector and the step) and what follows
  // from it alone: its rate w, 1/w, its axis and the rotation (w, x, y, z).
  double key[4] = {std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0, 0.0};
  double rate = 0.0, inv_rate = 0.0, axis[3] = {0.0, 0.0, 0.0}, turn[4] = {1.0, 0.0, 0.0, 0.0};
};
#endif

#endif
