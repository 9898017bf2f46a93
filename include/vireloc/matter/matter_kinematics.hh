// What the matter effects need of a particle's motion over one step, for
// both kinds of record: |P|, E, the direction of motion and the path length
// of the step; and the smallest rotation that takes the z axis onto the
// direction of motion.
#ifndef VIRELOC_MATTER_MATTER_KINEMATICS_HH
#define VIRELOC_MATTER_MATTER_KINEMATICS_HH

#ifndef SWIG
#include <cmath>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/runtime/StaticVector.hh"

namespace matter_kinematics {

struct Motion {
  double P, E;           // |P| (MeV/c), total energy (MeV)
  StaticVector<3> unit;  // direction of motion
  double path_m;         // length of the step along the motion, m
};

// s-based: dS_mm along z; |P| is |Pc| and E = sqrt(m^2 + P^2) (no overflow
// below 1e150 MeV/c, so the plain square root serves where hypot would cost
// several times more).
inline Motion motion(const Particle &p, double dS_mm)
{
  const double n = std::sqrt(p.xp * p.xp + p.yp * p.yp + 1e6);
  const double P = std::fabs(p.Pc);
  const double k = std::copysign(1.0, p.Pc) / n;
  return {P, std::sqrt(p.mass * p.mass + P * P), StaticVector<3>(k * p.xp, k * p.yp, k * 1000.0), dS_mm * n / 1e6};
}

// time-based: dt_mm of time (mm/c).
inline Motion motion(const ParticleT &p, double dt_mm)
{
  const double P = std::sqrt(p.Px * p.Px + p.Py * p.Py + p.Pz * p.Pz);
  const double E = std::sqrt(p.mass * p.mass + P * P);
  const double k = 1.0 / P;
  return {P, E, StaticVector<3>(k * p.Px, k * p.Py, k * p.Pz), P / E * dt_mm / 1000.0};
}

// v rotated by the smallest rotation taking z onto the unit vector n (the
// rotation from (theta, phi) = (0, 0) to the direction of n), in closed form;
// exactly backwards (n = -z) it is the rotation about y by pi.
inline StaticVector<3> from_z_to(const StaticVector<3> &n, const StaticVector<3> &v)
{
  const double nx = n[0], ny = n[1], nz = n[2];
  if (!(nz > -1.0 + 1e-12)) {
    const Rotation R = rotation_from_to(0.0, 0.0, std::acos(std::fmax(-1.0, std::fmin(1.0, nz))), std::atan2(ny, nx));
    return R.rotate(v);
  }
  const double k = 1.0 / (1.0 + nz);
  return StaticVector<3>((1.0 - nx * nx * k) * v[0] - nx * ny * k * v[1] + nx * v[2],
                         -nx * ny * k * v[0] + (1.0 - ny * ny * k) * v[1] + ny * v[2],
                         -nx * v[0] - ny * v[1] + nz * v[2]);
}

}  // namespace matter_kinematics

#endif
#endif
