// Eight doubles as one vector of the compiler's, for the kernels that read
// particle records a group at a time so that their square roots and
// divisions become vector instructions (their files are built without
// errno, which would otherwise keep every square root a checked library
// call). Each lane operation is the scalar one, so the results are the
// same bits as a one-at-a-time loop.
#ifndef VIRELOC_BUNCH_RECORD_LANES_HH
#define VIRELOC_BUNCH_RECORD_LANES_HH

#ifndef SWIG
#include <cstddef>
#include <cstdint>

#if defined(VIRELOC_WIDE_BUILDS)
// given by the build (empty: the base build only)
#elif defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
// A build for processors with 512-bit vectors is chosen at load time where
// they are there: the lane arithmetic is the same (no contractions), only
// eight lanes take one instruction instead of four.
#define VIRELOC_WIDE_BUILDS __attribute__((target_clones("arch=x86-64-v4", "default")))
#else
#define VIRELOC_WIDE_BUILDS
#endif

namespace record_lanes {

// The helpers are always inlined: a copy of their own, built for the base
// instruction set, would take the wide build's vectors by another calling
// convention.
#define VIRELOC_LANE_INLINE __attribute__((always_inline)) inline

constexpr size_t lanes = 8;
typedef double Lanes __attribute__((vector_size(lanes * sizeof(double))));
typedef uint64_t Bits __attribute__((vector_size(lanes * sizeof(uint64_t))));

VIRELOC_LANE_INLINE Lanes splat(double v) { return Lanes{} + v; }

VIRELOC_LANE_INLINE Lanes lane_abs(Lanes v)
{
  Bits b;
  __builtin_memcpy(&b, &v, sizeof b);
  b &= ~(uint64_t(1) << 63);
  __builtin_memcpy(&v, &b, sizeof v);
  return v;
}

VIRELOC_LANE_INLINE Lanes lane_sqrt(Lanes v)
{
  Lanes r;
  for (size_t l = 0; l < lanes; ++l)
    r[l] = __builtin_sqrt(v[l]);
  return r;
}

// norm3, lane by lane: the same comparisons, power-of-two scalings and sum.
VIRELOC_LANE_INLINE Lanes lane_norm3(Lanes a, Lanes b, Lanes c)
{
  const Lanes fa = lane_abs(a), fb = lane_abs(b), fc = lane_abs(c);
  const Lanes mab = fa > fb ? fa : fb;
  const Lanes m = mab > fc ? mab : fc;
  const auto big = m > splat(0x1p512), small = m < splat(0x1p-512);
  const Lanes s = big ? splat(0x1p-532) : small ? splat(0x1p532) : splat(1.0);
  const Lanes inv = big ? splat(0x1p532) : small ? splat(0x1p-532) : splat(1.0);
  a *= s;
  b *= s;
  c *= s;
  return lane_sqrt(a * a + b * b + c * c) * inv;
}

// Asks for both cache lines of each of the lanes records from p on (the
// records of a group a few groups ahead), to be written.
template <typename Record>
VIRELOC_LANE_INLINE void prefetch_group(const Record *p)
{
  for (size_t l = 0; l < lanes; ++l) {
    const char *next = reinterpret_cast<const char *>(p + l);
    __builtin_prefetch(next, 1);
    __builtin_prefetch(next + 64, 1);
  }
}

}  // namespace record_lanes
#endif

#endif
