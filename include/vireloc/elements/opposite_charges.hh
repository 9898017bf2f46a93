// Helpers of the runs that tell of magnets given a P/q of the other sign
// than the particles (GivenRigidity::tell_opposite_charge).
#ifndef VIRELOC_ELEMENTS_OPPOSITE_CHARGES_HH
#define VIRELOC_ELEMENTS_OPPOSITE_CHARGES_HH

#ifndef SWIG
#include <cstddef>
#include <string>

#include "vireloc/elements/Element.hh"
#include "vireloc/elements/GivenRigidity.hh"
#include "vireloc/runtime/VRL.hh"

namespace opposite_charges {

// The charge signs of the particles of a beam (s-based or time-based).
template <class BeamLike>
GivenRigidity::Charges of(const BeamLike &beam)
{
  GivenRigidity::Charges charges;
  for (const auto &bunch : beam)
    for (const auto &p : bunch.particles) {
      charges.positive |= p.Q > 0.0;
      charges.negative |= p.Q < 0.0;
    }
  return charges;
}

// GivenRigidity::tell_opposite_charge for every record of a container (a
// Volume's placed elements), an unnamed one named by `prefix` and its
// place: "element i of the <container>".
template <class Records>
void tell(const Records &records, GivenRigidity::Charges charges, const std::string &prefix, const char *container)
{
  for (size_t i = 0; i < records.size(); ++i)
    GivenRigidity::tell_opposite_charge(*records[i].element, charges,
                                        prefix + "element " + std::to_string(i) + " of the " + container);
}

// GivenRigidity::tell_opposite_charge for a magnet tracked on its own,
// outside any Lattice or Volume run (whose elements they tell of
// themselves), an unnamed one named "tracked on its own". The filter of
// repeated lines forgets its last line first, so each track tells again.
// A Lattice or Volume is no magnet itself and is passed over.
template <class BeamLike>
void tell_alone(const Element &element, const BeamLike &beam)
{
  if (!dynamic_cast<const GivenRigidity *>(&element))
    return;
  VRL::error(0);
  GivenRigidity::tell_opposite_charge(element, of(beam), "tracked on its own");
}

}  // namespace opposite_charges
#endif

#endif
