// Three doubles x, y, z: the origin of a Frame (mm).
#ifndef VIRELOC_RUNTIME_VECTOR3D_HH
#define VIRELOC_RUNTIME_VECTOR3D_HH

#include "vireloc/runtime/StaticVector.hh"

class Vector3d {
public:
  double x = 0, y = 0, z = 0;
  Vector3d() = default;
  Vector3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
#ifndef SWIG
  Vector3d(const StaticVector<3> &v) : x(v[0]), y(v[1]), z(v[2]) {}
  operator StaticVector<3>() const { return StaticVector<3>(x, y, z); }
#endif
};

#endif
