#include "vireloc/spacecharge/PICEngine.hh"

#include <fftw3.h>
#include <immintrin.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

using Potentials = StaticVector<4>;

// Coulomb force in MeV/m between two elementary charges 1 mm apart, times 4 pi.
constexpr double field_to_force = 1.8095127390584238e-8;
}  // namespace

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

namespace {

constexpr double lost_row = std::numeric_limits<double>::quiet_NaN();

// Refuses what the meshes cannot be made for, before anything is allocated.
void check_sizes(size_t Nx, size_t Ny, size_t Nz)
{
  if (Nx == 1 || Ny == 1 || Nz == 1)
    throw std::invalid_argument("space-charge engine: every mesh axis needs at least 2 nodes, not 1");
  size_t n = 0, nn = 0;
  const bool overflow = __builtin_mul_overflow(Nx, Ny, &nn) || __builtin_mul_overflow(nn, Nz, &n) || Nx > size_t(INT_MAX / 2) ||
                        Ny > size_t(INT_MAX / 2) || Nz > size_t(INT_MAX / 2);
  // The four potentials' half spectra (about 128 bytes a node), the
  // potentials, one deposit mesh and the Green's octants, with room to spare.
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

// One node's four potentials as one vector, and two such as a pair (lanes
// 0-3 and 4-7, one AVX-512 register).
typedef double v4 __attribute__((vector_size(32), aligned(8)));
typedef double v8 __attribute__((vector_size(64)));

// The interior cubic weights of the three axes: value and slope weights of
// node m of axis a at s[m][a] and d[m][a] (lane 3 repeats z), each from the
// mesh's own rule, the three axes side by side.
struct AxisWeights {
  v4 s[4], d[4];
};

__attribute__((always_inline)) inline void interior_weights(const double t[3], AxisWeights &W)
{
  const v4 T = {t[0], t[1], t[2], t[2]};
  mesh_kernels::cubic_interior<0>(T, W.s);
  mesh_kernels::cubic_interior<1>(T, W.d);
}

// Of the AVX-512 build: a node doubled straight from memory (no shuffle),
// and the pair (p four times, q four times).
struct WideLoads {
  __attribute__((target("avx512f"))) static void twice(const v4 *node, v8 &r)
  {
    r = v8(_mm512_maskz_broadcast_f64x4(0xFF, _mm256_loadu_pd(reinterpret_cast<const double *>(node))));
  }
  static void pair(double p, double q, v8 &r)
  {
    const v4 P = {p, p, p, p}, Q = {q, q, q, q};
    r = __builtin_shufflevector(P, Q, 0, 1, 2, 3, 4, 5, 6, 7);
  }
};

// The potentials' gradients per node spacing next to the mesh faces (and
// outside the mesh), through the mesh's own end forms; not inlined, the
// same code for every build.
__attribute__((noinline)) void boundary_gradients(const TMesh3d_CINT<Potentials> &phi, const double u[3], double gx[4], double gy[4], double gz[4])
{
  const auto vg = phi.value_and_gradient(u[0], u[1], u[2]);
  for (int c = 0; c < 4; ++c) {
    gx[c] = vg.dx[c];
    gy[c] = vg.dy[c];
    gz[c] = vg.dz[c];
  }
}

// The three first derivatives (per node) of the four potentials' spline at
// the fractional node u. Inside the mesh, written out on the four doubles of
// each node: on four-wide vectors (AVX2 registers), or, wide, along z the
// value and the slope sums side by side on the node doubled, and along y
// and x the pairs (value, z slope) and (x slope, z slope). Every lane sums
// in the same order in both forms, so they give the same bits.
template <bool wide>
__attribute__((always_inline)) inline void gradients(const TMesh3d_CINT<Potentials> &phi, const double u[3], double gx[4], double gy[4], double gz[4])
{
  const size_t nx = phi.size1(), ny = phi.size2(), nz = phi.size3();
  size_t i = 0, j = 0, k = 0;
  double t[3] = {0.0, 0.0, 0.0};
  const bool interior = mesh_kernels::locate(u[0], nx, i, t[0]) && mesh_kernels::locate(u[1], ny, j, t[1]) && mesh_kernels::locate(u[2], nz, k, t[2]) &&
                        i >= 1 && j >= 1 && k >= 1 && i + 2 < nx && j + 2 < ny && k + 2 < nz;
  if (!interior)
    return boundary_gradients(phi, u, gx, gy, gz);
  AxisWeights W;
  interior_weights(t, W);
  const auto &sx = W.s, &dx = W.d;  // [m][0]: x, [m][1]: y, [m][2]: z
  const v4 *base = reinterpret_cast<const v4 *>(phi.data() + (k - 1) + nz * ((j - 1) + ny * (i - 1)));
  if constexpr (wide) {
    v8 wz[4];
    for (int m = 0; m < 4; ++m)
      WideLoads::pair(sx[m][2], dx[m][2], wz[m]);
    v8 Gxz = {0, 0, 0, 0, 0, 0, 0, 0};
    v4 Gy = {0, 0, 0, 0};
    for (unsigned a = 0; a < 4; ++a) {
      v8 yz = {0, 0, 0, 0, 0, 0, 0, 0};  // (value, z slope) summed along y
      v4 dyy = {0, 0, 0, 0};
      for (unsigned b = 0; b < 4; ++b) {
        const v4 *row = base + nz * (b + ny * a);
        v8 r0, r1, r2, r3;
        WideLoads::twice(row, r0);
        WideLoads::twice(row + 1, r1);
        WideLoads::twice(row + 2, r2);
        WideLoads::twice(row + 3, r3);
        const v8 z = wz[0] * r0 + wz[1] * r1 + wz[2] * r2 + wz[3] * r3;
        yz += sx[b][1] * z;
        dyy += dx[b][1] * __builtin_shufflevector(z, z, 0, 1, 2, 3);
      }
      v8 w;
      WideLoads::pair(dx[a][0], sx[a][0], w);
      Gxz += w * yz;
      Gy += sx[a][0] * dyy;
    }
    for (int c = 0; c < 4; ++c) {
      gx[c] = Gxz[c];
      gy[c] = Gy[c];
      gz[c] = Gxz[c + 4];
    }
  } else {
    v4 Gx = {0, 0, 0, 0}, Gy = Gx, Gz = Gx;
    for (unsigned a = 0; a < 4; ++a) {
      v4 vy = {0, 0, 0, 0}, dyy = vy, dzy = vy;
      for (unsigned b = 0; b < 4; ++b) {
        const v4 *row = base + nz * (b + ny * a);
        const v4 r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
        const v4 vz = sx[0][2] * r0 + sx[1][2] * r1 + sx[2][2] * r2 + sx[3][2] * r3;
        const v4 dzz = dx[0][2] * r0 + dx[1][2] * r1 + dx[2][2] * r2 + dx[3][2] * r3;
        vy += sx[b][1] * vz;
        dyy += dx[b][1] * vz;
        dzy += sx[b][1] * dzz;
      }
      Gx += dx[a][0] * vy;
      Gy += sx[a][0] * dyy;
      Gz += sx[a][0] * dzy;
    }
    for (int c = 0; c < 4; ++c) {
      gx[c] = Gx[c];
      gy[c] = Gy[c];
      gz[c] = Gz[c];
    }
  }
}

// One node's four potentials as one vector, stored over a Potentials.
typedef double node_v4 __attribute__((vector_size(32), aligned(8), may_alias));

// TMesh3d::deposit of one node value, its loops written out for a cell
// whose eight corners all lie in the mesh: the same products (value wx) wy,
// then times wz, each added once, so the same bits.
__attribute__((always_inline)) inline void deposit_node_value(TMesh3d<Potentials> &mesh, double u, double v, double w, node_v4 value)
{
  const size_t nx = mesh.size1(), ny = mesh.size2(), nz = mesh.size3();
  size_t i, j, k;
  double tx, ty, tz;
  if (!mesh_kernels::locate(u, nx, i, tx) || !mesh_kernels::locate(v, ny, j, ty) || !mesh_kernels::locate(w, nz, k, tz))
    return;
  if (!(i + 1 < nx && j + 1 < ny && k + 1 < nz)) {
    mesh.deposit(u, v, w, Potentials(value[0], value[1], value[2], value[3]));
    return;
  }
  node_v4 *row = reinterpret_cast<node_v4 *>(mesh.data() + k + nz * (j + ny * i));
  const double z0 = 1.0 - tz, z1 = tz;
  for (unsigned a = 0; a < 2; ++a) {
    const node_v4 va = value * (a ? tx : 1.0 - tx);
    const node_v4 v0 = va * (1.0 - ty), v1 = va * ty;
    node_v4 *r0 = row + nz * ny * a, *r1 = r0 + nz;
    r0[0] += v0 * z0;
    r0[1] += v0 * z1;
    r1[0] += v1 * z0;
    r1[1] += v1 * z1;
  }
}

// The fractional node (0 to top per axis) of the position r in the box
// [min, min + L]; false outside the box.
inline bool box_node(const StaticVector<3> &r, const double *min, const double *L, const double *inv_h, const double *top, double u[3])
{
  bool inside = true;
  for (int a = 0; a < 3; ++a) {
    const double d = r[a] - min[a];
    inside = inside && d >= 0.0 && d <= L[a];
    u[a] = std::min(d * inv_h[a], top[a]);
  }
  return inside;
}

// What the deposit of one slice reads, and the lost rows it writes.
struct DepositJob {
  const uint8_t *selected;
  const double *Qn, *beta_z;  // beta_z null: every selected particle is in the slice
  const StaticVector<3> *positions, *velocities;
  MatrixNd &force;
  double lo, hi;
  bool last, images, sheet;
  const double *min, *L, *inv_h;
  double top[3];
};

// The deposits of particles [i0, i1) into mesh, in their order. Each waits
// in a short queue while its cell's rows are fetched into the cache.
// Compiled also for AVX2, where a node's four potentials fill one register;
// the same bits.
__attribute__((target_clones("avx2", "default"))) void deposit_range(const DepositJob &job, TMesh3d<Potentials> &mesh, size_t i0, size_t i1)
{
  struct Pending {
    double u, v, w;
    node_v4 value;
  };
  constexpr unsigned depth = 8;
  Pending queue[depth];
  unsigned head = 0, count = 0;
  const size_t nx = mesh.size1(), ny = mesh.size2(), nz = mesh.size3();
  const char *data = reinterpret_cast<const char *>(mesh.data());
  // Inlined: a call would pass the vector differently in the two clones.
  auto push = [&](double u, double v, double w, const node_v4 &value) __attribute__((always_inline)) {
    if (u >= 0.0 && v >= 0.0 && w >= 0.0 && u < double(nx) && v < double(ny) && w < double(nz)) {
      const char *p = data + sizeof(Potentials) * (size_t(w) + nz * (size_t(v) + ny * size_t(u)));
      const size_t plane = sizeof(Potentials) * nz * ny, line = sizeof(Potentials) * nz;
      __builtin_prefetch(p, 1);
      __builtin_prefetch(p + 63, 1);
      __builtin_prefetch(p + line, 1);
      __builtin_prefetch(p + line + 63, 1);
      __builtin_prefetch(p + plane, 1);
      __builtin_prefetch(p + plane + 63, 1);
      __builtin_prefetch(p + plane + line, 1);
      __builtin_prefetch(p + plane + line + 63, 1);
    }
    if (count == depth) {
      const Pending &d = queue[head];
      deposit_node_value(mesh, d.u, d.v, d.w, d.value);
    } else
      ++count;
    queue[head] = Pending{u, v, w, value};
    head = head + 1 == depth ? 0 : head + 1;
  };
  for (size_t i = i0; i < i1; ++i) {
    if (!job.selected[i] || job.Qn[i] == 0.0 || (job.beta_z && !in_slice(job.beta_z[i], job.lo, job.hi, job.last)))
      continue;
    const StaticVector<3> &r = job.positions[i];
    if (job.images && r[2] < 0.0) {
      // Behind the cathode: lost.
      job.force(i, 0) = job.force(i, 1) = job.force(i, 2) = lost_row;
      continue;
    }
    double u[3];
    if (!box_node(r, job.min, job.L, job.inv_h, job.top, u))
      continue;
    const StaticVector<3> &b = job.velocities[i];
    const double q = job.Qn[i];
    push(u[0], u[1], u[2], node_v4{q, q * b[0], q * b[1], q * b[2]});
    if (job.images && !job.sheet)
      push(u[0], u[1], std::min((-r[2] - job.min[2]) * job.inv_h[2], job.top[2]), node_v4{-q, -q * b[0], -q * b[1], q * b[2]});
  }
  // The queue's rest, oldest first.
  for (unsigned c = 0, at = count == depth ? head : 0; c < count; ++c, at = at + 1 == depth ? 0 : at + 1)
    deposit_node_value(mesh, queue[at].u, queue[at].v, queue[at].w, queue[at].value);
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
  // Every charge on the cathode: the deposit, for the images' own field,
  // and what each particle deposited (charge, rest-frame velocity), whose
  // own image is left out: a macro-particle is a piece of a continuous
  // layer, pulled by the image of the layer, not by its own as a point.
  const Potentials *rho;
  bool sheet;
  const double *Qn;
  const StaticVector<3> *velocities;
  // A thin layer solved as flat: its own field at the nodes (deposit_layer),
  // each particle's fractional node across it, and that axis (-1: none).
  const Potentials *layer;
  const double *layer_u;
  int layer_axis;
  // Charges lifted off the cathode and solved on it: per column node, the
  // normal field that their images' real distance takes off the image
  // layer's (image_distance_field); null when every charge lies on it.
  const double *lift;
};

// The thin layer's own field at one particle: its sheets' normal E and the
// tangential B of their currents, K x n, interpolated linearly between the
// nodes with the deposit's weights (so the particle's own charge cancels).
void add_layer_field(const GatherJob &job, size_t p, const double u[3], StaticVector<3> &Er, StaticVector<3> &Br)
{
  const int a = job.layer_axis;
  const size_t n[3] = {job.phi.size1() - 2, job.phi.size2() - 2, job.phi.size3() - 2};
  const size_t stride[3] = {n[1] * n[2], n[2], 1};
  double w[3][2];
  size_t at = 0;
  for (int c = 0; c < 3; ++c) {
    const double uc = c == a ? job.layer_u[p] : u[c];
    const size_t i = std::min(size_t(uc), n[c] - 2);
    const double t = uc - double(i);
    w[c][0] = 1.0 - t;
    w[c][1] = t;
    at += i * stride[c];
  }
  Potentials F;
  for (unsigned x = 0; x < 2; ++x)
    for (unsigned y = 0; y < 2; ++y)
      for (unsigned z = 0; z < 2; ++z)
        F += (w[0][x] * w[1][y] * w[2][z]) * job.layer[at + x * stride[0] + y * stride[1] + z * stride[2]];
  StaticVector<3> normal(0.0, 0.0, 0.0);
  normal[a] = 1.0;
  Er[a] += F[0];
  Br += cross(StaticVector<3>(F[1], F[2], F[3]), normal);
}

// Bilinear weights (the deposit's own) of the column nodes around (u0, u1)
// of an nx x ny plane of columns nz apart, and those columns' offsets.
void column_weights(size_t nx, size_t ny, size_t nz, double u0, double u1, double w[4], size_t at[4])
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
Potentials column_density(const Potentials *rho, size_t nx, size_t ny, size_t nz, double u0, double u1)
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

// A particle inside the mesh box: its row, fractional node and the
// potentials' gradients there (per node).
struct GatherPoint {
  size_t i;
  double u[3], gx[4], gy[4], gz[4];
};
constexpr size_t gather_block = 32;
// The particles a thread takes at a time.
constexpr size_t gather_stretch = 4096;

// The points of the particles i0 .. i1 - 1 (at most gather_block of them)
// that are selected, not lost and inside the box; returns their count.
template <bool wide>
__attribute__((always_inline)) inline size_t gather_points(const GatherJob &job, size_t i0, size_t i1, GatherPoint *points)
{
  size_t n = 0;
  for (size_t i = i0; i < i1; ++i) {
    if (!job.selected[i] || std::isnan(job.force(i, 0)))
      continue;
    const StaticVector<3> &r = job.positions[i];
    GatherPoint &p = points[n];
    bool inside = true;
    for (int a = 0; a < 3; ++a) {
      const double d = r[a] - job.min[a];
      inside = inside && d >= 0.0 && d <= job.L[a];
      p.u[a] = std::min(d * job.inv_h[a], job.top[a]);
    }
    if (!inside)
      continue;
    const double ue[3] = {p.u[0] + 1.0, p.u[1] + 1.0, p.u[2] + 1.0};  // the potential mesh starts a node earlier
    gradients<wide>(job.phi, ue, p.gx, p.gy, p.gz);
    p.i = i;
    ++n;
  }
  return n;
}

// The AVX-512 build, everything but the faces' end forms inlined.
__attribute__((target("avx512f"), flatten)) size_t gather_points_wide(const GatherJob &job, size_t i0, size_t i1, GatherPoint *points)
{
  return gather_points<true>(job, i0, i1, points);
}

// The potentials' gradients at each particle, taken to the laboratory as
// E + v x B. The gradients come in blocks, from the AVX-512 build of the
// sums where the processor has it; built also for AVX2 and the baseline.
// Without contraction or reassociation all give the same bits.
std::atomic<bool> wide_gather{true};

__attribute__((target_clones("avx2", "default"))) void gather_range(const GatherJob &job, size_t i0, size_t i1)
{
  static const bool has_wide = __builtin_cpu_supports("avx512f");
  const bool wide = has_wide && wide_gather.load(std::memory_order_relaxed);
  const StaticVector<3> b = job.beta;
  const double g = job.gamma, g2 = g * g / (g + 1.0);
  const double ix = job.inv_h[0], iy = job.inv_h[1], iz = job.inv_h[2];
  GatherPoint points[gather_block];
  for (size_t block = i0; block < i1; block += gather_block) {
    const size_t end = std::min(i1, block + gather_block);
    const size_t n = wide ? gather_points_wide(job, block, end, points) : gather_points<false>(job, block, end, points);
    for (size_t k = 0; k < n; ++k) {
      const GatherPoint &p = points[k];
      const size_t i = p.i;
      const double *u = p.u, *gx = p.gx, *gy = p.gy, *gz = p.gz;
      // Rest frame: E' = -grad phi, B' = curl A.
      StaticVector<3> Er(-gx[0] * ix, -gy[0] * iy, -gz[0] * iz);
      StaticVector<3> Br(gy[3] * iy - gz[2] * iz, gz[1] * iz - gx[3] * ix, gx[2] * ix - gy[1] * iy);
      if (job.sheet) {
        // The mesh field is the charges' own, halfway through their layer. The
        // images coincide with the charges: they cancel the tangential E and
        // the normal B and double the rest, and their layer adds its field
        // just outside it, -sigma / 2 normal to the plane and K x n / 2.
        double w[4];
        size_t at[4];
        column_weights(job.phi.size1() - 2, job.phi.size2() - 2, 1, u[0], u[1], w, at);
        const double own = job.Qn[i] * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3]);
        const StaticVector<3> &bo = job.velocities[i];
        const Potentials s =
            (column_density(job.rho, job.phi.size1() - 2, job.phi.size2() - 2, job.phi.size3() - 2, u[0], u[1]) - Potentials(own, own * bo[0], own * bo[1], own * bo[2])) *
            (ix * iy);
        Er = StaticVector<3>(0.0, 0.0, 2.0 * Er[2] - 0.5 * s[0]);
        if (job.lift)
          Er[2] += w[0] * job.lift[at[0]] + w[1] * job.lift[at[1]] + w[2] * job.lift[at[2]] + w[3] * job.lift[at[3]];
        Br = StaticVector<3>(2.0 * Br[0] - 0.5 * s[2], 2.0 * Br[1] + 0.5 * s[1], 0.0);
      }
      if (job.layer_axis >= 0)
        add_layer_field(job, i, u, Er, Br);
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
}

}  // namespace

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
  TMesh3d_CINT<Potentials> potential;
  // The deposit's meshes; all but the first are zero between deposits.
  std::vector<TMesh3d<Potentials>> partial;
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
  // Per stretch of an s-based bunch: the sums of its mean arrival time.
  std::vector<bunch_means::CompensatedPair> arrival_sums;
  // A thin layer's deposit and then its own field (made at first use).
  TMesh3d<Potentials> layer{2, 2, 2};
  // Charges lifted off the cathode but solved on it: per column node their
  // charge and charge times height, then the images' distance field.
  std::vector<double> lift_q, lift_qz;

