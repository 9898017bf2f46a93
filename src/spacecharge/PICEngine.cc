#include "vireloc/spacecharge/PICEngine.hh"

#include <fftw3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "vireloc/bunch/bunch_means.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/spacecharge/BatchedLines.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"
#include "vireloc/spacecharge/particle_motion.hh"

namespace {

using ComplexMesh = TMesh3d<std::complex<double>, fftwAllocator<std::complex<double>>>;
using Potentials = StaticVector<4>;

// Coulomb force in MeV/m between two elementary charges 1 mm apart, times 4 pi.
constexpr double field_to_force = 1.8095127390584238e-8;
// Seconds since the last call, for the phase times.
class Stopwatch {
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

constexpr double lost_row = std::numeric_limits<double>::quiet_NaN();

// Refuses what the meshes cannot be made for, before anything is allocated.
void check_sizes(size_t Nx, size_t Ny, size_t Nz)
{
  if (Nx == 1 || Ny == 1 || Nz == 1)
    throw std::invalid_argument("space-charge engine: every mesh axis needs at least 2 nodes, not 1");
  size_t n = 0, nn = 0;
  const bool overflow = __builtin_mul_overflow(Nx, Ny, &nn) || __builtin_mul_overflow(nn, Nz, &n) || Nx > size_t(INT_MAX / 2) ||
                        Ny > size_t(INT_MAX / 2) || Nz > size_t(INT_MAX / 2);
  // Two real doubled meshes, three half spectra and the potentials.
  checked_memory(overflow ? std::numeric_limits<size_t>::max() : n, 352, "space-charge engine", "mesh nodes");
}

using particle_motion::Kinematics;
using particle_motion::kinematics;

inline bool in_slice(double bz, double lo, double hi, bool last) { return lo <= bz && (last ? bz <= hi : bz < hi); }

// Deposit meshes: a count fixed by the particle count (never by the thread
// count), so every node sums its contributions in the same order; bounded
// in memory for large meshes.
size_t deposit_mesh_count(size_t particles, size_t nodes)
{
  size_t K = 8;
  while (K > 1 && (particles < K * 32768 || K * nodes * sizeof(Potentials) > (size_t(40) << 20)))
    K /= 2;
  return K;
}

// The three first derivatives (per node) of the four potentials' spline at
// the fractional node u. Inside the mesh, written out on the four doubles of
// each node; next to its faces through the mesh's own end forms.
__attribute__((always_inline)) inline void gradients(const TMesh3d_CINT<Potentials> &phi, const double u[3], double gx[4], double gy[4], double gz[4])
{
  const size_t nx = phi.size1(), ny = phi.size2(), nz = phi.size3();
  size_t i = 0, j = 0, k = 0;
  double tx = 0.0, ty = 0.0, tz = 0.0;
  mesh_kernels::locate(u[0], nx, i, tx);
  mesh_kernels::locate(u[1], ny, j, ty);
  mesh_kernels::locate(u[2], nz, k, tz);
  using Rule = mesh_kernels::CubicRuleAxis;
  const auto sx = Rule::axis<0>(nx, u[0], i, tx), dx = Rule::axis<1>(nx, u[0], i, tx);
  const auto sy = Rule::axis<0>(ny, u[1], j, ty), dy = Rule::axis<1>(ny, u[1], j, ty);
  const auto sz = Rule::axis<0>(nz, u[2], k, tz), dz = Rule::axis<1>(nz, u[2], k, tz);
  const bool interior = sx.count == 4 && sy.count == 4 && sz.count == 4 && dx.count == 4 && dy.count == 4 && dz.count == 4 &&
                        sx.first == dx.first && sy.first == dy.first && sz.first == dz.first;
  if (!interior) {
    const auto vg = phi.value_and_gradient(u[0], u[1], u[2]);
    for (int c = 0; c < 4; ++c) {
      gx[c] = vg.dx[c];
      gy[c] = vg.dy[c];
      gz[c] = vg.dz[c];
    }
    return;
  }
  // One node's four potentials as one vector (two SSE2 or one AVX2 register).
  typedef double v4 __attribute__((vector_size(32), aligned(8)));
  const v4 *base = reinterpret_cast<const v4 *>(phi.data() + sz.first + nz * (sy.first + ny * sx.first));
  v4 Gx = {0, 0, 0, 0}, Gy = Gx, Gz = Gx;
  for (unsigned a = 0; a < 4; ++a) {
    v4 vy = {0, 0, 0, 0}, dyy = vy, dzy = vy;
    for (unsigned b = 0; b < 4; ++b) {
      const v4 *row = base + nz * (b + ny * a);
      const v4 r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
      const v4 vz = sz.w[0] * r0 + sz.w[1] * r1 + sz.w[2] * r2 + sz.w[3] * r3;
      const v4 dzz = dz.w[0] * r0 + dz.w[1] * r1 + dz.w[2] * r2 + dz.w[3] * r3;
      vy += sy.w[b] * vz;
      dyy += dy.w[b] * vz;
      dzy += sy.w[b] * dzz;
    }
    Gx += dx.w[a] * vy;
    Gy += sx.w[a] * dyy;
    Gz += sx.w[a] * dzy;
  }
  for (int c = 0; c < 4; ++c) {
    gx[c] = Gx[c];
    gy[c] = Gy[c];
    gz[c] = Gz[c];
  }
}

// What the field gather of one slice reads and writes.
struct GatherJob {
  const TMesh3d_CINT<Potentials> &phi;
  const uint8_t *selected;
  const StaticVector<3> *positions;
  const PICEngine::Moving *moving;
  MatrixNd &force;
  const double *min, *L, *inv_h;
  double top[3];
  StaticVector<3> beta;
  double gamma;
  bool rotated;
  Rotation q;
  // Every charge on the cathode: the deposit, for the images' own field.
  const Potentials *rho;
  bool sheet;
};

// The deposit summed along z and interpolated bilinearly (the deposit's own
// weights) at (u0, u1): charge and current per node column.
Potentials column_density(const Potentials *rho, size_t nx, size_t ny, size_t nz, double u0, double u1)
{
  const size_t i = std::min(size_t(u0), nx - 2), j = std::min(size_t(u1), ny - 2);
  const double tx = u0 - double(i), ty = u1 - double(j);
  const double w[4] = {(1.0 - tx) * (1.0 - ty), (1.0 - tx) * ty, tx * (1.0 - ty), tx * ty};
  const size_t at[4] = {nz * (j + ny * i), nz * (j + 1 + ny * i), nz * (j + ny * (i + 1)), nz * (j + 1 + ny * (i + 1))};
  Potentials sum;
  for (int c = 0; c < 4; ++c)
    for (size_t k = 0; k < nz; ++k)
      sum += w[c] * rho[at[c] + k];
  return sum;
}

// The potentials' gradients at each particle, taken to the laboratory as
// E + v x B. Compiled also for AVX2, whose four-wide registers hold one
// node's four potentials; without contraction or reassociation both give
// the same bits.
__attribute__((target_clones("avx2", "default"))) void gather_range(const GatherJob &job, size_t i0, size_t i1)
{
  const StaticVector<3> b = job.beta;
  const double g = job.gamma, g2 = g * g / (g + 1.0);
  const double ix = job.inv_h[0], iy = job.inv_h[1], iz = job.inv_h[2];
  for (size_t i = i0; i < i1; ++i) {
    if (!job.selected[i] || std::isnan(job.force(i, 0)))
      continue;
    const StaticVector<3> &r = job.positions[i];
    double u[3];
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      const double d = r[a] - job.min[a];
      inside = inside && d >= 0.0 && d <= job.L[a];
      u[a] = std::min(d * job.inv_h[a], job.top[a]);
    }
    if (!inside)
      continue;
    double gx[4], gy[4], gz[4];
    const double ue[3] = {u[0] + 1.0, u[1] + 1.0, u[2] + 1.0};  // the potential mesh starts a node earlier
    gradients(job.phi, ue, gx, gy, gz);
    // Rest frame: E' = -grad phi, B' = curl A.
    StaticVector<3> Er(-gx[0] * ix, -gy[0] * iy, -gz[0] * iz);
    StaticVector<3> Br(gy[3] * iy - gz[2] * iz, gz[1] * iz - gx[3] * ix, gx[2] * ix - gy[1] * iy);
    if (job.sheet) {
      // The mesh field is the charges' own, halfway through their layer. The
      // images coincide with the charges: they cancel the tangential E and
      // the normal B and double the rest, and their layer adds its field
      // just outside it, -sigma / 2 normal to the plane and K x n / 2.
      const Potentials s = column_density(job.rho, job.phi.size1() - 2, job.phi.size2() - 2, job.phi.size3() - 2, u[0], u[1]) * (ix * iy);
      Er = StaticVector<3>(0.0, 0.0, 2.0 * Er[2] - 0.5 * s[0]);
      Br = StaticVector<3>(2.0 * Br[0] - 0.5 * s[2], 2.0 * Br[1] + 0.5 * s[1], 0.0);
    }
    const StaticVector<3> E = g * (Er - cross(b, Br)) - (g2 * dot(b, Er)) * b;
    const StaticVector<3> B = g * (Br + cross(b, Er)) - (g2 * dot(b, Br)) * b;
    StaticVector<3> v = job.moving[i].v;
    if (job.rotated)
      v = job.q.inverse_rotate(v);
    const StaticVector<3> F = (field_to_force * job.moving[i].Q) * (E + cross(v, B));
    job.force(i, 0) += F[0];
    job.force(i, 1) += F[1];
    job.force(i, 2) += F[2];
  }
}

}  // namespace

