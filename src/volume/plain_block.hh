// The plain steps of "leapfrog" and "analytic" for a block of particles held as columns
// (one array per coordinate), so that the compiler turns the loops over the
// block into vector code. Each lane takes exactly the operations of the
// scalar kick and drift (kick_in_field, drift_t) in the same order; without
// fused multiply-adds every lane gives the bits of the scalar code
// (analytic: push_in_static_field_t with the kept turn of
// RepeatedMagneticTurn). What the columns do not take -- an electric field,
// a magnetic turn beyond the series of boris_vectors, an energy outside the
// plain sum's range, a new turn's sine and cosine -- is marked for the
// caller to take lane by lane with the scalar code.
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
  // "analytic": the step's kind (magnetic_turn, straight_line or special),
  // half the step's proper time (by ParticleT's energy), the push's energy, its
  // inverse, the precession vector, whether it misses the kept turn; the
  // kept turn (RepeatedMagneticTurn's key and what follows from it).
  alignas(32) int64_t kind[N], miss[N];
  alignas(32) double En[N], E0[N], inv0[N], Ox[N], Oy[N], Oz[N];
  alignas(32) double key0[N], key1[N], key2[N], key3[N], rate[N], inv_rate[N], ax[N], ay[N], az[N];
  alignas(32) double rw[N], rx[N], ry[N], rz[N];
  static constexpr int64_t magnetic_turn = 0, straight_line = 1, special_step = 2;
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

struct PlainCounts {
  size_t lines = 0, misses = 0, specials = 0;
};

struct PlainBlockKernels {
  // E = sqrt(m^2 + |P|^2) from the plain sum; special where it is outside
  // the range in which that sum is exact (energy_of's scaled norm).
  void (*energies)(PlainBlock &b, size_t n, double mass);
  // The magnetic kick of kick_in_field by k = Q w / 1e9 through B at the
  // lanes' momenta, E unchanged; out where the field is NaN, special (and
  // the momentum untouched) where it has an electric part (for a charge)
  // or the turn lies beyond the series. Returns the number of special lanes.
  size_t (*magnetic_kicks)(PlainBlock &b, size_t n, double k, bool charged);
  // drift_t over d with the energy E, the start of the step kept in fx..fz;
  // out where the lifetime runs out.
  void (*drifts)(PlainBlock &b, size_t n, double d, double mass);
  // out where the step from fx..fz to x..z fails the test.
  void (*plane_test)(PlainBlock &b, size_t n, const PlainPlaneTest &t);
  // "analytic" over h, the first half of the step's proper time taken from
  // life (by ParticleT's energy; out where it runs out; the half kept in
  // En), the kind of each lane's push (push_by: magnetic_push,
  // straight_line_t, or special for the scalar code, life then untouched)
  // and, for a magnetic push, its precession vector and whether it misses
  // the kept turn; qc is 0.299792458 Q. out where the field is NaN. With
  // `mortal` false (every lifetime infinite, so none changes) the proper
  // time is not formed. Counts the lanes of each kind and the misses.
  PlainCounts (*analytic_prepare)(PlainBlock &b, size_t n, double h, double mass, double qc, bool charged, bool mortal);
  // The pushes of the lanes of kind magnetic_turn (by the kept turn) and,
  // with `lines`, straight_line over h, the start kept in fx..fz, and the
  // second half of the proper time (out where it runs out).
  void (*analytic_push)(PlainBlock &b, size_t n, double h, bool mortal, bool lines);

  // The Volume's field of many points (Volume::get_fields):
  // the coordinates (lx, ly, lz) of the points (x, y, z) in the frame of a
  // placed element at origin o with the rotation rot (row-major), and
  // whether each lies within its length;
  void (*local_points)(size_t n, const double *x, const double *y, const double *z, const double *o, const double (*rot)[3],
                       double length, double *lx, double *ly, double *lz, int64_t *in);
  // the element's fields (El, Bl) at the points turned back by rot and added
  // to (E, B), unless NaN (lost set) or zero.
  void (*add_fields)(size_t n, const double (*rot)[3], const double *const El[3], const double *const Bl[3], double *const E[3],
                     double *const B[3], int64_t *lost);
};

// The kernels for this processor (256-bit vectors where it has AVX2), or
// with `widest` false the build for any processor.
const PlainBlockKernels &plain_block_kernels(bool widest = true);

}  // namespace volume_steps

#endif
