/*
 * Implements rotations as quaternions. Nothing here normalises, so the axis and quaternion must
 * have unit length for the conjugate to be the inverse.
 */
#include "vireloc/runtime/Rotation.hh"

#include <cmath>

Rotation Rotation::about_axis(double theta, double ux, double uy, double uz)
{
  // Half angles, since rotate() multiplies by the quaternion on both sides: 90 degrees about z
  // gives w = z = 0.707.
  const double s = std::sin(theta / 2), c = std::cos(theta / 2);
  return Rotation(c, s * ux, s * uy, s * uz);
}

// Not commutative: p * q turns by q first.
Rotation operator*(const Rotation &p, const Rotation &q)
{
  return Rotation(p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
                  p.w * q.x + q.w * p.x + p.y * q.z - p.z * q.y,
                  p.w * q.y + q.w * p.y + p.z * q.x - p.x * q.z,
                  p.w * q.z + q.w * p.z + p.x * q.y - p.y * q.x);
}

StaticVector<3> Rotation::rotate(const StaticVector<3> &v) const
{
  const Rotation r = (*this) * Rotation(0, v[0], v[1], v[2]) * conjugate();
  return StaticVector<3>(r.x, r.y, r.z);
}

StaticVector<3> Rotation::inverse_rotate(const StaticVector<3> &v) const
{
  const Rotation r = conjugate() * Rotation(0, v[0], v[1], v[2]) * (*this);
  return StaticVector<3>(r.x, r.y, r.z);
}
