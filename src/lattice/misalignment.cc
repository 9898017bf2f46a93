/*
 * Turns a type name into a test for elements of that family, and gives an offset random Gaussian
 * misalignments. The two parts share no state: a caller can pick elements with the test, check the
 * sigmas with accepted(), then scatter each offset.
 */
#include "vireloc/lattice/misalignment.hh"

#include <utility>

#include "vireloc/elements/Bpm.hh"
#include "vireloc/elements/Corrector.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Offset.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/elements/Sextupole.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/rf/RF_Field.hh"
#include "vireloc/runtime/finite_inputs.hh"
#include "vireloc/runtime/rng.hh"

// Element families that may not be built into the library: without their
// class no record can be of their type.
#if __has_include("vireloc/volume/Volume.hh")
#include "vireloc/volume/Volume.hh"
#define VIRELOC_TYPES_HAVE_VOLUME 1
#endif
#if __has_include("vireloc/matter/Absorber.hh")
#include "vireloc/matter/Absorber.hh"
#define VIRELOC_TYPES_HAVE_ABSORBER 1
#endif

namespace {

// The dynamic_cast also accepts classes derived from T, and gives false for a null element.
template <class T>
bool is_a(const Element *e)
{
  return dynamic_cast<const T *>(e) != nullptr;
}

// Stands in for a family whose header is absent: its name stays known but matches no element,
// whereas an unknown name gives nullptr.
bool is_none(const Element *) { return false; }

}  // namespace

// The result can be nullptr, so check it before calling it.
ElementTypeTest element_type_test(const std::string &type)
{
  static const std::pair<const char *, ElementTypeTest> tests[] = {
    {"bpm", is_a<Bpm>},
    {"sbend", is_a<SBend>},
    {"drift", is_a<Drift>},
#ifdef VIRELOC_TYPES_HAVE_VOLUME
    {"volume", is_a<Volume>},
#else
    {"volume", is_none},
#endif
    {"lattice", is_a<Lattice>},
#ifdef VIRELOC_TYPES_HAVE_ABSORBER
    {"absorber", is_a<Absorber>},
#else
    {"absorber", is_none},
#endif
    {"solenoid", is_a<Solenoid>},
    {"sextupole", is_a<Sextupole>},
    {"multipole", is_a<Multipole>},
    {"corrector", is_a<Corrector>},
    {"quadrupole", is_a<Quadrupole>},
    {"rf_element", is_a<RF_Field>},
  };
  // The lower-case family names, or the classes' own names ("SBend",
  // "RF_Field" for the RF elements).
  static const std::pair<const char *, const char *> class_names[] = {
    {"Bpm", "bpm"},           {"SBend", "sbend"},         {"Drift", "drift"},
    {"Volume", "volume"},     {"Lattice", "lattice"},     {"Absorber", "absorber"},
    {"Solenoid", "solenoid"}, {"Sextupole", "sextupole"}, {"Multipole", "multipole"},
    {"Corrector", "corrector"}, {"Quadrupole", "quadrupole"}, {"RF_Field", "rf_element"},
  };
  // Matching is exact and case-sensitive: "RF_Field" becomes "rf_element" and "sbend" passes
  // unchanged, but "SBEND" finds no test.
  std::string family = type;
  for (const auto &c : class_names)
    if (type == c.first)
      family = c.second;
  for (const auto &t : tests)
    if (family == t.first)
      return t.second;
  return nullptr;
}

bool MisalignmentSigmas::accepted(const char *where) const
{
  return finite_inputs::accept(finite_inputs::all({x, y, z, roll, pitch, yaw}), where);
}

// Does not check the sigmas itself; the result is that of set_offsets(), and by then the six
// random draws have been made.
bool scatter_offset(Offset &offset, double L, const MisalignmentSigmas &sigma, double cut,
                    const std::string &reference)
{
  // Sigmas to m and rad; drawn in this order.
  const double sigmas[6] = {sigma.x, sigma.y, sigma.z, sigma.roll, sigma.pitch, sigma.yaw};
  double d[6];
  // Dividing by 1000 turns a sigma of 0.1 mm into 0.0001 m. Reordering the draws would change the
  // offsets a given random sequence produces.
  for (int k = 0; k < 6; ++k)
    d[k] = VRL::rng_gaussian(sigmas[k] / 1000.0, cut);
  return offset.set_offsets(L, d[0], d[1], d[2], d[3], d[4], d[5], reference);
}
