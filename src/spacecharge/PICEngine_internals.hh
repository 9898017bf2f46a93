// What the files of the particle-in-cell engine share: the engine's
// storage (meshes, spectra, plans), its stopwatch, and the few constants and
// column helpers that the mesh kernels and the thin-layer road both use.
#ifndef VIRELOC_SRC_SPACECHARGE_PICENGINE_INTERNALS_HH
#define VIRELOC_SRC_SPACECHARGE_PICENGINE_INTERNALS_HH

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "vireloc/bunch/bunch_means.hh"
#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/spacecharge/BatchedLines.hh"
#include "vireloc/runtime/electromagnetic_constants.hh"
#include "vireloc/spacecharge/PICEngine.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"

namespace pic_engine {

using Potentials = StaticVector<4>;

// Coulomb force in MeV/m between two elementary charges 1 mm apart, times 4 pi.
constexpr double field_to_force = 4.0 * std::numbers::pi * VRL::coulomb_constant;

constexpr double lost_row = std::numeric_limits<double>::quiet_NaN();

// The box's minimum extent (mm) on every axis.
constexpr double min_box_extent = 0.001;

inline bool in_slice(double bz, double lo, double hi, bool last) { return lo <= bz && (last ? bz <= hi : bz < hi); }

// The indices [b, e) in ascending order, or, given the ascending list of the
// only indices that matter (the loop doing nothing for the others), the
// listed ones in [b, e): for (c = r.b; c < r.e; ++c) visits index r[c], the
// same work in the same order either way.
struct IndexRange {
  const size_t *list;
  size_t b, e;
  size_t operator[](size_t c) const { return list ? list[c] : c; }
};

inline IndexRange index_range(const std::vector<size_t> *only, size_t b, size_t e)
{
  if (!only)
    return {nullptr, b, e};
  const size_t *first = only->data(), *last = first + only->size();
  const size_t *lo = std::lower_bound(first, last, b);
  return {first, size_t(lo - first), size_t(std::lower_bound(lo, last, e) - first)};
}

// Bilinear weights (the deposit's own) of the column nodes around (u0, u1)
// of an nx x ny plane of columns nz apart, and those columns' offsets.
inline void column_weights(size_t nx, size_t ny, size_t nz, double u0, double u1, double w[4], size_t at[4])
{
  const size_t i = std::min(size_t(u0), nx - 2), j = std::min(size_t(u1), ny - 2);
  const double tx = u0 - double(i), ty = u1 - double(j);
  w[0] = (1.0 - tx) * (1.0 - ty);
  w[1] = (1.0 - tx) * ty;
  w[2] = tx * (1.0 - ty);
  w[3] = tx * ty;
  at[0] = nz * (j + ny * i);
  at[1] = nz * (j + 1 + ny * i);
  at[2] = nz * (j + ny * (i + 1));
  at[3] = nz * (j + 1 + ny * (i + 1));
}

// The deposit summed along z and interpolated bilinearly (the deposit's own
// weights) at (u0, u1): charge and current per node column.
inline Potentials column_density(const Potentials *rho, size_t nx, size_t ny, size_t nz, double u0, double u1)
{
  double w[4];
  size_t at[4];
  column_weights(nx, ny, nz, u0, u1, w, at);
  Potentials sum;
  for (int c = 0; c < 4; ++c)
    for (size_t k = 0; k < nz; ++k)
      sum += w[c] * rho[at[c] + k];
  return sum;
}

// Scratch of column_dispersion, kept between solves: the transforms of the
// columns along y, the unit roots of both axes and the power spectrum.
struct ColumnSpectrum {
  std::vector<double> re, im, roots_x, roots_y, power;
};

// How far the columns' fluctuations scatter as independent draws would,
// from their power spectrum (charge in component 0 of cols, an nx x ny
// plane) against the spectrum that n independently placed particles of the
// same weights make: overlap[da + 1][db + 1] is the sum over the particles
// of q^2 w_c w_d over the node pairs c - d = (da, db), q2 and q4 the sums
// of q^2 and q^4 (1 / q4 * q2^2 particles in effect). Per band of
// wavenumbers, from the finest down, the ratio of the two, never above its
// value in any finer band: a sample never scatters more at large scales,
// relative to independent draws, than at small ones, and what looks so is
// the bunch's own shape. The bands weighted by the independent spectrum: 1
// for independent draws, towards 0 for an even (quasi-random) sample, at any
// number of particles per column.
double spectral_dispersion(const std::vector<Potentials> &cols, size_t nx, size_t ny, const double overlap[3][3], double q2, double q4,
                           ColumnSpectrum &scratch);

// The columns' dispersion (as spectral_dispersion) of the n particles
// (or the listed ones alone, index_range) for which deposited(i, u) is true,
// at the fractional node u. Over fixed
// stretches: the same value at every thread count.
template <typename Deposited>
double column_dispersion(const std::vector<Potentials> &cols, size_t nx, size_t ny, size_t n, const std::vector<size_t> *only, const double *Qn,
                         Deposited deposited, ColumnSpectrum &scratch)
{
  if (nx < 3 || ny < 3)
    return 1.0;
  struct Overlap {
    double s[3][3] = {}, q2 = 0.0, q4 = 0.0;
    void add(const Overlap &o)
    {
      q2 += o.q2;
      q4 += o.q4;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          s[a][b] += o.s[a][b];
    }
  };
  const Overlap R = fixed_stretches::reduce<Overlap>(n, [&](Overlap &acc, size_t b, size_t e) {
    const IndexRange r = index_range(only, b, e);
    for (size_t c = r.b; c < r.e; ++c) {
      const size_t p = r[c];
      double u[3];
      if (!deposited(p, u))
        continue;
      const size_t i0 = std::min(size_t(u[0]), nx - 2), j0 = std::min(size_t(u[1]), ny - 2);
      const double tx = u[0] - double(i0), ty = u[1] - double(j0);
      const double wx[2] = {1.0 - tx, tx}, wy[2] = {1.0 - ty, ty};
      const double q2 = Qn[p] * Qn[p];
      acc.q2 += q2;
      acc.q4 += q2 * q2;
      for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 2; ++c)
          for (int bb = 0; bb < 2; ++bb)
            for (int d = 0; d < 2; ++d)
              acc.s[1 + a - c][1 + bb - d] += q2 * wx[a] * wx[c] * wy[bb] * wy[d];
    }
  });
  return spectral_dispersion(cols, nx, ny, R.s, R.q2, R.q4, scratch);
}

