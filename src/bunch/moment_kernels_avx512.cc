// The lane kernels of the s-based sums with 512-bit vectors, for the
// machines that have them (the build gives this file the flags; the
// dispatch asks the processor at run time).
#include <cstddef>

#include "vireloc/bunch/ExtentWindows.hh"
#include "vireloc/bunch/SBasedMoments.hh"

#if defined(__AVX512F__)
#include <immintrin.h>

namespace moment_kernels_avx512 {
#include "moment_kernels.inc"
}  // namespace moment_kernels_avx512
#endif