struct PICEngine::Storage {
  size_t Nx, Ny, Nz;
  GreenMesh work, green;
  ComplexMesh work_spec, green_spec, smooth_spec;
  TMesh3d_CINT<Potentials> potential;
  // The deposit's meshes; all but the first are zero between deposits.
  std::vector<TMesh3d<Potentials>> partial;
  // Single-threaded plans: the transforms run in batches on the library's
  // threads (BatchedLines), the same bits at every thread count.
  FFTWPlanSet plans{1};
  // A whole real mesh into its half spectrum (the Green's function, the
  // smoothing kernel): along z and y plane by plane, then along x in
  // batches of columns.
  BatchedLines full_z, full_y;
  // The potentials' forward transforms skip the lines that are zero on the
  // way in (the padding): along z and y only the charge's planes.
  BatchedLines octant_z, octant_y;
  BatchedLines columns_forward;
  // The potentials' transforms along x run on blocks of columns, one block
  // array per task: the charge's rows copied in, the padding's rows zero
  // there, and only the rows that the way back needs copied out.
  size_t block_columns = 0, block_count = 0;
  BatchedLines block_forward, block_backward, short_forward, short_backward;
  std::vector<FFTWComplexArray> blocks;
  // On the way back the potential is wanted one node beyond the charge's
  // octant on each side: at node N and at node 2N - 1 (node -1), where the
  // doubled mesh holds the open-boundary solution as well. The planes
  // x = 0..N go in batches (the row y = 2N - 1 of each with them); the
  // plane x = 2N - 1 and its row y = 2N - 1 have transforms of their own.
  BatchedLines back_y, back_z, back_z_row;
  BatchedLines back_y_last, back_z_last, back_z_corner;
  // The spectrum in green_spec (smoothing included) belongs to these cell
  // sizes and period, unless the kernel or the smoothing changed since.
  bool green_valid = false;
  double green_key[4] = {0, 0, 0, 0};
  // Per stretch of an s-based bunch: the sums of its mean arrival time.
  std::vector<bunch_means::CompensatedPair> arrival_sums;