  Storage(size_t Nx_, size_t Ny_, size_t Nz_)
      : Nx(Nx_), Ny(Ny_), Nz(Nz_), green(GreenMesh::octant(Nx, Ny, Nz)), green_spec(green.num_elements()), smooth_spec(green.num_elements()),
        potential(Nx + 2, Ny + 2, Nz + 2)
  {
    using K = BatchedLines::Kind;
    using M = BatchedLines::Moving;
    // Estimated plans: planning does not time anything, so the transforms,
    // hence the results, are the same from run to run.
    const unsigned flags = FFTW_ESTIMATE, keep = FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;
    const int n0 = int(2 * Nx), n1 = int(2 * Ny), n2 = int(2 * Nz);
    // Half spectrum: n2 / 2 + 1 = Nz + 1 values per line.
    const int kz = int(Nz + 1), plane = n1 * kz, rplane = n1 * n2;
    const BatchedLines::Axis z_r2c{n2, 1, 1}, z_c2r{n2, 1, 1}, y{n1, kz, kz}, one{1, 0, 0};
    const BatchedLines::Shape full_z_shape{z_r2c, {n0, rplane, plane}, {n1, n2, kz}}, full_y_shape{y, {n0, plane, plane}, {kz, 1, 1}};
    // Whole planes per batch: one, or two where a plane's size is no
    // multiple of 64 bytes. The batches of every plane pass coincide.
    const size_t per_plane =
        std::max(BatchedLines::aligned_items(K::r2c, full_z_shape), BatchedLines::aligned_items(K::forward, full_y_shape));
    spectra.assign(4, FFTWComplexArray((Nx + 2) * size_t(plane)));
    scratch.resize(1);
    // Narrow blocks of columns: a block of 2N rows stays in the level-1
    // cache while it is transformed, and its rows, a few cache lines apart,
    // do not fall on the same cache sets.
    // 32 columns in rows of 36 values (576 bytes).
    block_columns = 32;
    block_row = block_columns + 4;
    block_count = (size_t(plane) + block_columns - 1) / block_columns;
    scratch[0].lines.resize(per_plane * (Ny + 2) * size_t(n2));
    scratch[0].block.resize(size_t(n0) * block_row);
    scratch[0].planes.resize(per_plane * size_t(plane));

    double *g = green.data(), *gs = green_spec.data(), *lines = scratch[0].lines.data();
    fftw_complex *spec = fftw_cast(spectra[0].data()), *block = fftw_cast(scratch[0].block.data()), *back = fftw_cast(scratch[0].planes.data());
    // Octant rows are whole multiples of 64 bytes: any count of lines or
    // planes per batch keeps the alignment.
    const int gz = int(green.size3()), gplane = int(Ny + 1) * gz;
    const BatchedLines::Axis along_z{int(Nz + 1), 1, 1}, along_y{int(Ny + 1), gz, gz}, along_x{int(Nx + 1), gplane, gplane};
    const BatchedLines::Axis octant_planes{int(Nx + 1), gplane, gplane};
    even_z = BatchedLines(plans, K::even, {along_z, octant_planes, along_y}, 1, g, gs, flags);
    even_y = BatchedLines(plans, K::even, {along_y, octant_planes, along_z}, 1, gs, gs, flags);
    even_x = BatchedLines(plans, K::even, {along_x, along_y, along_z}, 1, gs, gs, flags);

    const int in_plane = int(Ny) * n2, out_plane = int(Ny + 2) * n2;
    octant_z = BatchedLines(plans, K::r2c, {z_r2c, {int(Nx), in_plane, plane}, {int(Ny), n2, kz}}, per_plane, lines, spec, keep, M::output);
    octant_y = BatchedLines(plans, K::forward, {y, {int(Nx), plane, plane}, {kz, 1, 1}}, per_plane, spec, spec, flags);
    const int C = int(block_columns), rest = int(size_t(plane) - (block_count - 1) * block_columns);
    const BatchedLines::Axis block_x{n0, int(block_row), int(block_row)};
    block_forward = BatchedLines(plans, K::forward, {block_x, one, {C, 1, 1}}, 1, block, block, flags);
    block_backward = BatchedLines(plans, K::backward, {block_x, one, {C, 1, 1}}, 1, block, block, flags);
    if (rest < C) {
      short_forward = BatchedLines(plans, K::forward, {block_x, one, {rest, 1, 1}}, 1, block, block, flags);
      short_backward = BatchedLines(plans, K::backward, {block_x, one, {rest, 1, 1}}, 1, block, block, flags);
    }
    const BatchedLines::Axis back_planes{int(Nx + 2), plane, out_plane};
    back_y = BatchedLines(plans, K::backward, {y, {int(Nx + 2), plane, plane}, {kz, 1, 1}}, per_plane, spec, back, flags, M::input);
    back_z = BatchedLines(plans, K::c2r, {z_c2r, back_planes, {int(Ny + 1), kz, n2}}, per_plane, back, lines, flags, M::neither);
    back_z_row = BatchedLines(plans, K::c2r, {z_c2r, back_planes, one}, per_plane, back + size_t(kz) * (n1 - 1), lines + (Ny + 1) * size_t(n2), flags,
                              M::neither);
    std::fill(smooth_spec.begin(), smooth_spec.end(), 1.0);
  }

