// The laboratory velocity of a particle record as the space-charge engines
// read it, and the check that refuses records a NaN row would misreport as
// lost.
#ifndef VIRELOC_SPACECHARGE_PARTICLE_MOTION_HH
#define VIRELOC_SPACECHARGE_PARTICLE_MOTION_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/StaticVector.hh"

namespace particle_motion {

// Velocity (units of c) and its longitudinal component; finite when the
// coordinates, the momentum, the Lorentz factor, the charge Q and the count N
// all are.
struct Kinematics {
  StaticVector<3> v;
  double bz;
  bool finite;
};

inline bool all_finite(double a, double b, double c, double d, double e, double f)
{
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) && std::isfinite(f);
}

// Speed |Pc| / E along the slopes (xp, yp, 1000).
inline Kinematics kinematics(const Particle &p)
{
  const double E = norm3(p.mass, p.Pc, 0.0);  // hypot, without its cost
  const double k = (std::fabs(p.Pc) / E) / norm3(p.xp, p.yp, 1000.0);
  Kinematics r{StaticVector<3>(k * p.xp, k * p.yp, k * 1000.0), k * 1000.0, false};
  r.finite = all_finite(p.x, p.y, p.xp, p.yp, p.t, p.Pc) && std::isfinite(E / p.mass) && std::isfinite(p.Q) && std::isfinite(p.N);
  return r;
}

inline Kinematics kinematics(const ParticleT &p)
{
  const double E = norm4_scaled(p.mass, p.Px, p.Py, p.Pz);
  Kinematics r{StaticVector<3>(p.Px / E, p.Py / E, p.Pz / E), p.Pz / E, false};
  r.finite = all_finite(p.X, p.Y, p.Z, p.Px, p.Py, p.Pz) && std::isfinite(E / p.mass) && std::isfinite(p.Q) && std::isfinite(p.N);
  return r;
}

[[noreturn]] inline void refuse_non_finite(size_t index)
{
  throw std::runtime_error("space charge: particle " + std::to_string(index) +
                           " has a non-finite position, momentum, Lorentz factor, charge or count; no force was computed");
}

}  // namespace particle_motion
#endif

#endif