  Storage(size_t Nx_, size_t Ny_, size_t Nz_)
      : Nx(Nx_), Ny(Ny_), Nz(Nz_), work(2 * Nx, 2 * Ny, 2 * Nz), green(2 * Nx, 2 * Ny, 2 * Nz), work_spec(2 * Nx, 2 * Ny, Nz + 1),
        green_spec(2 * Nx, 2 * Ny, Nz + 1), smooth_spec(2 * Nx, 2 * Ny, Nz + 1), potential(Nx + 2, Ny + 2, Nz + 2)
  {
    using K = BatchedLines::Kind;
    // Estimated plans: planning does not time anything, so the transforms,
    // hence the results, are the same from run to run.
    const unsigned flags = FFTW_ESTIMATE, keep = FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;
    const int n0 = int(2 * Nx), n1 = int(2 * Ny), n2 = int(2 * Nz);
    // Half spectrum: n2 / 2 + 1 = Nz + 1 values per line.
    const int kz = int(Nz + 1), plane = n1 * kz, rplane = n1 * n2;
    double *w = work.data(), *out = green.data();
    fftw_complex *spec = fftw_cast(work_spec.data());
    const BatchedLines::Axis z_r2c{n2, 1, 1}, z_c2r{n2, 1, 1}, y{n1, kz, kz}, x{n0, plane, plane};
    const BatchedLines::Axis one{1, 0, 0}, planes_r2c{int(Nx), rplane, plane}, planes_c2c{int(Nx), plane, plane};
    const BatchedLines::Shape full_z_shape{z_r2c, {n0, rplane, plane}, {n1, n2, kz}}, octant_z_shape{z_r2c, planes_r2c, {int(Ny), n2, kz}};
    const BatchedLines::Shape full_y_shape{y, {n0, plane, plane}, {kz, 1, 1}}, octant_y_shape{y, planes_c2c, {kz, 1, 1}};
    const BatchedLines::Shape back_y_shape{y, {int(Nx + 1), plane, plane}, {kz, 1, 1}};
    const BatchedLines::Shape back_z_shape{z_c2r, {int(Nx + 1), plane, rplane}, {int(Ny + 1), kz, n2}};
    const BatchedLines::Shape back_z_row_shape{z_c2r, {int(Nx + 1), plane, rplane}, one};
    // Whole planes per batch: one, or two where a plane's size is no
    // multiple of 64 bytes. The batches of every plane pass coincide.
    size_t per_plane = 1;
    for (const auto &[kind, shape] : {std::pair{K::r2c, full_z_shape}, std::pair{K::forward, full_y_shape}, std::pair{K::c2r, back_z_shape}})
      per_plane = std::max(per_plane, BatchedLines::aligned_items(kind, shape));
    full_z = BatchedLines(plans, K::r2c, full_z_shape, per_plane, w, spec, keep);
    full_y = BatchedLines(plans, K::forward, full_y_shape, per_plane, spec, spec, flags);
    octant_z = BatchedLines(plans, K::r2c, octant_z_shape, per_plane, w, spec, keep);
    octant_y = BatchedLines(plans, K::forward, octant_y_shape, per_plane, spec, spec, flags);
    // About 64 batches of columns, each a few hundred kilobytes.
    const BatchedLines::Shape columns{x, {plane, 1, 1}, one};
    const size_t align = BatchedLines::aligned_items(K::forward, columns);
    const size_t per_columns = align * std::max<size_t>(1, size_t(plane) / (64 * align));
    columns_forward = BatchedLines(plans, K::forward, columns, per_columns, spec, spec, flags);
    block_columns = per_columns;
    block_count = (size_t(plane) + per_columns - 1) / per_columns;
    blocks.assign(1, FFTWComplexArray(size_t(n0) * per_columns));
    const int C = int(per_columns), rest = int(size_t(plane) - (block_count - 1) * per_columns);
    fftw_complex *block = fftw_cast(blocks[0].data());
    const BatchedLines::Axis block_x{n0, C, C};
    block_forward = BatchedLines(plans, K::forward, {block_x, {1, 0, 0}, {C, 1, 1}}, 1, block, block, flags);
    block_backward = BatchedLines(plans, K::backward, {block_x, {1, 0, 0}, {C, 1, 1}}, 1, block, block, flags);
    if (rest < C) {
      short_forward = BatchedLines(plans, K::forward, {block_x, {1, 0, 0}, {rest, 1, 1}}, 1, block, block, flags);
      short_backward = BatchedLines(plans, K::backward, {block_x, {1, 0, 0}, {rest, 1, 1}}, 1, block, block, flags);
    }
    back_y = BatchedLines(plans, K::backward, back_y_shape, per_plane, spec, spec, flags);
    back_z = BatchedLines(plans, K::c2r, back_z_shape, per_plane, spec, out, flags);
    back_z_row = BatchedLines(plans, K::c2r, back_z_row_shape, per_plane, spec + size_t(kz) * (n1 - 1), out + size_t(n2) * (n1 - 1), flags);
    // The plane x = 2N - 1, the row y = 2N - 1 and their common line.
    fftw_complex *spec_x = spec + size_t(plane) * (n0 - 1);
    double *out_x = out + size_t(rplane) * (n0 - 1);
    back_y_last = BatchedLines(plans, K::backward, {y, {1, 0, 0}, {kz, 1, 1}}, 1, spec_x, spec_x, flags);
    back_z_last = BatchedLines(plans, K::c2r, {z_c2r, {1, 0, 0}, {int(Ny + 1), kz, n2}}, 1, spec_x, out_x, flags);
    back_z_corner = BatchedLines(plans, K::c2r, {z_c2r, {1, 0, 0}, one}, 1, spec_x + size_t(kz) * (n1 - 1), out_x + size_t(n2) * (n1 - 1), flags);
    std::fill_n(smooth_spec.data(), smooth_spec.num_elements(), std::complex<double>(1.0, 0.0));
  }

