/*
 * Describes a frame by its origin and rotation within a parent frame, composes frames and converts
 * points both ways.
 */
#include "vireloc/runtime/Frame.hh"

// The rightmost factor acts first: c about x, then b about y, then a about z.
Rotation Frame::euler(double a, double b, double c) { return Rotation::qz(a) * Rotation::qy(b) * Rotation::qx(c); }

Frame::Frame(Vector3d const &o, double a, double b, double c) : origin(o), rotation(euler(a, b, c)) {}

Frame::Frame(double x, double y, double z, double a, double b, double c) : origin(x, y, z), rotation(euler(a, b, c)) {}

StaticVector<3> Frame::get_nx() const { return rotation.rotate(StaticVector<3>(1.0, 0.0, 0.0)); }
StaticVector<3> Frame::get_ny() const { return rotation.rotate(StaticVector<3>(0.0, 1.0, 0.0)); }
StaticVector<3> Frame::get_nz() const { return rotation.rotate(StaticVector<3>(0.0, 0.0, 1.0)); }

Frame &Frame::operator*=(Frame const &B)
{
  // The origin comes first because it needs the rotation from before the product.
  origin = StaticVector<3>(origin) + rotation.rotate(B.origin);
  rotation = rotation * B.rotation;
  return *this;
}

// Multiplies by the inverse of B from the left, so B *= result gives back the old frame.
Frame &Frame::operator/=(Frame const &B)
{
  origin = B.rotation.inverse_rotate(StaticVector<3>(origin) - StaticVector<3>(B.origin));
  rotation = B.rotation.conjugate() * rotation;
  return *this;
}

StaticVector<3> Frame::to_parent(const StaticVector<3> &p) const { return StaticVector<3>(origin) + rotation.rotate(p); }

StaticVector<3> Frame::from_parent(const StaticVector<3> &p) const { return rotation.inverse_rotate(p - StaticVector<3>(origin)); }
