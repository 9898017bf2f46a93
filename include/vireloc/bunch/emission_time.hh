// The emission times t0 (mm/c) a time-based bunch can hold: finite, or -inf
// (a particle there before any time). NaN is no time, and +inf would be a
// particle never emitted that a run moves as if it left at 0: where a t0 is
// given (rows, files, a particle's attribute) those are refused.
#ifndef VIRELOC_BUNCH_EMISSION_TIME_HH
#define VIRELOC_BUNCH_EMISSION_TIME_HH

#ifndef SWIG
#include <cmath>
#include <limits>

inline bool emission_time_allowed(double t0)
{
  return std::isfinite(t0) || t0 == -std::numeric_limits<double>::infinity();
}
#endif

#endif
