// The column loops of the plain leapfrog steps for any processor, and the
// choice of the build for this one.
#include <cmath>
#include <limits>

#include "plain_block.hh"

namespace plain_block_generic {
#define PLAIN_BLOCK_KERNELS kernels
#include "plain_block_kernels.inc"
#undef PLAIN_BLOCK_KERNELS
}  // namespace plain_block_generic

#if defined(VIRELOC_PLAIN_BLOCK_AVX2)
namespace plain_block_avx2 {
extern const volume_steps::PlainBlockKernels kernels;
}
#endif

namespace volume_steps {

const PlainBlockKernels &plain_block_kernels(bool widest)
{
#if defined(VIRELOC_PLAIN_BLOCK_AVX2)
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  if (avx2 && widest)
    return plain_block_avx2::kernels;
#endif
  return plain_block_generic::kernels;
}

}  // namespace volume_steps
