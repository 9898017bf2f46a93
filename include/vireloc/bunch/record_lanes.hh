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

namespace record_lanes {

constexpr size_t lanes = 8;
typedef double Lanes __attribute__((vector_size(lanes * sizeof(double))));
typedef uint64_t Bits __attribute__((vector_size(lanes * sizeof(uint64_t))));

inline Lanes splat(double v) { return Lanes{} + v; }

inline Lanes lane_abs(Lanes v)
{
  Bits b;
  __builtin_memcpy(&b, &v, sizeof b);
  b &= ~(uint64_t(1) << 63);
  __builtin_memcpy(&v, &b, sizeof v);
  return v;
}

inline Lanes lane_sqrt(Lanes v)
{
  Lanes r;
  for (size_t l = 0; l < lanes; ++l)
    r[l] = __builtin_sqrt(v[l]);
  return r;
}

}  // namespace record_lanes
#endif

#endif
