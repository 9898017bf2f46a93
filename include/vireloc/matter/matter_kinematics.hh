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
#include "vireloc/elements/effect_kicks.hh"
#include "vireloc/matter/vector_math.hh"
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

// time-based: dt_mm of time (mm/c), or the particle's own time inside
// (effect_kicks::time_inside).
inline Motion motion(const ParticleT &p, double dt_mm)
{
  dt_mm = effect_kicks::time_inside(p, dt_mm);
  const double P = std::sqrt(p.Px * p.Px + p.Py * p.Py + p.Pz * p.Pz);
  const double E = std::sqrt(p.mass * p.mass + P * P);
  const double k = 1.0 / P;
  return {P, E, StaticVector<3>(k * p.Px, k * p.Py, k * p.Pz), P / E * dt_mm / 1000.0};
}

// Whether the closed form below holds: not (almost) exactly backwards.
inline bool closed_form_turn(double nz) { return nz > -1.0 + 1e-12; }

// (v0, v1, v2) rotated by the smallest rotation taking z onto the unit
// vector (nx, ny, nz), for closed_form_turn(nz), written to r.
inline void turn_from_z(double nx, double ny, double nz, double v0, double v1, double v2, double &r0, double &r1,
                        double &r2)
{
  const double k = 1.0 / (1.0 + nz);
  r0 = (1.0 - nx * nx * k) * v0 - nx * ny * k * v1 + nx * v2;
  r1 = -nx * ny * k * v0 + (1.0 - ny * ny * k) * v1 + ny * v2;
  r2 = -nx * v0 - ny * v1 + nz * v2;
}

// v rotated by the smallest rotation taking z onto the unit vector n (the
// rotation from (theta, phi) = (0, 0) to the direction of n), in closed form;
// exactly backwards (n = -z) it is the rotation about y by pi.
inline StaticVector<3> from_z_to(const StaticVector<3> &n, const StaticVector<3> &v)
{
  const double nx = n[0], ny = n[1], nz = n[2];
  if (!closed_form_turn(nz)) {
    const Rotation R = rotation_from_to(0.0, 0.0, std::acos(std::fmax(-1.0, std::fmin(1.0, nz))), std::atan2(ny, nx));
    return R.rotate(v);
  }
  StaticVector<3> r;
  turn_from_z(nx, ny, nz, v[0], v[1], v[2], r[0], r[1], r[2]);
  return r;
}

// The motions of up to `size` particles side by side, for loops over a
// block: gather() copies what motion() reads, and the motions are then
// computed in one vector loop, to the same bits as motion(). The lanes past
// the last particle, up to a whole number of vector lanes, repeat the first
// particle, so that loops over the block never see a lane without meaning.
struct MotionBlock {
  static constexpr size_t size = 64;
  double P[size], E[size], ux[size], uy[size], uz[size], l[size], mass[size], Q[size];
  double dt[size];  // time-based: each lane's own time (effect_kicks::time_inside), mm/c

  // Lanes 0 .. n - 1 (1 <= n <= size) from particles[index[k]], for a step
  // of dS_mm (s-based) or dt_mm (time-based); returns the padded count.
  template <class Particles>
  size_t gather(const Particles &particles, const size_t *index, size_t n, double step)
  {
    const size_t padded = vector_math::padded(n);
    for (size_t k = 0; k < padded; ++k) {
      const auto &p = particles[index[k < n ? k : 0]];
      mass[k] = p.mass;
      Q[k] = p.Q;
      if constexpr (requires { p.Pc; }) {
        ux[k] = p.xp;
        uy[k] = p.yp;
        P[k] = p.Pc;
      } else {
        ux[k] = p.Px;
        uy[k] = p.Py;
        uz[k] = p.Pz;
        dt[k] = effect_kicks::time_inside(p, step);
      }
    }
    if constexpr (requires { particles[0].Pc; })
      s_based_motions(padded, step);
    else
      time_based_motions(padded);
    return padded;
  }

private:
  // From (xp, yp, Pc) in (ux, uy, P), and from (Px, Py, Pz) in (ux, uy, uz).
  void s_based_motions(size_t n, double dS_mm);
  void time_based_motions(size_t n);
};

}  // namespace matter_kinematics

#endif
#endif
