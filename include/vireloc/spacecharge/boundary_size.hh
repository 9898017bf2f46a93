// The size of a conducting boundary (pipe radius, half gap between plates)
// as the space-charge classes take it: given in metres, kept in mm. Sizes
// below a nanometre, where the kernels' images and series lose every digit,
// and non-finite ones are refused with an error line and an exception.
#ifndef VIRELOC_SPACECHARGE_BOUNDARY_SIZE_HH
#define VIRELOC_SPACECHARGE_BOUNDARY_SIZE_HH

#ifndef SWIG
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "vireloc/runtime/VRL.hh"

// what names the size in the error, e.g. "the pipe radius".
inline double boundary_mm(double metres, const char *what)
{
  const double mm = 1000.0 * metres;
  if (!(metres >= 1e-9) || !std::isfinite(mm)) {
    std::ostringstream text;
    text << what << " must be finite and at least 1e-9 m, not " << metres;
    VRL::error() << text.str() << "\n";
    throw std::invalid_argument(text.str());
  }
  return mm;
}
#endif

#endif
