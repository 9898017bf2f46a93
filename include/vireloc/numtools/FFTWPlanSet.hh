// The FFTW plans of one computation (a field map decomposed or smoothed):
// made in estimate mode, so planning never touches the arrays, with the
// thread count given at construction, under the library's planner lock, and
// destroyed together when the set goes out of scope. No plan outlives the
// call that made it.
#ifndef VIRELOC_NUMTOOLS_FFTWPLANSET_HH
#define VIRELOC_NUMTOOLS_FFTWPLANSET_HH

#ifndef SWIG
#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <functional>
#include <vector>

#include "vireloc/numtools/fftwAllocator.hh"

// Zero-initialised arrays aligned for FFTW's vector code.
using FFTWRealArray = std::vector<double, fftwAllocator<double>>;
using FFTWComplexArray = std::vector<std::complex<double>, fftwAllocator<std::complex<double>>>;

inline fftw_complex *fftw_cast(std::complex<double> *p) { return reinterpret_cast<fftw_complex *>(p); }

class FFTWPlanSet {
public:
  explicit FFTWPlanSet(size_t threads);
  ~FFTWPlanSet();
  FFTWPlanSet(const FFTWPlanSet &) = delete;
  FFTWPlanSet &operator=(const FFTWPlanSet &) = delete;

  // Calls make (one fftw_plan_* call with FFTW_ESTIMATE) with the set's
  // thread count under the planner lock; the plan, null when FFTW could not
  // make it, belongs to the set from then on.
  fftw_plan add(const std::function<fftw_plan()> &make);
  // True when every plan asked for so far was made.
  bool complete() const { return !failed; }

private:
  size_t threads;
  std::vector<fftw_plan> plans;
  bool failed = false;
};
#endif

#endif