  // The half spectrum of the whole real mesh in, times factor when given.
  void transform_whole(double *in, std::complex<double> *spectrum, const std::complex<double> *factor)
  {
    fftw_complex *s = fftw_cast(spectrum);
    parallel_for(VRL::number_of_threads, size_t(0), full_z.batches(), [&](size_t, size_t b0, size_t b1) {
      for (size_t b = b0; b < b1; ++b) {
        full_z.run(b, in, s);
        full_y.run(b, s, s);
      }
    });
    const size_t plane = 2 * Ny * (Nz + 1), n0 = 2 * Nx;
    parallel_for(VRL::number_of_threads, size_t(0), columns_forward.batches(), [&](size_t, size_t b0, size_t b1) {
      for (size_t b = b0; b < b1; ++b) {
        columns_forward.run(b, s, s);
        if (factor)
          for (size_t i = 0; i < n0; ++i)
            for (size_t c = columns_forward.first(b), e = columns_forward.end(b); c < e; ++c)
              spectrum[c + plane * i] *= factor[c + plane * i];
      }
    });
  }
};

PICEngine::PICEngine(size_t nx, size_t ny, size_t nz)
    : Nx(nx == 0 ? 16 : nx), Ny(ny == 0 ? 16 : ny), Nz(nz == 0 ? 16 : nz)
{
  check_sizes(Nx, Ny, Nz);
  storage = std::make_unique<Storage>(Nx, Ny, Nz);
}

PICEngine::PICEngine(const PICEngine &other)
    : SpaceCharge(other), ChangeCoordinates(), Nx(other.Nx), Ny(other.Ny), Nz(other.Nz), mirror(other.mirror),
      mirror_tolerance(other.mirror_tolerance), velocity_slices(other.velocity_slices)
{
  storage = std::make_unique<Storage>(Nx, Ny, Nz);
  set_smooth(other.smooth_width);
}

PICEngine::~PICEngine() = default;

void PICEngine::assign(const PICEngine &other)
{
  if (this == &other)
    return;
  // Everything new is made first: a failure leaves this engine as it was.
  auto fresh = std::make_unique<Storage>(other.Nx, other.Ny, other.Nz);
  std::swap(storage, fresh);
  Nx = other.Nx;
  Ny = other.Ny;
  Nz = other.Nz;
  mirror = other.mirror;
  mirror_tolerance = other.mirror_tolerance;
  velocity_slices = other.velocity_slices;
  set_smooth(other.smooth_width);
}

void PICEngine::forget_green() { storage->green_valid = false; }

void PICEngine::set_velocity_slices(size_t n)
{
  if (n > max_velocity_slices)
    throw std::length_error("space-charge engine: " + std::to_string(n) + " velocity slices are more than it can solve (at most " +
                            std::to_string(max_velocity_slices) + ", one field solve each)");
  velocity_slices = n < 2 ? 1 : n;
}

void PICEngine::set_smooth(double s)
{
  if (!std::isfinite(s)) {
    VRL::error() << "the smoothing width must be finite\n";
    return;
  }
  smooth_width = s;
  Storage &st = *storage;
  st.green_valid = false;
  if (s == 0.0) {
    std::fill_n(st.smooth_spec.data(), st.smooth_spec.num_elements(), std::complex<double>(1.0, 0.0));
    return;
  }
  // A normalised Gaussian centred on node 0 of the periodic doubled mesh.
  std::fill_n(st.work.data(), st.work.num_elements(), 0.0);
  double sum = 0.0;
  for (size_t i = 0; i < Nx; ++i)
    for (size_t j = 0; j < Ny; ++j)
      for (size_t k = 0; k < Nz; ++k) {
        const double a = double(i) / s, b = double(j) / s, c = double(k) / s;
        const double g = std::exp(-(a * a + b * b + c * c));
        const size_t is[2] = {i, 2 * Nx - i}, js[2] = {j, 2 * Ny - j}, ks[2] = {k, 2 * Nz - k};
        for (unsigned p = 0; p < (i ? 2u : 1u); ++p)
          for (unsigned q = 0; q < (j ? 2u : 1u); ++q)
            for (unsigned r = 0; r < (k ? 2u : 1u); ++r) {
              st.work.elem(is[p], js[q], ks[r]) = g;
              sum += g;
            }
      }
  double *w = st.work.data();
  for (size_t n = 0; n < st.work.num_elements(); ++n)
    w[n] /= sum;
  st.transform_whole(st.work.data(), st.smooth_spec.data(), nullptr);
}

namespace {

[[noreturn]] void refuse_mirror(const std::string &text)
{
  VRL::error() << text << "\n";
  throw std::invalid_argument(text);
}

}  // namespace