  // One set of arrays for each task of a loop of the current thread count.
  void scratch_for_threads()
  {
    const size_t n = VRL::effective_number_of_threads();
    if (scratch.size() < n)
      scratch.resize(n, Scratch{FFTWRealArray(scratch[0].lines.size()), FFTWComplexArray(scratch[0].block.size()),
                                FFTWComplexArray(scratch[0].planes.size())});
  }

  // The spectrum of the octant in (GreenMesh::octant's layout) into the
  // same layout, times factor when given.
  void transform_even(double *in, double *spectrum, const double *factor)
  {
    fixed_stretches::each(even_z.batches(), [&](size_t, size_t b) {
      even_z.run(b, in, spectrum);
      even_y.run(b, spectrum, spectrum);
    });
    const size_t gz = green.size3(), gplane = (Ny + 1) * gz;
    fixed_stretches::each(even_x.batches(), [&](size_t, size_t b) {
      even_x.run(b, spectrum, spectrum);
      if (factor)
        for (size_t i = 0; i <= Nx; ++i)
          for (size_t k = 0, at = gz * b + gplane * i; k <= Nz; ++k)
            spectrum[at + k] *= factor[at + k];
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
      mirror_tolerance(other.mirror_tolerance), velocity_slices(other.velocity_slices), fused_frame(other.fused_frame)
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
  fused_frame = other.fused_frame;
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
    std::fill(st.smooth_spec.begin(), st.smooth_spec.end(), 1.0);
    return;
  }
  // A normalised Gaussian centred on node 0 of the periodic doubled mesh,
  // made in the Green's function's octant (which is computed again anyway);
  // the sum counts every mirror node.
  std::fill_n(st.green.data(), st.green.num_elements(), 0.0);
  double sum = 0.0;
  for (size_t i = 0; i < Nx; ++i)
    for (size_t j = 0; j < Ny; ++j)
      for (size_t k = 0; k < Nz; ++k) {
        const double a = double(i) / s, b = double(j) / s, c = double(k) / s;
        const double g = std::exp(-(a * a + b * b + c * c));
        st.green.elem(i, j, k) = g;
        const unsigned copies = (i ? 2u : 1u) * (j ? 2u : 1u) * (k ? 2u : 1u);
        for (unsigned m = 0; m < copies; ++m)
          sum += g;
      }
  double *w = st.green.data();
  for (size_t n = 0; n < st.green.num_elements(); ++n)
    w[n] /= sum;
  st.transform_even(st.green.data(), st.smooth_spec.data(), nullptr);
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

template <typename B>
PICEngine::Extent PICEngine::frame_and_extent(const B &bunch, double t_ref, const StaticVector<3> &beta, bool lab_kept)
{
  constexpr bool time_based = std::is_same_v<B, Bunch6dT>;
  const auto &P = bunch.particles;
  const size_t n = P.size();
  positions.resize(n);
  velocities.resize(n);
  const Boost boost(beta, bunch.coasting());
  // The stretches, and the order within each, of extent().
  return fixed_stretches::reduce<Extent>(n, [&](Extent &acc, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      if (!selected[i])
        continue;
      const StaticVector<3> &v = moving[i].v;
      StaticVector<3> r;
      if (lab_kept)
        r = positions[i];
      else if constexpr (time_based)
        r = StaticVector<3>(P[i].X, P[i].Y, P[i].Z);
      else
        r = StaticVector<3>(P[i].x, P[i].y, P[i].t);
      if constexpr (!time_based) {
        const double dt = t_ref - r[2];
        r = StaticVector<3>(r[0] + v[0] * dt, r[1] + v[1] * dt, v[2] * dt);
      }
      boost.store(r, v, positions[i], velocities[i]);
      acc.add_point(positions[i]);
    }
    acc.spread.finish();
  });
}

PICEngine::Extent PICEngine::extent() const
{
  return fixed_stretches::reduce<Extent>(positions.size(), [&](Extent &acc, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (selected[i])
        acc.add_point(positions[i]);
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

namespace {
// The box's minimum extent (mm) on every axis.
constexpr double min_box_extent = 0.001;
// A span below the minimum extent and below this fraction of the other
// axes' longest cell is solved as flat.
constexpr double thin_fraction = 0.1;
// The layer next to the cathode reaches fully up to z1, the largest of a
// quarter of the longest transverse cell and two z cells, but at most a
// fortieth of the shorter transverse span, and fades out linearly to 2 z1.
constexpr double layer_transverse_cells = 0.25;
constexpr double layer_z_cells = 2.0;
constexpr double layer_span_fraction = 0.025;

// The cells of a box spanning D[a] on each axis (at least the minimum extent).
void box_cells(const size_t N[3], const double D[3], double h[3])
{
  for (int a = 0; a < 3; ++a)
    h[a] = std::max(D[a], min_box_extent) / double(N[a] - 1);
}

// The span at or below which axis a is solved as flat: a tenth of the other
// axes' longest cell, and below the minimum extent.
double flat_bound(int a, const double h[3])
{
  double h_ref = 0.0;
  for (int b = 0; b < 3; ++b)
    if (b != a)
      h_ref = std::max(h_ref, h[b]);
  return std::min(min_box_extent, thin_fraction * h_ref);
}

// The share of the full solve for a span D of a flat road's bound: 0 up to
// half the bound, rising to 1 at the bound and beyond.
double full_share(double D, double bound) { return !(D > 0.5 * bound) ? 0.0 : D >= bound ? 1.0 : 2.0 * D / bound - 1.0; }
}  // namespace

void PICEngine::flatten_thin_axes(const Extent &ext, double lo[3], double hi[3], int full_axis, bool cathode_layer)
{
  box.layer_axis = -1;
  const size_t N[3] = {Nx, Ny, Nz};
  double D[3], h[3];
  for (int a = 0; a < 3; ++a)
    D[a] = hi[a] - lo[a];
  box_cells(N, D, h);
  bool thin[3];
  int count = 0;
  for (int a = 0; a < 3; ++a) {
    // With the images on, the cathode's normal is flat for the layer next to
    // the cathode only (the rest of the bunch is solved on the mesh).
    const bool cathode_normal = a == 2 && box.images;
    thin[a] = D[a] > 0.0 && a != full_axis && (cathode_normal ? cathode_layer : D[a] <= flat_bound(a, h) && D[a] < min_box_extent);
    count += thin[a] ? 1 : 0;
  }
  if (count == 0)
    return;
  // The charges' own span across the layer (above the cathode with the images on).
  auto own = [&](int a, double &l, double &u) {
    l = (box.images && a == 2) ? std::max(ext.lo[2], 0.0) : ext.lo[a];
    u = ext.hi[a];
  };
  if (count == 1)
    for (int a = 0; a < 3; ++a) {
      bool spanned = thin[a];
      for (int b = 0; b < 3; ++b)
        spanned = spanned && (b == a || D[b] > 0.0);
      double l = 0.0, u = 0.0;
      own(a, l, u);
      if (spanned && u > l) {
        const double L = std::max(u - l, min_box_extent);
        box.layer_axis = a;
        box.layer_min = l + 0.5 * (u - l) - 0.5 * L;
        box.layer_inv_h = double(N[a] - 1) / L;
      }
    }
  double mid[3];
  for (int a = 0; a < 3; ++a)
    mid[a] = (box.images && a == 2) ? 0.0 : 0.5 * (lo[a] + hi[a]);
  const int la = box.layer_axis;
  const double top = la >= 0 ? double(N[la] - 1) : 0.0;
  layer_u.resize(positions.size());
  // Charges set onto the cathode keep their heights for their images' real
  // distance (image_distance_field).
  const bool onto_cathode = thin[2] && box.images;
  if (onto_cathode)
    height.resize(positions.size());
  fixed_stretches::each_stretch(positions.size(), fixed_stretches::length, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      if (!selected[i])
        continue;
      StaticVector<3> &r = positions[i];
      // Every selected particle gets its place across the layer, so that
      // nothing of an earlier computation is ever read.
      if (la >= 0)
        layer_u[i] = std::min(std::max(r[la] - box.layer_min, 0.0) * box.layer_inv_h, top);
      if (onto_cathode)
        height[i] = std::max(r[2], 0.0);
      if (box.images && r[2] < 0.0)
        continue;  // behind the cathode: lost in the deposit
      for (int a = 0; a < 3; ++a)
        if (thin[a])
          r[a] = mid[a];
    }
  });
  for (int a = 0; a < 3; ++a)
    if (thin[a])
      lo[a] = hi[a] = mid[a];
  if (onto_cathode) {
    box.sheet = true;
    box.lifted = ext.hi[2] > 0.0;
  }
}

double PICEngine::thick_share(const Extent &ext, const double lo[3], const double hi[3], int &axis) const
{
  axis = -1;
  const size_t N[3] = {Nx, Ny, Nz};
  double D[3], h[3];
  for (int a = 0; a < 3; ++a)
    D[a] = hi[a] - lo[a];
  box_cells(N, D, h);
  // Free space: a layer thin along one axis only, with at least as many
  // charges as columns across it (fewer charges are no layer: each keeps
  // the flat road's field of the others).
  double share = 0.0;
  for (int a = 0; a < 3; ++a) {
    if (!(D[a] > 0.0))
      continue;
    const double bound = flat_bound(a, h);
    if (D[a] > bound)
      continue;
    if (axis >= 0)
      return axis = -1, 0.0;  // thin along two axes
    axis = a;
    share = full_share(D[a], bound);
  }
  if (axis < 0 || double(ext.spread.count) < double(N[(axis + 1) % 3] * N[(axis + 2) % 3]))
    return axis = -1, 0.0;
  return share;
}

bool PICEngine::cathode_layer_shares(const Extent &ext)
{
  // Charges nearer the cathode than a couple of z cells fall with their
  // images on the same nodes and cancel there; nearer than a fraction of a
  // transverse cell, charge and image are one column of the mesh. Those are
  // solved as a layer: its sheets' own field across it and the image
  // sheets' pull, with the images' real distance, which holds while the
  // layer is thin beside its transverse span.
  const double zmax = std::max(ext.hi[2], 0.0);
  const double hz = 2.0 * zmax / double(Nz - 1);
  const double Lx = std::max(ext.hi[0] - ext.lo[0], min_box_extent), Ly = std::max(ext.hi[1] - ext.lo[1], min_box_extent);
  const double ht = std::max(Lx / double(Nx - 1), Ly / double(Ny - 1));
  const double z1 = std::min(std::max(layer_transverse_cells * ht, layer_z_cells * hz), layer_span_fraction * std::min(Lx, Ly));
  const size_t n = positions.size();
  layer_share.resize(n);
  struct Any {
    bool layer = false;
    void add(const Any &o) { layer = layer || o.layer; }
  };
  return fixed_stretches::reduce<Any>(n, [&](Any &acc, size_t b, size_t e) {
           for (size_t i = b; i < e; ++i) {
             if (!selected[i])
               continue;
             // Behind the cathode: lost in the mesh's deposit.
             const double z = positions[i][2];
             const double w = !(z >= 0.0) ? 0.0 : z <= z1 ? 1.0 : z >= 2.0 * z1 ? 0.0 : (2.0 * z1 - z) / z1;
             layer_share[i] = w;
             acc.layer = acc.layer || (w > 0.0 && charge[i] != 0.0);
           }
         })
      .layer;
}

void PICEngine::solve_with_cathode_layer(const Extent &ext, const double box_lo[3], const double box_hi[3], double coasting, double lo, double hi,
                                         bool last, MatrixNd &force, Stopwatch &clock)
{
  const size_t n = positions.size();
  part_charge.resize(n);
  layer_selected.resize(n);
  // The shares beyond the layer, with every particle in the box.
  bool bulk = false;
  for (size_t i = 0; i < n; ++i)
    if (selected[i]) {
      part_charge[i] = (1.0 - layer_share[i]) * charge[i];
      bulk = bulk || part_charge[i] != 0.0;
    }
  if (bulk) {
    double l[3] = {box_lo[0], box_lo[1], box_lo[2]}, h[3] = {box_hi[0], box_hi[1], box_hi[2]};
    flatten_thin_axes(ext, l, h, 2);
    solve_slice(l, h, coasting, lo, hi, last, true, force, clock, part_charge);
  }
  // The layer's shares, felt by the particles that have one: beyond it the
  // field of a thin layer and its images cancel.
  for (size_t i = 0; i < n; ++i) {
    layer_selected[i] = selected[i] && layer_share[i] > 0.0 && !std::isnan(force(i, 0));
    if (layer_selected[i])
      part_charge[i] = layer_share[i] * charge[i];
  }
  std::swap(selected, layer_selected);
  const Extent layer = extent();
  double l[3] = {layer.lo[0], layer.lo[1], -layer.hi[2]}, h[3] = {layer.hi[0], layer.hi[1], layer.hi[2]};
  box.images = true;
  box.sheet = layer.hi[2] <= 0.0;
  box.lifted = false;
  flatten_thin_axes(layer, l, h, -1, true);
  solve_slice(l, h, coasting, lo, hi, last, true, force, clock, part_charge);
  std::swap(selected, layer_selected);
}

void PICEngine::deposit_heights(MatrixNd &force, const std::vector<double> &Qn, double lo, double hi, bool last)
{
  Storage &st = *storage;
  const size_t columns = Nx * Ny;
  st.lift_q.assign(columns, 0.0);
  st.lift_qz.assign(columns, 0.0);
  // In the particles' order on one thread: the same sums at every thread count.
  for (size_t i = 0, n = positions.size(); i < n; ++i) {
    double u[3];
    if (!deposited_in_slice(i, Qn, force, lo, hi, last) || !box_fraction(positions[i], -1, u))
      continue;
    double w[4];
    size_t at[4];
    column_weights(Nx, Ny, 1, u[0], u[1], w, at);
    for (int c = 0; c < 4; ++c) {
      st.lift_q[at[c]] += w[c] * Qn[i];
      st.lift_qz[at[c]] += w[c] * Qn[i] * height[i];
    }
  }
}

void PICEngine::image_distance_field()
{
  // Across a column whose charges stand at the mean height zc above the
  // cathode, the images at -zc and the charges' own sheet change the normal
  // field by 2 zc div E_t of the charges' own tangential field (Gauss's law
  // above a sheet, E_t of the images being -E_t): -2 zc times the in-plane
  // Laplacian of their potential, taken on the cathode plane, where the
  // mesh holds them. Into lift_qz, per column node.
  Storage &st = *storage;
  const TMesh3d_CINT<Potentials> &phi = st.potential;
  const size_t py = Ny + 2, pz = Nz + 2;
  const double uz = -box.min[2] * box.inv_h[2];
  const size_t k0 = std::min(size_t(uz), Nz - 2);
  const double tz = uz - double(k0);
  const double ix2 = box.inv_h[0] * box.inv_h[0], iy2 = box.inv_h[1] * box.inv_h[1];
  auto at = [&](size_t i, size_t j, size_t k) { return phi.data()[k + pz * (j + py * i)][0]; };  // potential-mesh node
  auto laplacian = [&](size_t i, size_t j, size_t k) {  // charge node (i, j, k): potential node (i + 1, j + 1, k + 1)
    const double c = at(i + 1, j + 1, k + 1);
    return (at(i + 2, j + 1, k + 1) - 2.0 * c + at(i, j + 1, k + 1)) * ix2 + (at(i + 1, j + 2, k + 1) - 2.0 * c + at(i + 1, j, k + 1)) * iy2;
  };
  fixed_stretches::each_stretch(Nx, 1, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      for (size_t j = 0; j < Ny; ++j) {
        const size_t c = j + Ny * i;
        const double q = st.lift_q[c];
        if (q == 0.0) {
          st.lift_qz[c] = 0.0;
          continue;
        }
        const double lap = tz == 0.0 ? laplacian(i, j, k0) : (1.0 - tz) * laplacian(i, j, k0) + tz * laplacian(i, j, k0 + 1);
        st.lift_qz[c] = -2.0 * (st.lift_qz[c] / q) * lap;
      }
  });
}

bool PICEngine::deposited_in_slice(size_t i, const std::vector<double> &Qn, const MatrixNd &force, double lo, double hi, bool last) const
{
  const bool sliced = velocity_slices > 1;  // else no beta_z: every selected particle is in the slice
  return selected[i] && Qn[i] != 0.0 && (!sliced || in_slice(beta_z[i], lo, hi, last)) && !std::isnan(force(i, 0));
}

bool PICEngine::box_fraction(const StaticVector<3> &r, int skip, double u[3]) const
{
  const size_t N[3] = {Nx, Ny, Nz};
  bool inside = true;
  for (int c = 0; c < 3; ++c) {
    const double dc = r[c] - box.min[c];
    inside = inside && dc >= 0.0 && dc <= box.L[c];
    u[c] = c == skip ? 0.0 : std::min(dc * box.inv_h[c], double(N[c] - 1));
  }
  return inside;
}

void PICEngine::deposit_layer(MatrixNd &force, const std::vector<double> &Qn, double lo, double hi, bool last)
{
  TMesh3d<Potentials> &mesh = storage->layer;
  if (mesh.size1() != Nx || mesh.size2() != Ny || mesh.size3() != Nz)
    mesh.resize(Nx, Ny, Nz);
  Potentials *d = mesh.data();
  const size_t nodes = Nx * Ny * Nz;
  std::fill(d, d + nodes, Potentials());
  const int a = box.layer_axis;
  // In the particles' order on one thread: the same sums at every thread count.
  for (size_t i = 0, n = positions.size(); i < n; ++i) {
    double u[3];
    if (!deposited_in_slice(i, Qn, force, lo, hi, last) || !box_fraction(positions[i], a, u))
      continue;
    u[a] = layer_u[i];
    const StaticVector<3> &b = velocities[i];
    const double q = Qn[i];
    mesh.deposit(u[0], u[1], u[2], Potentials(q, q * b[0], q * b[1], q * b[2]));
  }
  // Along each column: half of what lies below a node minus what lies above.
  const size_t N[3] = {Nx, Ny, Nz}, stride[3] = {Ny * Nz, Nz, 1};
  const int b = a == 0 ? 1 : 0, c = a == 2 ? 1 : 2;
  const double per_area = 0.5 * box.inv_h[b] * box.inv_h[c];
  parallel_for(VRL::number_of_threads, size_t(0), N[b], [&](size_t, size_t i0, size_t i1) {
    for (size_t ib = i0; ib < i1; ++ib)
      for (size_t ic = 0; ic < N[c]; ++ic) {
        Potentials *col = d + ib * stride[b] + ic * stride[c];
        Potentials total;
        for (size_t k = 0; k < N[a]; ++k)
          total += col[k * stride[a]];
        Potentials below;
        for (size_t k = 0; k < N[a]; ++k) {
          const Potentials here = col[k * stride[a]];
          col[k * stride[a]] = (below - (total - below - here)) * per_area;
          below += here;
        }
      }
  });
}

void PICEngine::place_box(const double lo[3], const double hi[3])
{
  const size_t N[3] = {Nx, Ny, Nz};
  for (int a = 0; a < 3; ++a) {
    const double cells = double(N[a] - 1), D = hi[a] - lo[a];
    const double L = (a == 2 && box.images && D > 0.0) ? D : std::max(D, min_box_extent);
    box.min[a] = lo[a] + 0.5 * D - 0.5 * L;
    box.L[a] = L;
    box.inv_h[a] = cells / L;
  }
}

void PICEngine::solve_slice(const double box_lo[3], const double box_hi[3], double coasting, double lo, double hi, bool last, bool rotated,
                            MatrixNd &force, Stopwatch &clock, const std::vector<double> &Qn)
{
  place_box(box_lo, box_hi);
  const double hx = box.L[0] / double(Nx - 1), hy = box.L[1] / double(Ny - 1), hz = box.L[2] / double(Nz - 1);

  Storage &st = *storage;
  phase_times.frame += clock.lap();
  // The same box as last time (the bunch asked again, a frozen bunch):
  // the spectrum is reused, bit for bit what computing it again gives.
  const double key[4] = {hx, hy, hz, gamma * coasting};
  if (!(st.green_valid && std::equal(key, key + 4, st.green_key))) {
    st.green_valid = false;
    fill_green(st.green, hx, hy, hz, key[3]);
    st.transform_even(st.green.data(), st.green_spec.data(), smooth_width != 0.0 ? st.smooth_spec.data() : nullptr);
    std::copy(key, key + 4, st.green_key);
    st.green_valid = true;
  }
  phase_times.green += clock.lap();
  deposit_slice(force, Qn, lo, hi, last);
  if (box.layer_axis >= 0)
    deposit_layer(force, Qn, lo, hi, last);
  if (box.lifted)
    deposit_heights(force, Qn, lo, hi, last);
  phase_times.deposit += clock.lap();
  solve_potentials();
  if (box.lifted)
    image_distance_field();
  phase_times.fft += clock.lap();
  gather(force, rotated, Qn);
  phase_times.gather += clock.lap();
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
  // With one velocity slice every selected particle is in it: beta_z is
  // neither kept nor read.
  const bool sliced = velocity_slices > 1;
  selected.resize(n);
  if (sliced)
    beta_z.resize(n);
  charge.resize(n);
  moving.resize(n);
  bool use_mirror = false;
  if constexpr (time_based)
    use_mirror = !std::isnan(mirror.origin.x);
  const bool fused = fused_frame && !use_mirror;
  // For the fused change of frame the scan keeps the laboratory positions
  // (an s-based record's x, y and t) of the selected particles, so that the
  // first slice reads them instead of the records.
  bool lab_kept = fused;
  if (lab_kept)
    positions.resize(n);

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
  // The base selector's rule inlined, other selectors through their call.
  Scan scan;
  using Record = typename std::decay_t<decltype(P)>::value_type;
  bunch_statistics_detail::with_predicate<Record>(selector, [&](const auto takes) {
    scan = fixed_stretches::reduce<Scan>(n, [&](Scan &acc, size_t b, size_t e) {
      for (size_t sb = b; sb < e; sb += sum_stretch) {
        const size_t se = std::min(e, sb + sum_stretch);
        for (size_t i = sb; i < se; ++i) {
          selected[i] = takes(P[i]);
          if (!selected[i])
            continue;
          const Kinematics k = kinematics(P[i]);
          if (!k.finite) {
            acc.bad = std::min(acc.bad, i);
            continue;
          }
          ++acc.count;
          if (sliced)
            beta_z[i] = k.bz;
          acc.lo = std::min(acc.lo, k.bz);
          acc.hi = std::max(acc.hi, k.bz);
          charge[i] = (P[i].Q != 0.0 && P[i].N != 0.0) ? P[i].Q * P[i].N : 0.0;
          moving[i] = Moving{k.v, P[i].Q, P[i].N};
          if (lab_kept) {
            if constexpr (time_based)
              positions[i] = StaticVector<3>(P[i].X, P[i].Y, P[i].Z);
            else
              positions[i] = StaticVector<3>(P[i].x, P[i].y, P[i].t);
          }
          acc.Nv += P[i].N * k.v;
          acc.N += P[i].N;
        }
        if constexpr (!time_based)
          bunch_means::add_stretch(P, sb, se, arrival[sb / sum_stretch]);
      }
    });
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
  force.resize(n, 3);
  fixed_stretches::each_stretch(n, fixed_stretches::length, [&](size_t b, size_t e) { std::fill(force.row_data(b), force.row_data(e), 0.0); });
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
    Extent ext;
    if (fused) {
      ext = frame_and_extent(bunch, t_mean, beta, lab_kept);
      lab_kept = false;  // overwritten by this slice's frame
    }
    else if constexpr (time_based) {
      if (use_mirror) {
        // Everything of this slice, velocities included, along the mirror's axes.
        beta = q.inverse_rotate(beta);
        const StaticVector<3> origin(mirror.origin.x, mirror.origin.y, mirror.origin.z);
        change_reference_frame_cathode(bunch, beta, selector, [&](const ParticleT &p) {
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

    if (!fused)
      ext = extent();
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
    box.lifted = false;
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
    if (box.images) {
      // On the cathode: a sheet lying on it by the flat road; otherwise the
      // layer next to it (if any) by the flat road and the rest on the mesh.
      if (box.sheet)
        flatten_thin_axes(ext, box_lo, box_hi, -1);
      if (!box.sheet && cathode_layer_shares(ext))
        solve_with_cathode_layer(ext, box_lo, box_hi, bunch.coasting(), lo, hi, last, force, clock);
      else {
        if (!box.sheet)
          flatten_thin_axes(ext, box_lo, box_hi, 2);
        solve_slice(box_lo, box_hi, bunch.coasting(), lo, hi, last, use_mirror, force, clock, charge);
      }
      continue;
    }
    // A layer in free space with enough charges a little thinner than the
    // flat road's bound is solved both ways, the share of the full solve
    // growing from 0 at half the bound to 1 at the bound, so that the force
    // goes over smoothly.
    int thick_axis = -1;
    const double thick = thick_share(ext, box_lo, box_hi, thick_axis);
    const bool both = thick > 0.0 && thick < 1.0;
    if (both) {
      blend_positions = positions;
      blend_force = force;
    }
    for (int road = 0; road < (both ? 2 : 1); ++road) {
      if (road == 1) {
        // The full solve from the same start; the flat road's rows wait.
        std::swap(blend_force, force);
        positions = blend_positions;
        box_lo[2] = ext.lo[2];
        box_hi[2] = ext.hi[2];
      }
      flatten_thin_axes(ext, box_lo, box_hi, road == 1 || thick >= 1.0 ? thick_axis : -1);
      solve_slice(box_lo, box_hi, bunch.coasting(), lo, hi, last, use_mirror, force, clock, charge);
    }
    if (both)
      fixed_stretches::each_stretch(n, fixed_stretches::length, [&](size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
          for (size_t c = 0; c < 3; ++c)
            force(i, c) = (1.0 - thick) * blend_force(i, c) + thick * force(i, c);
      });
  }

  box_warnings::report(far_axis, outside, boundary_reach());
  if (use_mirror)
    fixed_stretches::each_stretch(n, fixed_stretches::length, [&](size_t b, size_t e) {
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
  fixed_stretches::each_stretch(nodes, 2048, [&](size_t b, size_t e) { std::fill(sum + b, sum + e, Potentials()); });
  const double *bz = velocity_slices > 1 ? beta_z.data() : nullptr;  // one slice: no beta_z, every selected particle in it
  const DepositJob job{selected.data(), Qn.data(), bz, positions.data(), velocities.data(), force, lo, hi, last, box.images, box.sheet,
                       box.min, box.L, box.inv_h, {top[0], top[1], top[2]}};
  fixed_stretches::each(K, [&](size_t, size_t k) { deposit_range(job, st.partial[k], k * n / K, (k + 1) * n / K); });
  // Every node adds the meshes in their order, whatever the thread count,
  // and clears them for the next deposit.
  // In blocks of nodes that stay in the cache while the meshes are added.
  constexpr size_t block = 2048;
  fixed_stretches::each_stretch(nodes, block, [&](size_t b, size_t e) {
    for (size_t k = 1; k < K; ++k) {
      Potentials *p = st.partial[k].data();
      for (size_t i = b; i < e; ++i) {
        sum[i] += p[i];
        p[i] = Potentials();
      }
    }
  });
}

void PICEngine::solve_potentials()
{
  Storage &st = *storage;
  st.scratch_for_threads();
  const size_t mx = 2 * Nx, my = 2 * Ny, mz = 2 * Nz, kz = Nz + 1, plane = my * kz;
  const double scale = 1.0 / (8.0 * double(Nx) * double(Ny) * double(Nz));
  const Potentials *rho = st.partial[0].data();
  const double *gs = st.green_spec.data();
  const size_t gz = st.green.size3(), gplane = (Ny + 1) * gz;
  Potentials *phi = st.potential.data();
  const size_t py = Ny + 2, pz = Nz + 2;
  // All four potentials of each item in turn, while its part of the
  // charge, of the Green's spectrum and of the potential mesh is cached.
  // Plane by plane along z and y: only the charge octant is read (with its
  // zero tail along z), and the half spectrum gets zeros where the
  // padding's lines go.
  fixed_stretches::each(st.octant_z.batches(), [&](size_t task, size_t b) {
    double *lines = st.scratch[task].lines.data();
    const size_t i0 = st.octant_z.first(b), i1 = st.octant_z.end(b);
    for (int c = 0; c < 4; ++c) {
      std::complex<double> *S = st.spectra[c].data();
      for (size_t i = i0; i < i1; ++i) {
        for (size_t j = 0; j < Ny; ++j) {
          double *row = lines + mz * (j + Ny * (i - i0));
          const Potentials *src = rho + Nz * (j + Ny * i);
          for (size_t k = 0; k < Nz; ++k)
            row[k] = src[k][c];
          std::fill(row + Nz, row + mz, 0.0);
        }
        std::fill_n(S + kz * (Ny + my * i), kz * (my - Ny), std::complex<double>());
      }
      st.octant_z.run(b, lines, S);
      st.octant_y.run(b, S, S);
    }
  });
  // Along x in blocks of columns, times the Green's spectrum, and back.
  fixed_stretches::each(st.block_count, [&](size_t task, size_t b) {
    std::complex<double> *block = st.scratch[task].block.data();
    const size_t C = st.block_columns, R = st.block_row;
    const size_t e0 = b * C, m = std::min(C, plane - e0);
    for (int c = 0; c < 4; ++c) {
      std::complex<double> *S = st.spectra[c].data();
      for (size_t i = 0; i < Nx; ++i)
        std::copy_n(S + plane * i + e0, m, block + R * i);
      std::fill_n(block + R * Nx, R * (mx - Nx), std::complex<double>());
      (m < C ? st.short_forward : st.block_forward).run(0, block, block);
      // The spectrum of the Green's function at (i, j, k) is its octant's
      // at (min(i, 2N - i), min(j, 2N - j), k); the block's columns are
      // runs of y lines.
      for (size_t i = 0; i < mx; ++i) {
        std::complex<double> *row = block + R * i;
        const double *g = gs + gplane * (i <= Nx ? i : mx - i);
        for (size_t e = 0, j = e0 / kz, k = e0 % kz; e < m; k = 0, ++j) {
          const size_t run = std::min(m - e, kz - k);
          const double *line = g + gz * (j <= Ny ? j : my - j) + k;
          for (size_t r = 0; r < run; ++r)
            row[e + r] *= line[r];
          e += run;
        }
      }
      (m < C ? st.short_backward : st.block_backward).run(0, block, block);
      for (size_t i = 0; i <= Nx; ++i)
        std::copy_n(block + R * i, m, S + plane * i + e0);
      std::copy_n(block + R * (mx - 1), m, S + plane * (Nx + 1) + e0);
    }
  });
  // Plane by plane along y and z, the potentials copied as each is done:
  // node e of the potential mesh is node e - 1 of the charge's, node -1
  // being node 2N - 1 of the doubled mesh (the last plane and line kept).
  fixed_stretches::each(st.back_y.batches(), [&](size_t task, size_t b) {
    double *lines = st.scratch[task].lines.data();
    std::complex<double> *back = st.scratch[task].planes.data();
    const size_t p0 = st.back_y.first(b), p1 = st.back_y.end(b);
    for (int c = 0; c < 4; ++c) {
      st.back_y.run(b, st.spectra[c].data(), back);
      st.back_z.run(b, back, lines);
      st.back_z_row.run(b, back + kz * (my - 1), lines + (Ny + 1) * mz);
      for (size_t p = p0; p < p1; ++p) {
        const size_t ie = p == Nx + 1 ? 0 : p + 1;
        for (size_t je = 0; je < py; ++je) {
          const double *row = lines + mz * ((je == 0 ? Ny + 1 : je - 1) + py * (p - p0));
          Potentials *dst = phi + pz * (je + py * ie);
          dst[0][c] = row[mz - 1] * scale;
          for (size_t k = 0; k <= Nz; ++k)
            dst[k + 1][c] = row[k] * scale;
        }
      }
    }
  });
}

void PICEngine::set_wide_gather(bool on) { wide_gather.store(on, std::memory_order_relaxed); }
bool PICEngine::get_wide_gather() { return wide_gather.load(std::memory_order_relaxed); }

void PICEngine::gather(MatrixNd &force, bool rotated, const std::vector<double> &Qn)
{
  const GatherJob job{storage->potential, selected.data(), positions.data(), moving.data(), force, box.min, box.L, box.inv_h,
                      {double(Nx - 1), double(Ny - 1), double(Nz - 1)}, beta_bar, gamma, rotated, mirror.rotation, storage->partial[0].data(), box.sheet,
                      Qn.data(), velocities.data(), storage->layer.data(), layer_u.data(), box.layer_axis,
                      box.lifted ? storage->lift_qz.data() : nullptr};
  fixed_stretches::each_stretch(moving.size(), gather_stretch, [&](size_t i0, size_t i1) { gather_range(job, i0, i1); });
}

template void PICEngine::compute_force_<Bunch6d>(MatrixNd &, const Bunch6d &, const ParticleSelector &);
template void PICEngine::compute_force_<Bunch6dT>(MatrixNd &, const Bunch6dT &, const ParticleSelector &);
