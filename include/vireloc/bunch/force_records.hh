// Constant-force steps of s-based particle records over h metres, record i
// under the force F + i * stride (three components, MeV/m): kick_records
// changes the slopes and momenta only, force_records moves the positions,
// time and lifetime as well. Records that are not good stay as they are; a
// record that cannot make the step (it turns back, or its force is NaN) is
// lost at S. The results are the bits of Bunch6d::kick_particle and
// Bunch6d::apply_force_particle, record by record. Each returns whether
// every record of the stretch is good afterwards, so that a road which
// kicks need not read the records again to learn whether any was lost.
#ifndef VIRELOC_BUNCH_FORCE_RECORDS_HH
#define VIRELOC_BUNCH_FORCE_RECORDS_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/bunch/Particle.hh"

class Bunch6d;
class Bunch6d_info;
class MatrixNd;

namespace bunch_detail {
bool kick_records(Particle *particles, size_t n, const double *F, size_t stride, double h, double S);
bool force_records(Particle *particles, size_t n, const double *F, size_t stride, double h, double S);

// Bunch6d::kick over h metres with the loss mark S, on the pool: returns
// whether every particle of the bunch is good afterwards (false for a
// force matrix that does not fit, which is reported and changes nothing).
bool kick_bunch(Bunch6d &bunch, const MatrixNd &F, double h, double S);

// kick_bunch with the bunch's get_info() after the kick taken in the same
// pass (after it for a small bunch), bit for bit, into info. Returns
// whether info holds it: every particle stays good, and the bunch's
// reference particle is good. all_good: what kick_bunch returns.
bool kick_bunch_sampled(Bunch6d &bunch, const MatrixNd &F, double h, double S, Bunch6d_info &info, bool &all_good);
}  // namespace bunch_detail
#endif

#endif
