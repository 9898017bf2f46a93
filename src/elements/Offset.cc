/*
 * Carries beams between the lab frame and the frame of a displaced and rotated element.
 * set_offsets() and set_angles() build the state, a rotation and the origin in mm, which the two
 * frame changes then apply in opposite directions. For each particle the position, momentum
 * direction and tracked spin are transformed; one without a loss mark then drifts to the plane
 * S_plane, while a lost one stays where it was lost and has its S_lost converted.
 */
#include "vireloc/elements/Offset.hh"

#include <cmath>
#include <numbers>
#include <ostream>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// The unit vector of spherical angles (theta, phi), as double precision gives it.
Rotation about_spherical_axis(double angle, double theta, double phi)
{
  return Rotation::about_axis(angle, std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                              std::cos(theta));
}

constexpr double half_pi = std::numbers::pi / 2;

// Rotates the momentum direction of p by rot, keeping Pc, and its spin when tracked.
void rotate_momentum_and_spin(Particle &p, const Rotation &rot, bool inverse, StaticVector<3> &P)
{
  const StaticVector<3> P0 = p.get_Px_Py_Pz();
  P = inverse ? rot.inverse_rotate(P0) : rot.rotate(P0);
  p.xp = 1000.0 * P[0] / P[2];
  p.yp = 1000.0 * P[1] / P[2];
  if (!std::isnan(p.anomalous_magnetic_moment)) {
    const StaticVector<3> S0(p.Sx, p.Sy, p.Sz);
    const StaticVector<3> S = inverse ? rot.inverse_rotate(S0) : rot.rotate(S0);
    p.Sx = S[0];
    p.Sy = S[1];
    p.Sz = S[2];
  }
}

// Carries a good particle in a straight line by dz mm along z (P: its momentum).
void carry_to_plane(Particle &p, const StaticVector<3> &P, double dz)
{
  if (dz == 0.0)
    return;
  const double E = norm3(p.mass, p.Pc, 0.0);
  // Pz / E is the velocity along z over c, so dt is in mm/c. With dz = 10 mm and a slope of 2
  // mrad, x grows by 0.02 mm. A negative dz runs the particle backwards, lowering t and giving
  // lifetime back.
  const double dt = dz * E / P[2];
  p.x += (P[0] / E) * dt;
  p.y += (P[1] / E) * dt;
  p.t += dt;
  p.lifetime -= dt * p.mass / E;
}

}  // namespace

// The product of a roll about z, a yaw about y and a pitch about x; rotations do not commute, so
// the order of the factors is part of the angles' meaning.
Rotation Offset::rotation_from_angles(double roll, double pitch, double yaw)
{
  return about_spherical_axis(roll, 0.0, 0.0) * about_spherical_axis(yaw, half_pi, half_pi) *
         about_spherical_axis(pitch, half_pi, 0.0);
}

// Lm and pivot are in mm. An unknown reference leaves pivot unset, so callers must stop on false.
bool Offset::pivot_of(const std::string &reference, double Lm, double &pivot)
{
  if (reference == "entrance")
    pivot = 0.0;
  else if (reference == "center")
    pivot = Lm / 2;
  else if (reference == "exit")
    pivot = Lm;
  else {
    VRL::error() << "argument 'reference' must be either 'entrance', 'center', or 'exit'\n";
    return false;
  }
  return true;
}

bool Offset::set_offsets(double L, double dx, double dy, double dz, double roll, double pitch, double yaw,
                         const std::string &reference)
{
  if (!finite_inputs::accept(finite_inputs::all({L, dx, dy, dz, roll, pitch, yaw}), "set_offsets()"))
    return false;
  double P;
  if (!pivot_of(reference, 1000.0 * L, P))
    return false;
  rotation = rotation_from_angles(roll, pitch, yaw);
  // Turning about the pivot moves the entrance: for L = 1 m, reference "center" and a yaw of 0.01
  // rad, P is 500 mm and the origin shifts by about 5 mm in x and 500 - 500 cos(0.01) = 0.025 mm
  // in z. Without angles back[2] cancels P and only the offsets remain.
  const StaticVector<3> back = rotation.rotate(StaticVector<3>(0.0, 0.0, -P));
  origin = Vector3d(1000.0 * dx + back[0], 1000.0 * dy + back[1], (1000.0 * dz + P) + back[2]);
  return true;
}