void PICEngine::store_mirror(double x, double y, double z, const Rotation &q, bool may_switch_off)
{
  const bool off = may_switch_off && std::isnan(x) && std::isnan(y) && std::isnan(z);
  if (!off && !(std::isfinite(x) && std::isfinite(y) && std::isfinite(z)))
    refuse_mirror("the cathode mirror's position must be finite");
  if (!(std::isfinite(q.w) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z)))
    refuse_mirror("the cathode mirror's rotation must be finite");
  const double m = std::max(std::max(std::fabs(q.w), std::fabs(q.x)), std::max(std::fabs(q.y), std::fabs(q.z)));
  if (m == 0.0)
    refuse_mirror("the cathode mirror's rotation quaternion must not be zero");
  // A unit quaternion to rounding is kept bit for bit (get_mirror round trips).
  Rotation r = q;
  const double n2 = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  if (!(std::fabs(n2 - 1.0) <= 8.0 * std::numeric_limits<double>::epsilon())) {
    const Rotation s(q.w / m, q.x / m, q.y / m, q.z / m);
    const double n = std::sqrt(s.w * s.w + s.x * s.x + s.y * s.y + s.z * s.z);
    r = Rotation(s.w / n, s.x / n, s.y / n, s.z / n);
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  mirror = off ? Frame(nan, nan, nan, r) : Frame(x, y, z, r);
}

void PICEngine::set_mirror(double z) { set_mirror(0.0, 0.0, z); }

void PICEngine::set_mirror(double x, double y, double z) { store_mirror(1e3 * x, 1e3 * y, 1e3 * z, Rotation(), false); }

void PICEngine::set_mirror(double x, double y, double z, double a, double b, double c)
{
  if (!(std::isfinite(a) && std::isfinite(b) && std::isfinite(c)))
    refuse_mirror("the cathode mirror's angles must be finite");
  store_mirror(1e3 * x, 1e3 * y, 1e3 * z, Rotation::qz(a) * Rotation::qy(c) * Rotation::qx(b), false);
}

void PICEngine::set_mirror(const MatrixNd &M)
{
  const size_t rows = M.size1(), cols = M.size2();
  if (rows == 1 && cols == 1) {
    set_mirror(M(0, 0));
    return;
  }
  if ((rows == 1 && cols == 7) || (rows == 7 && cols == 1)) {
    auto at = [&](size_t i) { return rows == 1 ? M(0, i) : M(i, 0); };
    store_mirror(at(0), at(1), at(2), Rotation(at(3), at(4), at(5), at(6)), true);
    return;
  }
  refuse_mirror("the cathode mirror takes one value (z in m) or seven in one row or column (origin x, y, z in mm, then the rotation "
                "w, x, y, z), not a " +
                std::to_string(rows) + " x " + std::to_string(cols) + " matrix");
}

MatrixNd PICEngine::get_mirror() const
{
  MatrixNd M(1, 7);
  const double v[7] = {mirror.origin.x, mirror.origin.y, mirror.origin.z, mirror.rotation.w, mirror.rotation.x, mirror.rotation.y,
                       mirror.rotation.z};
  for (size_t i = 0; i < 7; ++i)
    M(0, i) = v[i];
  return M;
}

void PICEngine::set_mirror_charge_tolerance(double t)
{
  if (!(t >= 0.0) || std::isinf(t)) {
    VRL::error() << "mirror-charge tolerance must be finite and non-negative\n";
    return;
  }
  mirror_tolerance = t + 0.0;  // -0 becomes +0
}

void PICEngine::compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) { compute_force_(force, bunch, selector); }

void PICEngine::compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &selector) { compute_force_(force, bunch, selector); }

bool PICEngine::slice_velocity(double lo, double hi, bool last, StaticVector<3> &beta) const
{
  struct Sum {
    StaticVector<3> Nv;
    double N = 0.0;
    void add(const Sum &o)
    {
      Nv += o.Nv;
      N += o.N;
    }
  };
  const Sum s = fixed_stretches::reduce<Sum>(moving.size(), [&](Sum &acc, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (selected[i] && in_slice(beta_z[i], lo, hi, last)) {
        acc.Nv += moving[i].N * moving[i].v;
        acc.N += moving[i].N;
      }
  });
  if (s.N == 0.0)
    return false;
  beta = s.Nv / s.N;
  return true;
}

void PICEngine::Extent::add(const Extent &o)
{
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::min(lo[a], o.lo[a]);
    hi[a] = std::max(hi[a], o.hi[a]);
  }
  spread.add(o.spread);
}

PICEngine::Extent PICEngine::extent() const
{
  return fixed_stretches::reduce<Extent>(positions.size(), [&](Extent &acc, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (selected[i]) {
        const StaticVector<3> &r = positions[i];
        for (int a = 0; a < 3; ++a) {
          acc.lo[a] = std::min(acc.lo[a], r[a]);
          acc.hi[a] = std::max(acc.hi[a], r[a]);
        }
        acc.spread.add_point(r[0], r[1], r[2]);
      }
    acc.spread.finish();
  });
}

size_t PICEngine::count_outside(const Extent &ext) const
{
  const box_warnings::Reach reach = boundary_reach();
  if (!reach.bounded())
    return 0;
  struct Count {
    size_t n = 0;
    void add(const Count &o) { n += o.n; }
  };
  const double cx = ext.spread.mean[0], cy = ext.spread.mean[1];
  return fixed_stretches::reduce<Count>(positions.size(), [&](Count &acc, size_t b, size_t e) {
           for (size_t i = b; i < e; ++i)
             if (selected[i]) {
               const double dx = positions[i][0] - cx, dy = positions[i][1] - cy;
               acc.n += reach.outside(dx, dy) ? 1 : 0;
             }
         })
      .n;
}

void PICEngine::place_box(const double lo[3], const double hi[3])
{
  const size_t N[3] = {Nx, Ny, Nz};
  for (int a = 0; a < 3; ++a) {
    const double cells = double(N[a] - 1), D = hi[a] - lo[a], L = std::max(D, 0.001);
    box.min[a] = lo[a] + 0.5 * D - 0.5 * L;
    box.L[a] = L;
    box.inv_h[a] = cells / L;
  }
}

