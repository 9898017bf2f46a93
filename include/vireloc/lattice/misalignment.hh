// What the misalignment of a Lattice and of a Volume share: the type texts
// by which they select records ("bpm", "sbend", "drift", "volume", "lattice", "absorber",
// "solenoid", "sextupole", "multipole", "corrector", "quadrupole",
// "rf_element"), compared with the whole text, case-sensitive. An element
// is of a type when it is of that class or derived from it.
#ifndef VIRELOC_LATTICE_MISALIGNMENT_HH
#define VIRELOC_LATTICE_MISALIGNMENT_HH

#ifndef SWIG
#include <string>

class Element;
class Offset;

using ElementTypeTest = bool (*)(const Element *);
// The test of one type text; null for a text that names no type.
ElementTypeTest element_type_test(const std::string &type);

// Standard deviations of a random misalignment: x, y, z in mm, roll, pitch,
// yaw in mrad.
struct MisalignmentSigmas {
  double x, y, z, roll, pitch, yaw;
  // Whether all six are finite; if not, the refusal is reported for where.
  bool accepted(const char *where) const;
};

// Replaces (does not add to) the offset of an element of length L (m) by
// Gaussian deviates of the given sigmas, drawn from VRL::rng in the order
// x, y, z, roll, pitch, yaw, each cut at `cut` sigmas (0: no cut), turned
// about the reference point ("entrance", "center", "exit"). A wrong
// reference is reported and leaves the offset as it was (false); the numbers
// are drawn all the same.
bool scatter_offset(Offset &offset, double L, const MisalignmentSigmas &sigma, double cut,
                    const std::string &reference);
#endif

#endif