bool Offset::set_angles(double L, double roll, double pitch, double yaw, const std::string &reference)
{
  double P;
  if (!pivot_of(reference, 1000.0 * L, P))
    return false;
  rotation = rotation_from_angles(roll, pitch, yaw);
  const StaticVector<3> back = rotation.rotate(StaticVector<3>(0.0, 0.0, -P));
  // The shift is added to the present origin, whereas set_offsets() replaces it.
  origin = Vector3d(origin.x + back[0], origin.y + back[1], origin.z + (P + back[2]));
  return true;
}

// Compared exactly, because change_frame() skips all coordinate changes on true and even a tiny
// tilt must not be dropped.
bool Offset::is_identity() const
{
  return origin.x == 0.0 && origin.y == 0.0 && origin.z == 0.0 && rotation.w == 1.0 && rotation.x == 0.0 &&
         rotation.y == 0.0 && rotation.z == 0.0;
}

void Offset::lab_to_element_frame(Beam &beam, double S_plane) const { change_frame(beam, S_plane, true); }

void Offset::element_to_lab_frame(Beam &beam, double S_plane) const { change_frame(beam, S_plane, false); }

void Offset::change_frame(Beam &beam, double S_plane, bool into_element) const
{
  // With bunch.S = 12 and S_plane = 0, an S_lost of 11.5 becomes -0.5 inside and 11.5 again
  // outside; a NaN mark stays NaN.
  if (is_identity()) {
    // Only the loss marks change: element-local inside, line positions outside.
    for (auto &bunch : beam)
      for (auto &p : bunch.particles)
        if (!p.is_valid())
          p.S_lost += into_element ? S_plane - bunch.S : bunch.S - S_plane;
    return;
  }
  const size_t T = VRL::effective_number_of_threads();
  for (auto &bunch : beam) {
    const double S = bunch.S;
    auto &particles = bunch.particles;
    parallel_for(T, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i)
        change_particle_frame(particles[i], S, S_plane, into_element);
    });
  }
}

void Offset::change_particle_frame(Particle &p, double S, double S_plane, bool into_element) const
{
  const double Z = 1000.0 * S_plane;
  // A particle without a loss mark (good, or out of lifetime) stands on the plane.
  const bool on_plane = std::isnan(p.S_lost);
  StaticVector<3> r;
  if (into_element) {
    const double z = on_plane ? Z : Z + 1000.0 * (p.S_lost - S);
    // Subtracting the origin and then rotating back exactly mirrors the other branch, which
    // rotates and then adds the origin.
    r = rotation.inverse_rotate(StaticVector<3>(p.x - origin.x, p.y - origin.y, z - origin.z));
  } else {
    const double z = on_plane ? Z : 1000.0 * p.S_lost;
    r = rotation.rotate(StaticVector<3>(p.x, p.y, z)) + StaticVector<3>(origin.x, origin.y, origin.z);
  }
  StaticVector<3> P;
  rotate_momentum_and_spin(p, rotation, into_element, P);
  p.x = r[0];
  p.y = r[1];
  // After the rotation the particle generally lies off the plane, at r[2], so it drifts the
  // remaining Z - r[2] along its rotated momentum P. The drift adds to x and y, which must
  // therefore be set first.
  if (on_plane)
    carry_to_plane(p, P, Z - r[2]);
  else
    p.S_lost = into_element ? r[2] / 1000.0 : S + (r[2] - Z) / 1000.0;
}
