// The plain steps of "leapfrog" for a block of particles held as columns
// (one array per coordinate), so that the compiler turns the loops over the
// block into vector code. Each lane takes exactly the operations of the
// scalar kick and drift (kick_in_field, drift_t) in the same order; without
// fused multiply-adds every lane gives the bits of the scalar code. What
// the columns do not take -- an electric field, a magnetic turn beyond the
// series of boris_vectors, an energy outside the plain sum's range -- is
// marked `special` for the caller to take lane by lane with the scalar code.
#ifndef VIRELOC_SRC_VOLUME_PLAIN_BLOCK_HH
#define VIRELOC_SRC_VOLUME_PLAIN_BLOCK_HH

#include <cstddef>
#include <cstdint>

namespace volume_steps {

constexpr size_t plain_block_lanes = 64;

struct PlainBlock {
  static constexpr size_t N = plain_block_lanes;
  // The state: position (mm), momentum (MeV/c), proper time since the start
  // of the macro step, the energy, the lifetime left at its start.
  alignas(32) double x[N], y[N], z[N], px[N], py[N], pz[N], tau[N], E[N], life[N];
  // The field at the lanes' positions (V/m, T).
  alignas(32) double Ex[N], Ey[N], Ez[N], Bx[N], By[N], Bz[N];
  // The position at the start of the step.
  alignas(32) double fx[N], fy[N], fz[N];
  // Per lane: needs the scalar code for the last operation; has left the block.
  alignas(32) int64_t special[N], out[N];
};

// One test of the block's steps against a plane n.(r - o) = 0.
struct PlainPlaneTest {
  const double *n, *o;
  // An edge of a field: a lane leaves when its step crosses the plane. A
  // watched plane: a lane leaves when the side `far` of its new position
  // differs from side[k] (2: no longer watched, never leaves); `rule` is
  // 0 for z < 0, 1 for z > 0, 2 for z >= 0 on the far side.
  bool edge;
  int rule;
  const double *side;
};

struct PlainBlockKernels {
  // E = sqrt(m^2 + |P|^2) from the plain sum; special where it is outside
  // the range in which that sum is exact (energy_of's scaled norm).
  void (*energies)(PlainBlock &b, size_t n, double mass);
  // The magnetic kick of kick_in_field by k = Q w / 1e9 through B at the
  // lanes' momenta, E unchanged; out where the field is NaN, special (and
  // the momentum untouched) where it has an electric part (for a charge)
  // or the turn lies beyond the series.
  void (*magnetic_kicks)(PlainBlock &b, size_t n, double k, bool charged);
  // drift_t over d with the energy E, the start of the step kept in fx..fz;
  // out where the lifetime runs out.
  void (*drifts)(PlainBlock &b, size_t n, double d, double mass);
  // out where the step from fx..fz to x..z fails the test.
  void (*plane_test)(PlainBlock &b, size_t n, const PlainPlaneTest &t);
};

// The kernels for this processor (256-bit vectors where it has AVX2).
const PlainBlockKernels &plain_block_kernels();

}  // namespace volume_steps

#endif