// The number of deposit meshes (or column sums) for a deposit of the given
// number of particles: fixed by the particle count, never by the thread
// count, so every node sums its contributions in the same order; bounded in
// memory for large meshes (nodes of the given size in bytes).
size_t deposit_mesh_count(size_t particles, size_t nodes, size_t node_bytes);
constexpr size_t max_deposit_meshes = 8;

}  // namespace pic_engine

// Seconds since the last call, for the phase times.
class PICEngine::Stopwatch {
public:
  double lap()
  {
    const auto now = std::chrono::steady_clock::now();
    const double s = std::chrono::duration<double>(now - last).count();
    last = now;
    return s;
  }

private:
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
};

struct PICEngine::Storage {
  size_t Nx, Ny, Nz;
  // The Green's function (and the smoothing kernel while it is made) on
  // the octant of the doubled mesh, and the spectra of both: even on the
  // doubled mesh, so real and even too, the octant holding all of them
  // (in the layout of green, rows padded).
  GreenMesh green;
  FFTWRealArray green_spec, smooth_spec;
  // The four potentials' half spectra, only the planes x = 0..N and, last,
  // x = 2N - 1: the charge's planes on the way in, and on the way back the
  // potential is wanted one node beyond the charge's octant on each side,
  // at node N and at node 2N - 1 (node -1), where the doubled mesh holds the
  // open-boundary solution as well.
  std::vector<FFTWComplexArray> spectra;
  TMesh3d_CINT<pic_engine::Potentials> potential;
  // The deposit's meshes; all but the first are zero between deposits.
  std::vector<TMesh3d<pic_engine::Potentials>> partial;
  // The bands of node planes along x in which the deposit's tasks share a
  // mesh: a count of deposits per plane, and each band's first plane.
  std::vector<size_t> plane_counts, band_planes;
  // The z planes each band's task reached (two a task).
  std::vector<size_t> task_planes;
  // Single-threaded plans: the transforms run in batches on the library's
  // threads (BatchedLines), the same bits at every thread count.
  FFTWPlanSet plans{1};
  // An octant of a mesh that is even on the doubled mesh (the Green's
  // function, the smoothing kernel) into the octant of its spectrum: the
  // even transforms of N + 1 points along z and y plane by plane, then
  // along x line by line of y.
  BatchedLines even_z, even_y, even_x;
  // Each task's own arrays: the real lines of its planes (the charge's on
  // the way in, the potential's on the way back), a block of columns for
  // the transforms along x, into which the charge's rows are copied, the
  // padding's rows being zero there, and out of which only the rows that
  // the way back needs are copied, and the planes of the way back after
  // their transform along y (the spectra are only read there).
  struct Scratch {
    FFTWRealArray lines;
    FFTWComplexArray block, planes;
  };
  std::vector<Scratch> scratch;
  // Along z and y, only the charge's lines on the way in (the others are
  // the zero padding's).
  BatchedLines octant_z, octant_y;
  size_t block_columns = 0, block_count = 0, block_row = 0;
  BatchedLines block_forward, block_backward, short_forward, short_backward;
  // Along y and z on the way back, the lines y = 0..N and y = 2N - 1.
  BatchedLines back_y, back_z, back_z_row;
  // The spectrum in green_spec (smoothing included) belongs to these cell
  // sizes and period, unless the kernel or the smoothing changed since.
  bool green_valid = false;
  double green_key[4] = {0, 0, 0, 0};
  // Of that Green's function, the nodes (0..2, 0..2, 0..1) near a charge
  // (read by image_distance_field), [k][i][j].
  double green_near[2][3][3] = {};
  // With a layer next to the cathode, the bulk's box and the layer's take
  // turns: the spectrum of the one before is kept as the spare (made at the
  // first layer), so that a bunch asked again needs neither.
  bool keep_spare_green = false, spare_valid = false;
  FFTWRealArray spare_spec;
  double spare_key[4] = {0, 0, 0, 0}, spare_near[2][3][3] = {};
  // Whether the spectrum of the cell sizes and period key is at hand (the
  // spare, when kept, becoming the current one and the current one the
  // spare); false: compute it into green_spec.
  bool green_at_hand(const double key[4]);
  void forget_green() { green_valid = spare_valid = false; }
  // Per stretch of an s-based bunch: the sums of its mean arrival time.
  std::vector<bunch_means::CompensatedPair> arrival_sums;
  // A thin layer's deposit and then its own field (made at first use).
  TMesh3d<pic_engine::Potentials> layer{2, 2, 2};
  // Charges lifted off the cathode but solved on it: per column node their
  // charge and charge times height, then the images' distance field.
  std::vector<double> lift_q, lift_qz;
  // The lifted charges' column sums of the deposit's stretches but the
  // first (charge, then charge times height, per column), before they are
  // added in order.
  std::vector<double> lift_parts;
  // Charges set onto the cathode: the deposit summed along z, per column.
  std::vector<pic_engine::Potentials> column_sums;
  // Charges set onto the cathode: the potentials summed along z about the
  // cathode plane, per column, as the gather's stencil sums them.
  std::vector<double> sheet_columns;
  // Of those columns: how far their charges scatter as independent draws
  // do (1) rather than as evenly as a quasi-random sample (0).
  double dispersion = 1.0;
  pic_engine::ColumnSpectrum column_spectrum;