template <typename B>
void PICEngine::compute_force_(MatrixNd &force, const B &bunch, const ParticleSelector &selector)
{
  constexpr bool time_based = std::is_same_v<B, Bunch6dT>;
  const auto &P = bunch.particles;
  const size_t n = P.size();
  phase_times = PhaseTimes();
  far_axis[0] = far_axis[1] = far_axis[2] = false;
  outside = 0;
  Stopwatch clock;
  selected.resize(n);
  beta_z.resize(n);
  charge.resize(n);
  moving.resize(n);

  struct Scan {
    size_t count = 0, bad = std::numeric_limits<size_t>::max();
    double lo = std::numeric_limits<double>::infinity(), hi = -std::numeric_limits<double>::infinity();
    StaticVector<3> Nv;  // the mean velocity of a single slice, on the way
    double N = 0.0;
    void add(const Scan &o)
    {
      count += o.count;
      bad = std::min(bad, o.bad);
      lo = std::min(lo, o.lo);
      hi = std::max(hi, o.hi);
      Nv += o.Nv;
      N += o.N;
    }
  };
  // An s-based bunch's mean arrival time comes with the scan: the sums of
  // get_t_mean over the same stretches, each added while its records are
  // still in the cache.
  using bunch_statistics_detail::sum_stretch;
  static_assert(fixed_stretches::length % sum_stretch == 0);
  auto &arrival = storage->arrival_sums;
  if constexpr (!time_based)
    arrival.assign(bunch_statistics_detail::sum_stretches(n), bunch_means::CompensatedPair{});
  const Scan scan = fixed_stretches::reduce<Scan>(n, [&](Scan &acc, size_t b, size_t e) {
    for (size_t sb = b; sb < e; sb += sum_stretch) {
      const size_t se = std::min(e, sb + sum_stretch);
      for (size_t i = sb; i < se; ++i) {
        selected[i] = selector(P[i]);
        if (!selected[i])
          continue;
        const Kinematics k = kinematics(P[i]);
        if (!k.finite) {
          acc.bad = std::min(acc.bad, i);
          continue;
        }
        ++acc.count;
        beta_z[i] = k.bz;
        acc.lo = std::min(acc.lo, k.bz);
        acc.hi = std::max(acc.hi, k.bz);
        charge[i] = (P[i].Q != 0.0 && P[i].N != 0.0) ? P[i].Q * P[i].N : 0.0;
        moving[i] = Moving{k.v, P[i].Q, P[i].N};
        acc.Nv += P[i].N * k.v;
        acc.N += P[i].N;
      }
      if constexpr (!time_based)
        bunch_means::add_stretch(P, sb, se, arrival[sb / sum_stretch]);
    }
  });
  double t_mean = 0.0;
  if constexpr (!time_based) {
    bunch_means::CompensatedPair sums{};
    for (const auto &part : arrival)
      bunch_statistics_detail::add_sums(sums, part);
    t_mean = bunch_means::t_mean(sums);
  }
  // A NaN row means a loss: an accidental non-finite value must not pass as one.
  if (scan.bad != std::numeric_limits<size_t>::max())
    particle_motion::refuse_non_finite(scan.bad);
  force.resize(n, 3, 0.0);
  if (scan.count < 2)
    return;

  std::vector<double> edges;
  if (scan.lo == scan.hi)
    edges = {scan.lo, scan.hi};
  else {
    const size_t ne = velocity_slices + 1;
    for (size_t i = 0; i < ne; ++i)
      edges.push_back((double(i) * scan.hi + double(ne - 1 - i) * scan.lo) / double(ne - 1));
  }

  bool use_mirror = false;
  if constexpr (time_based)
    use_mirror = !std::isnan(mirror.origin.x);
  const Rotation &q = mirror.rotation;

  for (size_t s = 0; s + 1 < edges.size(); ++s) {
    const double lo = edges[s], hi = edges[s + 1];
    const bool last = s + 2 == edges.size();
    StaticVector<3> beta;
    if (edges.size() == 2) {
      // One slice holds every selected particle: its sums came with the scan.
      if (scan.N == 0.0)
        continue;
      beta = scan.Nv / scan.N;
    } else if (!slice_velocity(lo, hi, last, beta))
      continue;
    gamma = 1.0 / std::sqrt(1.0 - norm_sqr(beta));
    if constexpr (time_based) {
      if (use_mirror) {
        // Everything of this slice, velocities included, along the mirror's axes.
        beta = q.inverse_rotate(beta);
        const StaticVector<3> origin(mirror.origin.x, mirror.origin.y, mirror.origin.z);
        change_reference_frame(bunch, beta, selector, [&](const ParticleT &p) {
          ParticleT m = p;
          const StaticVector<3> r = q.inverse_rotate(StaticVector<3>(p.X, p.Y, p.Z) - origin);
          const StaticVector<3> Pm = q.inverse_rotate(StaticVector<3>(p.Px, p.Py, p.Pz));
          m.X = r[0];
          m.Y = r[1];
          m.Z = r[2];
          m.Px = Pm[0];
          m.Py = Pm[1];
          m.Pz = Pm[2];
          return m;
        });
      } else
        change_reference_frame(bunch, beta, selector);
    } else
      change_reference_frame_at(bunch, t_mean, beta, selector, [](const Particle &p) -> const Particle & { return p; });
    beta_bar = beta;

    const Extent ext = extent();
    double L[3];
    for (int a = 0; a < 3; ++a)
      L[a] = ext.hi[a] - ext.lo[a];
    // All selected particles at one point: in every slice alike.
    if (L[0] == 0.0 && L[1] == 0.0 && L[2] == 0.0)
      return;
    for (int a = 0; a < 3; ++a)
      far_axis[a] = far_axis[a] || box_warnings::far_spread(L[a], ext.spread.M2[a], ext.spread.count);
    outside = std::max(outside, count_outside(ext));
    box.images = false;
    box.sheet = false;
    double box_lo[3] = {ext.lo[0], ext.lo[1], ext.lo[2]}, box_hi[3] = {ext.hi[0], ext.hi[1], ext.hi[2]};
    if (use_mirror) {
      const double D = norm3(L[0], L[1], L[2]);
      box.images = mirror_tolerance == 0.0 || 2.0 * std::max(ext.lo[2], 0.0) * std::sqrt(mirror_tolerance) <= D;
      if (box.images) {
        box_lo[2] = -ext.hi[2];
        // Every particle on the cathode (or behind it, lost): the images lie
        // on the charges themselves.
        box.sheet = ext.hi[2] <= 0.0;
      }
    }
    place_box(box_lo, box_hi);
    const double hx = box.L[0] / double(Nx - 1), hy = box.L[1] / double(Ny - 1), hz = box.L[2] / double(Nz - 1);

    Storage &st = *storage;
    phase_times.frame += clock.lap();
    // The same box as last time (the bunch asked again, a frozen bunch):
    // the spectrum is reused, bit for bit what computing it again gives.
    const double key[4] = {hx, hy, hz, gamma * bunch.coasting()};
    if (!(st.green_valid && std::equal(key, key + 4, st.green_key))) {
      st.green_valid = false;
      fill_green(st.green, hx, hy, hz, key[3]);
      st.transform_whole(st.green.data(), st.green_spec.data(), smooth_width != 0.0 ? st.smooth_spec.data() : nullptr);
      std::copy(key, key + 4, st.green_key);
      st.green_valid = true;
    }
    phase_times.green += clock.lap();
    deposit_slice(force, charge, lo, hi, last);
    phase_times.deposit += clock.lap();
    solve_potentials();
    phase_times.fft += clock.lap();
    gather(force, use_mirror);
    phase_times.gather += clock.lap();
  }

  box_warnings::report(far_axis, outside, boundary_reach());
  if (use_mirror)
    parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        if (!selected[i] || std::isnan(force(i, 0)))
          continue;
        const StaticVector<3> F = q.rotate(StaticVector<3>(force(i, 0), force(i, 1), force(i, 2)));
        force(i, 0) = F[0];
        force(i, 1) = F[1];
        force(i, 2) = F[2];
      }
    });
}

