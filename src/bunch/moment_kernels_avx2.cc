// The lane kernels of the s-based sums with 256-bit vectors, for the
// machines that have AVX2 but not the 512-bit set (the build gives this file
// the flags, without fused multiply-adds; the dispatch asks the processor
// at run time).
#include <cstddef>
#include <type_traits>

#include "vireloc/bunch/ExtentWindows.hh"
#include "vireloc/bunch/SBasedMoments.hh"

#if defined(__AVX2__) && !defined(__AVX512F__) && !defined(__FMA__)
#include <immintrin.h>

namespace moment_kernels_avx2 {
#include "moment_kernels.inc"
}  // namespace moment_kernels_avx2
#endif