  Storage(size_t Nx, size_t Ny, size_t Nz);
  // At least K deposit meshes; all but the first are zero.
  void deposit_meshes(size_t K);
  // The z planes [planes[0], planes[1]] of the first deposit mesh that may
  // hold charge (none: planes[0] > planes[1]); beyond them it is zero.
  size_t rho_planes[2] = {0, Nz - 1};
  // Of each deposit mesh, the planes its last deposit may have reached.
  size_t mesh_planes[pic_engine::max_deposit_meshes][2] = {};
  // Zeros the planes [planes[0], planes[1]] of an Nx x Ny x Nz mesh.
  void clear_planes(pic_engine::Potentials *mesh, const size_t planes[2]);
  // Adds the deposit meshes 1 .. K - 1 into sum node by node in their order,
  // whatever the thread count, and clears them for the next deposit; each
  // is zero beyond its mesh_planes.
  void add_deposit_meshes(pic_engine::Potentials *sum, size_t K);
  // One set of arrays for each task of a loop of the current thread count.
  void scratch_for_threads();
  // The spectrum of the octant in (GreenMesh::octant's layout) into the
  // same layout, times factor when given.
  void transform_even(double *in, double *spectrum, const double *factor);
};

inline bool PICEngine::deposited_in_slice(size_t i, const std::vector<double> &Qn, const MatrixNd &force, double lo, double hi, bool last) const
{
  const bool sliced = velocity_slices > 1;  // else no beta_z: every selected particle is in the slice
  return selected[i] && Qn[i] != 0.0 && (!sliced || pic_engine::in_slice(beta_z[i], lo, hi, last)) && !std::isnan(force(i, 0));
}

#endif