void PICEngine::deposit_slice(MatrixNd &force, const std::vector<double> &Qn, double lo, double hi, bool last)
{
  Storage &st = *storage;
  const size_t n = positions.size();
  const size_t nodes = Nx * Ny * Nz;
  const size_t K = deposit_mesh_count(n, nodes);
  if (st.partial.size() < K)
    st.partial.resize(K, TMesh3d<Potentials>(Nx, Ny, Nz));
  const double top[3] = {double(Nx - 1), double(Ny - 1), double(Nz - 1)};
  // The first mesh holds the last sum; the others were cleared as they
  // were added to it.
  Potentials *sum = st.partial[0].data();
  parallel_for(VRL::number_of_threads, size_t(0), nodes, [&](size_t, size_t b, size_t e) { std::fill(sum + b, sum + e, Potentials()); });
  parallel_for(VRL::number_of_threads, size_t(0), K, [&](size_t, size_t k0, size_t k1) {
    for (size_t k = k0; k < k1; ++k) {
      TMesh3d<Potentials> &mesh = st.partial[k];
      for (size_t i = k * n / K, e = (k + 1) * n / K; i < e; ++i) {
        if (!selected[i] || Qn[i] == 0.0 || !in_slice(beta_z[i], lo, hi, last))
          continue;
        const StaticVector<3> &r = positions[i];
        if (box.images && r[2] < 0.0) {
          // Behind the cathode: lost.
          force(i, 0) = force(i, 1) = force(i, 2) = lost_row;
          continue;
        }
        double u[3];
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
          const double d = r[a] - box.min[a];
          inside = inside && d >= 0.0 && d <= box.L[a];
          u[a] = std::min(d * box.inv_h[a], top[a]);
        }
        if (!inside)
          continue;
        const StaticVector<3> &b = velocities[i];
        const double q = Qn[i];
        mesh.deposit(u[0], u[1], u[2], Potentials(q, q * b[0], q * b[1], q * b[2]));
        if (box.images && !box.sheet)
          mesh.deposit(u[0], u[1], std::min((-r[2] - box.min[2]) * box.inv_h[2], top[2]), Potentials(-q, -q * b[0], -q * b[1], q * b[2]));
      }
    }
  });
  // Every node adds the meshes in their order, whatever the thread count,
  // and clears them for the next deposit.
  // In blocks of nodes that stay in the cache while the meshes are added.
  constexpr size_t block = 2048;
  parallel_for(VRL::number_of_threads, size_t(0), (nodes + block - 1) / block, [&](size_t, size_t b0, size_t b1) {
    for (size_t b = b0 * block, e = std::min(nodes, b1 * block); b < e; b += block)
      for (size_t k = 1; k < K; ++k) {
        Potentials *p = st.partial[k].data();
        for (size_t i = b, ie = std::min(e, b + block); i < ie; ++i) {
          sum[i] += p[i];
          p[i] = Potentials();
        }
      }
  });
}

