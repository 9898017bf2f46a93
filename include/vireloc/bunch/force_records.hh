// Constant-force steps of s-based particle records over h metres, record i
// under the force F + i * stride (three components, MeV/m): kick_records
// changes the slopes and momenta only, force_records moves the positions,
// time and lifetime as well. Records that are not good stay as they are; a
// record that cannot make the step (it turns back, or its force is NaN) is
// lost at S. The results are the bits of Bunch6d::kick_particle and
// Bunch6d::apply_force_particle, record by record.
#ifndef VIRELOC_BUNCH_FORCE_RECORDS_HH
#define VIRELOC_BUNCH_FORCE_RECORDS_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/bunch/Particle.hh"

namespace bunch_detail {
void kick_records(Particle *particles, size_t n, const double *F, size_t stride, double h, double S);
void force_records(Particle *particles, size_t n, const double *F, size_t stride, double h, double S);
}  // namespace bunch_detail
#endif

#endif
