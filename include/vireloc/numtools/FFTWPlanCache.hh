// Process-wide cache of one-dimensional complex FFTW plans, one per length,
// direction and placement. FFTW's planner is not thread-safe, so every
// planning call of the library holds planner_mutex(); executing a plan on new
// arrays is safe from any thread. The cached plans run on one thread and
// expect arrays from fftw_malloc (fftwAllocator).
#ifndef VIRELOC_NUMTOOLS_FFTWPLANCACHE_HH
#define VIRELOC_NUMTOOLS_FFTWPLANCACHE_HH

#ifndef SWIG
#include <fftw3.h>

#include <cstddef>
#include <mutex>

class FFTWPlanCache {
public:
  // sign is FFTW_FORWARD or FFTW_BACKWARD; in_place selects the plan for
  // equal input and output arrays. Plans are made once and kept until exit.
  static fftw_plan c2c(size_t n, int sign, bool in_place);
  static std::mutex &planner_mutex();
};
#endif

#endif
