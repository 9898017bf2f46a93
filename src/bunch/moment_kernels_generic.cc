// The lane kernels of the s-based sums for the base instruction set.
#include "vireloc/bunch/ExtentWindows.hh"
#include "vireloc/bunch/SBasedMoments.hh"

namespace moment_kernels_generic {
#include "moment_kernels.inc"
}  // namespace moment_kernels_generic
