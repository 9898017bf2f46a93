/*
 * Turns a block of particles, in place, into momentum magnitude, total energy, unit direction and
 * path length in metres. The inputs share arrays with the results, so a block must be refilled
 * before it is converted again.
 */
#include "vireloc/matter/matter_kinematics.hh"

#include <cmath>

#include "vireloc/matter/vector_math.hh"

namespace matter_kinematics {

// The expressions of motion(), lane by lane.
VIRELOC_VECTOR_CLONES
void MotionBlock::s_based_motions(size_t n, double dS_mm)
{
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    const double xp = ux[i], yp = uy[i], Pc = P[i];
    const double norm = std::sqrt(xp * xp + yp * yp + 1e6);
    const double p = std::fabs(Pc);
    // The sign of P goes into the direction, since the slopes alone cannot tell backward motion
    // from forward.
    const double k = std::copysign(1.0, Pc) / norm;
    P[i] = p;
    E[i] = std::sqrt(mass[i] * mass[i] + p * p);
    ux[i] = k * xp;
    uy[i] = k * yp;
    uz[i] = k * 1000.0;
    // With zero slopes norm is 1000, so dS_mm = 5 gives 0.005 m.
    l[i] = dS_mm * norm / 1e6;
  }
}

VIRELOC_VECTOR_CLONES
void MotionBlock::time_based_motions(size_t n)
{
  VIRELOC_SIMD
  for (size_t i = 0; i < n; ++i) {
    const double Px = ux[i], Py = uy[i], Pz = uz[i];
    const double p = std::sqrt(Px * Px + Py * Py + Pz * Pz);
    const double e = std::sqrt(mass[i] * mass[i] + p * p);
    const double k = 1.0 / p;
    P[i] = p;
    E[i] = e;
    ux[i] = k * Px;
    uy[i] = k * Py;
    uz[i] = k * Pz;
    l[i] = p / e * dt[i] / 1000.0;
  }
}

}  // namespace matter_kinematics
