// A coordinate system given by an origin (mm) and an orientation in its
// parent system: a point p given in the frame lies at o + q p q* in the parent.
// Euler-angle constructors build qz(a) qy(b) qx(c) (radians): first c about x,
// then b about y, then a about z, all about the parent's fixed axes.
#ifndef VIRELOC_RUNTIME_FRAME_HH
#define VIRELOC_RUNTIME_FRAME_HH

#include "vireloc/runtime/Rotation.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/Vector3d.hh"

class Frame {
public:
  Vector3d origin;
  Rotation rotation;

  Frame() = default;
  Frame(Vector3d const &o) : origin(o) {}
  Frame(Rotation const &q) : rotation(q) {}
  Frame(Vector3d const &o, Rotation const &q) : origin(o), rotation(q) {}
  Frame(double x, double y, double z, Rotation const &q) : origin(x, y, z), rotation(q) {}
  Frame(Vector3d const &o, double a, double b, double c);
  Frame(double x, double y, double z, double a, double b, double c);

  Vector3d get_origin() const { return origin; }
  StaticVector<3> get_nx() const;
  StaticVector<3> get_ny() const;
  StaticVector<3> get_nz() const;

  // B given in the coordinates of this frame becomes B in this frame's parent.
  Frame &operator*=(Frame const &B);
  // This frame and B share a parent; the result is this frame seen from B.
  Frame &operator/=(Frame const &B);

#ifndef SWIG
  static Rotation euler(double a, double b, double c);
  // A point given in this frame, expressed in the parent, and the reverse.
  StaticVector<3> to_parent(const StaticVector<3> &p) const;
  StaticVector<3> from_parent(const StaticVector<3> &p) const;
#endif
};

#endif