void PICEngine::solve_potentials()
{
  Storage &st = *storage;
  const size_t mx = 2 * Nx, my = 2 * Ny, mz = 2 * Nz, kz = Nz + 1, plane = my * kz;
  const double scale = 1.0 / (8.0 * double(Nx) * double(Ny) * double(Nz));
  const Potentials *rho = st.partial[0].data();
  double *w = st.work.data();
  std::complex<double> *ws = st.work_spec.data();
  fftw_complex *spec = fftw_cast(ws);
  const std::complex<double> *gs = st.green_spec.data();
  // The backward transforms end in the Green mesh, which has been
  // transformed already.
  double *out = st.green.data();
  Potentials *phi = st.potential.data();
  const size_t py = Ny + 2, pz = Nz + 2;
  // Node e of the potential mesh is node e - 1 of the charge's, node -1
  // being node 2N - 1 of the doubled mesh.
  auto copy_plane = [&](size_t ie, int c) {
    const size_t i = ie == 0 ? mx - 1 : ie - 1;
    for (size_t je = 0; je < py; ++je) {
      const size_t j = je == 0 ? my - 1 : je - 1;
      const double *row = out + mz * (j + my * i);
      Potentials *dst = phi + pz * (je + py * ie);
      dst[0][c] = row[mz - 1] * scale;
      for (size_t k = 0; k <= Nz; ++k)
        dst[k + 1][c] = row[k] * scale;
    }
  };
  const size_t back_batches = st.back_y.batches();
  if (st.blocks.size() < VRL::effective_number_of_threads())
    st.blocks.resize(VRL::effective_number_of_threads(), FFTWComplexArray(mx * st.block_columns));
  for (int c = 0; c < 4; ++c) {
    // Plane by plane along z and y: only the charge octant of the work mesh
    // is read (with its zero tail along z), and the half spectrum gets zeros
    // where the padding's lines go. The planes x >= N are never read.
    parallel_for(VRL::number_of_threads, size_t(0), st.octant_z.batches(), [&](size_t, size_t b0, size_t b1) {
      for (size_t b = b0; b < b1; ++b) {
        const size_t i0 = st.octant_z.first(b), i1 = st.octant_z.end(b);
        for (size_t i = i0; i < i1; ++i) {
          for (size_t j = 0; j < Ny; ++j) {
            double *row = w + mz * (j + my * i);
            const Potentials *src = rho + Nz * (j + Ny * i);
            for (size_t k = 0; k < Nz; ++k)
              row[k] = src[k][c];
            std::fill(row + Nz, row + mz, 0.0);
          }
          std::fill_n(ws + kz * (Ny + my * i), kz * (my - Ny), std::complex<double>());
        }
        st.octant_z.run(b, w, spec);
        st.octant_y.run(b, spec, spec);
      }
    });
    // Along x in blocks of columns, times the Green's spectrum, and back.
    parallel_for(VRL::number_of_threads, size_t(0), st.block_count, [&](size_t task, size_t b0, size_t b1) {
      std::complex<double> *block = st.blocks[task].data();
      const size_t C = st.block_columns;
      for (size_t b = b0; b < b1; ++b) {
        const size_t e0 = b * C, m = std::min(C, plane - e0);
        for (size_t i = 0; i < Nx; ++i)
          std::copy_n(ws + plane * i + e0, m, block + C * i);
        std::fill_n(block + C * Nx, C * (mx - Nx), std::complex<double>());
        (m < C ? st.short_forward : st.block_forward).run(0, block, block);
        for (size_t i = 0; i < mx; ++i) {
          std::complex<double> *row = block + C * i;
          const std::complex<double> *g = gs + plane * i + e0;
          for (size_t e = 0; e < m; ++e)
            row[e] *= g[e];
        }
        (m < C ? st.short_backward : st.block_backward).run(0, block, block);
        for (size_t i = 0; i <= Nx; ++i)
          std::copy_n(block + C * i, m, ws + plane * i + e0);
        std::copy_n(block + C * (mx - 1), m, ws + plane * (mx - 1) + e0);
      }
    });
    // Plane by plane along y and z, the potential copied as each is done;
    // the last item is the plane x = 2N - 1.
    parallel_for(VRL::number_of_threads, size_t(0), back_batches + 1, [&](size_t, size_t b0, size_t b1) {
      for (size_t b = b0; b < b1; ++b) {
        if (b == back_batches) {
          st.back_y_last.run(0, spec + plane * (mx - 1), spec + plane * (mx - 1));
          st.back_z_last.run(0, spec + plane * (mx - 1), out + my * mz * (mx - 1));
          st.back_z_corner.run(0, spec + plane * (mx - 1) + kz * (my - 1), out + my * mz * (mx - 1) + mz * (my - 1));
          copy_plane(0, c);
          continue;
        }
        st.back_y.run(b, spec, spec);
        st.back_z.run(b, spec, out);
        st.back_z_row.run(b, spec + kz * (my - 1), out + mz * (my - 1));
        for (size_t i = st.back_y.first(b), e = st.back_y.end(b); i < e; ++i)
          copy_plane(i + 1, c);
      }
    });
  }
}

void PICEngine::gather(MatrixNd &force, bool rotated)
{
  const GatherJob job{storage->potential, selected.data(), positions.data(), moving.data(), force, box.min, box.L, box.inv_h,
                      {double(Nx - 1), double(Ny - 1), double(Nz - 1)}, beta_bar, gamma, rotated, mirror.rotation, storage->partial[0].data(), box.sheet};
  parallel_for(VRL::number_of_threads, size_t(0), moving.size(), [&](size_t, size_t i0, size_t i1) { gather_range(job, i0, i1); });
}

template void PICEngine::compute_force_<Bunch6d>(MatrixNd &, const Bunch6d &, const ParticleSelector &);
template void PICEngine::compute_force_<Bunch6dT>(MatrixNd &, const Bunch6dT &, const ParticleSelector &);
