// Unit quaternion q = (w, x, y, z), scalar part first. Rotating a vector v
// gives the vector part of q (0, v) q*. No operation renormalises.
#ifndef VIRELOC_RUNTIME_ROTATION_HH
#define VIRELOC_RUNTIME_ROTATION_HH

#include "vireloc/runtime/StaticVector.hh"

class Rotation {
public:
  double w = 1, x = 0, y = 0, z = 0;

  Rotation() = default;
  Rotation(double w_, double x_, double y_, double z_) : w(w_), x(x_), y(y_), z(z_) {}

#ifndef SWIG
  // Rotation by theta (radians, right-handed) about the unit axis (ux, uy, uz).
  static Rotation about_axis(double theta, double ux, double uy, double uz);
  static Rotation qx(double theta) { return about_axis(theta, 1, 0, 0); }
  static Rotation qy(double theta) { return about_axis(theta, 0, 1, 0); }
  static Rotation qz(double theta) { return about_axis(theta, 0, 0, 1); }

  Rotation conjugate() const { return Rotation(w, -x, -y, -z); }
  friend Rotation operator*(const Rotation &p, const Rotation &q);

  StaticVector<3> rotate(const StaticVector<3> &v) const;
  StaticVector<3> inverse_rotate(const StaticVector<3> &v) const;
#endif
};

#endif
