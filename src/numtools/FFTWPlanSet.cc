/*
 * Makes FFTW plans for a chosen thread count and owns them until the set is destroyed; a null plan
 * is not stored but marks the set as failed.
 */
#include "vireloc/numtools/FFTWPlanSet.hh"

#include <climits>
#include <mutex>

#include "vireloc/numtools/FFTWPlanCache.hh"
#include "vireloc/runtime/init_vireloc.hh"

FFTWPlanSet::FFTWPlanSet(size_t threads_) : threads(threads_ < 1 ? 1 : threads_ > size_t(INT_MAX) ? size_t(INT_MAX) : threads_)
{
  init_fftw_threads();
}

FFTWPlanSet::~FFTWPlanSet()
{
  // In FFTW only execution is thread-safe, so destroying plans needs the planner lock too.
  std::lock_guard<std::mutex> lock(FFTWPlanCache::planner_mutex());
  for (fftw_plan p : plans)
    fftw_destroy_plan(p);
}

fftw_plan FFTWPlanSet::add(const std::function<fftw_plan()> &make)
{
  fftw_plan p;
  {
    // The mutex is not recursive, so make() must not call FFTWPlanCache::c2c(), which locks it
    // again.
    std::lock_guard<std::mutex> lock(FFTWPlanCache::planner_mutex());
    fftw_plan_with_nthreads(int(threads));
    p = make();
    // The cached one-dimensional plans are made single-threaded.
    fftw_plan_with_nthreads(1);
  }
  if (p)
    plans.push_back(p);
  else
    failed = true;
  return p;
}
