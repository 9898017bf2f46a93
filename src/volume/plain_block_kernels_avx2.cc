// The column loops of the plain leapfrog steps with 256-bit vectors (the
// build gives this file AVX2 without fused multiply-adds; the choice is
// made at run time in plain_block_kernels_generic.cc).
#include <cmath>
#include <limits>

#include "plain_block.hh"

namespace plain_block_avx2 {
extern const volume_steps::PlainBlockKernels kernels;
#define PLAIN_BLOCK_KERNELS kernels
#include "plain_block_kernels.inc"
#undef PLAIN_BLOCK_KERNELS
}  // namespace plain_block_avx2
