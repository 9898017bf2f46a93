/*
 * Refills a Mersenne Twister a whole block at a time: the state advances in place, is tempered
 * into output words, and pairs of words become uniform doubles.
 */
#include "vireloc/matter/matter_random.hh"

#include "vireloc/matter/vector_math.hh"

namespace matter_random {

namespace {

uint32_t twist(uint32_t upper, uint32_t lower, uint32_t far)
{
  const uint32_t y = (upper & 0x80000000u) | (lower & 0x7fffffffu);
  // The mask is all ones for odd y and zero for even, which avoids a branch.
  return far ^ (y >> 1) ^ ((0u - (y & 1u)) & 0x9908b0dfu);
}

uint32_t temper(uint32_t y)
{
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  return y ^ (y >> 18);
}

// double(o), exactly, through the signed conversion that vector units have.
double to_double(uint32_t o) { return double(int32_t(o ^ 0x80000000u)) + 2147483648.0; }

}  // namespace

VIRELOC_VECTOR_CLONES
void Twister::regenerate()
{
  for (uint32_t k = 0; k < n - m; ++k)
    mt_[k] = twist(mt_[k], mt_[k + 1], mt_[k + m]);
  // From here the far word wraps round to entries the first loop has already renewed, so the order
  // matters.
  for (uint32_t k = n - m; k < n - 1; ++k)
    mt_[k] = twist(mt_[k], mt_[k + 1], mt_[k + m - n]);
  mt_[n - 1] = twist(mt_[n - 1], mt_[0], mt_[m - 1]);
  for (uint32_t k = 0; k < n; ++k)
    out_[k] = temper(mt_[k]);
  // The second word is the high half: words 0 and 0x80000000 give 0.5.
  for (uint32_t k = 0; k < n / 2; ++k)
    uniform_[k] = (to_double(out_[2 * k]) + to_double(out_[2 * k + 1]) * 4294967296.0) * 0x1p-64;
  next_ = 0;
}

}  // namespace matter_random
