// The free flight of s-based particle records over dS metres: x and y move
// by their slopes, t and the remaining lifetime by the flight time. Records
// that are lost or decayed stay as they are.
#ifndef VIRELOC_BUNCH_DRIFT_RECORDS_HH
#define VIRELOC_BUNCH_DRIFT_RECORDS_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/bunch/Particle.hh"

namespace bunch_detail {
void drift_records(Particle *particles, size_t n, double dS);
}  // namespace bunch_detail
#endif

#endif
