#include "vireloc/numtools/FFTWPlanCache.hh"

#include <climits>
#include <map>
#include <new>
#include <stdexcept>
#include <tuple>

#include "vireloc/runtime/init_vireloc.hh"

namespace {

using Key = std::tuple<size_t, int, bool>;

// Never destroyed: plans may still be executed by objects that outlive the
// static destructors.
std::map<Key, fftw_plan> &plans()
{
  static auto *m = new std::map<Key, fftw_plan>;
  return *m;
}

}  // namespace

std::mutex &FFTWPlanCache::planner_mutex()
{
  static std::mutex m;
  return m;
}

fftw_plan FFTWPlanCache::c2c(size_t n, int sign, bool in_place)
{
  if (n > size_t(INT_MAX))
    throw std::length_error("FFT length too large");
  init_fftw_threads();
  std::lock_guard<std::mutex> lock(planner_mutex());
  const Key key(n, sign, in_place);
  auto &cache = plans();
  if (auto it = cache.find(key); it != cache.end())
    return it->second;
  // FFTW_ESTIMATE does not touch the arrays; they only fix the alignment and
  // the placement that every later execution must share.
  fftw_complex *in = fftw_alloc_complex(n);
  fftw_complex *out = in_place ? in : fftw_alloc_complex(n);
  if (!in || !out) {
    fftw_free(in);
    if (!in_place)
      fftw_free(out);
    throw std::bad_alloc();
  }
  fftw_plan_with_nthreads(1);
  fftw_plan p = fftw_plan_dft_1d(int(n), in, out, sign, FFTW_ESTIMATE);
  if (!in_place)
    fftw_free(out);
  fftw_free(in);
  if (!p)
    throw std::bad_alloc();
  cache.emplace(key, p);
  return p;
}
