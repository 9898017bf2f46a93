// The rigid placement of an element in its container's frame: a point r of
// the element frame lies at origin + R(q) r in the container's frame (origin
// in mm, q a unit quaternion). Built from offsets (m) and angles (rad) about
// the element's entrance, centre or exit; the identity offset leaves the
// coordinates of a beam untouched and only makes its loss marks element-local.
//
// Rotation from the angles: q = q(roll) q(yaw) q(pitch), roll about z, yaw
// about y, pitch about x, each axis the unit vector of its spherical angles
// evaluated in double precision.
#ifndef VIRELOC_ELEMENTS_OFFSET_HH
#define VIRELOC_ELEMENTS_OFFSET_HH

#include <string>

#include "vireloc/runtime/Frame.hh"

class Beam;
class Particle;

class Offset : public Frame {
public:
  Offset() = default;
  Offset(const Frame &f) : Frame(f) {}

  // L, dx, dy, dz in m; angles in rad; reference "entrance", "center" or
  // "exit". An unknown reference is reported and changes nothing (false).
  bool set_offsets(double L, double dx, double dy, double dz, double roll, double pitch, double yaw,
                   const std::string &reference);
  // Replaces the rotation and shifts the origin so that the pivot stays put.
  bool set_angles(double L, double roll, double pitch, double yaw, const std::string &reference);

  // Origin (0, 0, 0) and q = (1, 0, 0, 0), both exactly.
  bool is_identity() const;

  // S_plane (m, from the element's nominal entrance) is the plane on which
  // the good particles stand. Loss marks become element-local on the way in
  // and line positions on the way out.
  void lab_to_element_frame(Beam &beam, double S_plane) const;
  void element_to_lab_frame(Beam &beam, double S_plane) const;

#ifndef SWIG
  // The frame change of one particle of a bunch at S (m) that
  // lab_to_element_frame (into_element) or element_to_lab_frame makes, for
  // an offset that is not the identity.
  void change_particle_frame(Particle &p, double S, double S_plane, bool into_element) const;
  static Rotation rotation_from_angles(double roll, double pitch, double yaw);
  // Pivot (mm) of a reference text for an element of Lm mm; false if unknown.
  static bool pivot_of(const std::string &reference, double Lm, double &pivot);

private:
  void change_frame(Beam &beam, double S_plane, bool into_element) const;
#endif
};

#endif
