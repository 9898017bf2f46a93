// The particle-in-cell engine's mesh kernels: the cloud-in-cell deposit of
// charge and current and the gather of the potentials' gradients into
// forces, written out on vector registers with the same bits as the plain
// loops at every thread count.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"
#include "PICEngine_internals.hh"

using namespace pic_engine;

namespace {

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

// A column's four nodes along z from row, summed with the value and the
// slope weights of z.
__attribute__((always_inline)) inline void z_sums(const v4 *row, const AxisWeights &W, v4 &vz, v4 &dzz)
{
  const v4 r0 = row[0], r1 = row[1], r2 = row[2], r3 = row[3];
  vz = W.s[0][2] * r0 + W.s[1][2] * r1 + W.s[2][2] * r2 + W.s[3][2] * r3;
  dzz = W.d[0][2] * r0 + W.d[1][2] * r1 + W.d[2][2] * r2 + W.d[3][2] * r3;
}

// The three gradients from the z sums of the 4 x 4 columns about a point,
// column(a, b, vz, dzz) giving those of column (a, b), summed along y and
// then x.
template <typename Column>
__attribute__((always_inline)) inline void plane_sums(const AxisWeights &W, Column column, double gx[4], double gy[4], double gz[4])
{
  const auto &sx = W.s, &dx = W.d;
  v4 Gx = {0, 0, 0, 0}, Gy = Gx, Gz = Gx;
  for (unsigned a = 0; a < 4; ++a) {
    v4 vy = {0, 0, 0, 0}, dyy = vy, dzy = vy;
    for (unsigned b = 0; b < 4; ++b) {
      v4 vz, dzz;
      column(a, b, vz, dzz);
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
  } else
    plane_sums(
        W, [&](unsigned a, unsigned b, v4 &vz, v4 &dzz) __attribute__((always_inline)) { z_sums(base + nz * (b + ny * a), W, vz, dzz); }, gx, gy,
        gz);
}

// Of a sheet, every particle at the same fractional node ue along z of the
// potential mesh: per column (i, j) of that mesh, its four nodes about ue
// summed along z with the value and the slope weights, as gradients sums
// them, in cols[2 (j + ny i)] and cols[2 (j + ny i) + 1] (null: no sheet).
struct SheetColumns {
  const v4 *cols = nullptr;
  double ue = 0.0;
};

// gradients at u (u[2] being the sheet's ue) from the sheet's column sums:
// the same products and sums, so the same bits; false where the stencil
// leaves the interior (gradients' end forms then).
__attribute__((always_inline)) inline bool sheet_gradients(const TMesh3d_CINT<Potentials> &phi, const SheetColumns &sheet, const double u[3], double gx[4],
                                                          double gy[4], double gz[4])
{
  const size_t nx = phi.size1(), ny = phi.size2();
  size_t i = 0, j = 0;
  double t[3] = {0.0, 0.0, 0.0};
  if (!(mesh_kernels::locate(u[0], nx, i, t[0]) && mesh_kernels::locate(u[1], ny, j, t[1]) && i >= 1 && j >= 1 && i + 2 < nx && j + 2 < ny))
    return false;
  AxisWeights W;
  interior_weights(t, W);
  const v4 *base = sheet.cols + 2 * ((j - 1) + ny * (i - 1));
  plane_sums(
      W,
      [&](unsigned a, unsigned b, v4 &vz, v4 &dzz) __attribute__((always_inline)) {
        const v4 *col = base + 2 * (b + ny * a);
        vz = col[0];
        dzz = col[1];
      },
      gx, gy, gz);
  return true;
}

// The sheet's column sums (SheetColumns) at the fractional node ue along z
// into cols (2 (nx ny) vectors); false where ue's stencil leaves the
// interior.
bool sum_sheet_columns(const TMesh3d_CINT<Potentials> &phi, double ue, std::vector<double> &cols)
{
  const size_t nx = phi.size1(), ny = phi.size2(), nz = phi.size3();
  size_t k = 0;
  double t[3] = {0.0, 0.0, 0.0};
  if (!(mesh_kernels::locate(ue, nz, k, t[2]) && k >= 1 && k + 2 < nz))
    return false;
  AxisWeights W;
  interior_weights(t, W);
  cols.resize(8 * nx * ny);
  fixed_stretches::each_stretch(nx, 1, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      for (size_t j = 0; j < ny; ++j) {
        v4 vz, dzz;
        z_sums(reinterpret_cast<const v4 *>(phi.data() + (k - 1) + nz * (j + ny * i)), W, vz, dzz);
        double *out = cols.data() + 8 * (j + ny * i);
        for (int c = 0; c < 4; ++c) {
          out[c] = vz[c];
          out[4 + c] = dzz[c];
        }
      }
  });
  return true;
}

// One node's four potentials as one vector, stored over a Potentials.
typedef double node_v4 __attribute__((vector_size(32), aligned(8), may_alias));

// TMesh3d::deposit of one node value into the node planes [lo, hi) along
// x only, its loops written out for a cell whose eight corners all lie in
// the mesh: the same products (value wx) wy, then times wz, each added
// once, so the same bits.
template <bool banded>
__attribute__((always_inline)) inline void deposit_node_value(TMesh3d<Potentials> &mesh, double u, double v, double w, node_v4 value, size_t lo,
                                                              size_t hi)
{
  const size_t nx = mesh.size1(), ny = mesh.size2(), nz = mesh.size3();
  size_t i, j, k;
  double tx, ty, tz;
  if (!mesh_kernels::locate(u, nx, i, tx) || !mesh_kernels::locate(v, ny, j, ty) || !mesh_kernels::locate(w, nz, k, tz))
    return;
  if (!(i + 1 < nx && j + 1 < ny && k + 1 < nz)) {
    // A corner on the mesh's last node of some axis: only the nodes that
    // exist, as the mesh's own deposit does.
    if constexpr (!banded)
      mesh.deposit(u, v, w, Potentials(value[0], value[1], value[2], value[3]));
    else {
      const double wx[2] = {1.0 - tx, tx}, wy[2] = {1.0 - ty, ty}, wz[2] = {1.0 - tz, tz};
      const unsigned cx = i + 1 < nx ? 2 : 1, cy = j + 1 < ny ? 2 : 1, cz = k + 1 < nz ? 2 : 1;
      for (unsigned a = 0; a < cx; ++a) {
        if (i + a < lo || i + a >= hi)
          continue;
        const node_v4 va = value * wx[a];
        for (unsigned b = 0; b < cy; ++b) {
          const node_v4 vab = va * wy[b];
          node_v4 *r = reinterpret_cast<node_v4 *>(mesh.data() + k + nz * (j + b + ny * (i + a)));
          for (unsigned c = 0; c < cz; ++c)
            r[c] += vab * wz[c];
        }
      }
    }
    return;
  }
  node_v4 *row = reinterpret_cast<node_v4 *>(mesh.data() + k + nz * (j + ny * i));
  const double z0 = 1.0 - tz, z1 = tz;
  for (unsigned a = 0; a < 2; ++a) {
    if (banded && (i + a < lo || i + a >= hi))
      continue;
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
  const std::vector<size_t> *only;  // null: every particle is visited (index_range)
  // A thin layer's own deposit (deposit_layer): each particle not lost at its
  // fractional node layer_u across the layer, no image (null: the mesh's).
  const double *layer_u = nullptr;
  int layer_axis = -1;
};

// The deposits of particles [i0, i1) into the node planes [lo, hi) along x
// of mesh (banded: not all of them), in their order; the lost rows are
// written where the planes start at 0. Each waits in a short queue while
// its cell's rows are fetched into the cache. zplanes: the z nodes the
// deposits may have reached (none: zplanes[0] > zplanes[1]).
template <bool banded>
__attribute__((always_inline)) inline void deposit_particles(const DepositJob &job, TMesh3d<Potentials> &mesh, size_t i0, size_t i1, size_t lo,
                                                             size_t hi, size_t zplanes[2])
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
  // Particles whose cell's two planes along x both lie outside [lo, hi) are
  // left out (their images share their x).
  const double below = double(lo) - 1.0, beyond = double(hi);
  // Inlined: a call would pass the vector differently in the two clones.
  size_t k_lo = nz, k_hi = 0;
  auto push = [&](double u, double v, double w, const node_v4 &value) __attribute__((always_inline)) {
    if (u >= 0.0 && v >= 0.0 && w >= 0.0 && u < double(nx) && v < double(ny) && w < double(nz)) {
      k_lo = std::min(k_lo, size_t(w));
      k_hi = std::max(k_hi, size_t(w));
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
      deposit_node_value<banded>(mesh, d.u, d.v, d.w, d.value, lo, hi);
    } else
      ++count;
    queue[head] = Pending{u, v, w, value};
    head = head + 1 == depth ? 0 : head + 1;
  };
  auto one = [&](size_t i) __attribute__((always_inline)) {
    if (!job.selected[i] || job.Qn[i] == 0.0 || (job.beta_z && !in_slice(job.beta_z[i], job.lo, job.hi, job.last)))
      return;
    const StaticVector<3> &r = job.positions[i];
    double u[3];
    if (job.layer_u) {
      if (std::isnan(job.force(i, 0)) || !box_node(r, job.min, job.L, job.inv_h, job.top, u))
        return;
      u[job.layer_axis] = job.layer_u[i];
    } else {
      if (job.images && r[2] < 0.0) {
        // Behind the cathode: lost.
        if (lo == 0)
          job.force(i, 0) = job.force(i, 1) = job.force(i, 2) = lost_row;
        return;
      }
      if (!box_node(r, job.min, job.L, job.inv_h, job.top, u))
        return;
    }
    // One call of push for the particle, one for its image: each call site
    // holds a copy of the node deposit.
    const StaticVector<3> &b = job.velocities[i];
    const double q = job.Qn[i];
    push(u[0], u[1], u[2], node_v4{q, q * b[0], q * b[1], q * b[2]});
    if (!job.layer_u && job.images && !job.sheet)
      push(u[0], u[1], std::min((-r[2] - job.min[2]) * job.inv_h[2], job.top[2]), node_v4{-q, -q * b[0], -q * b[1], q * b[2]});
  };
  const IndexRange range = index_range(job.only, i0, i1);
  if constexpr (!banded) {
    for (size_t c = range.b; c < range.e; ++c)
      one(range[c]);
  } else {
    // In blocks: first the particles of the block that can reach the band
    // (or, in the first band, lie behind the cathode), picked without
    // branches, for a test that fails for about every other particle would
    // cost more than the deposit.
    constexpr size_t block = 64;
    uint8_t pick[block];
    const bool lost_here = lo == 0 && job.images;
    for (size_t b0 = range.b; b0 < range.e; b0 += block) {
      const size_t m = std::min(block, range.e - b0);
      size_t picked = 0;
      for (size_t c = 0; c < m; ++c) {
        const StaticVector<3> &r = job.positions[range[b0 + c]];
        // The fractional node along x as box_node finds it.
        const double u0 = std::min((r[0] - job.min[0]) * job.inv_h[0], job.top[0]);
        pick[picked] = uint8_t(c);
        picked += size_t((u0 >= below) & (u0 < beyond)) | size_t(lost_here & (r[2] < 0.0));
      }
      for (size_t c = 0; c < picked; ++c)
        one(range[b0 + pick[c]]);
    }
  }
  // The queue's rest, oldest first.
  for (unsigned c = 0, at = count == depth ? head : 0; c < count; ++c, at = at + 1 == depth ? 0 : at + 1)
    deposit_node_value<banded>(mesh, queue[at].u, queue[at].v, queue[at].w, queue[at].value, lo, hi);
  // A cell's corners reach one node up (and, at the top face, its own
  // rounding, one down).
  zplanes[0] = k_lo == nz ? nz : k_lo == 0 ? 0 : k_lo - 1;
  zplanes[1] = k_lo == nz ? 0 : std::min(k_hi + 1, nz - 1);
}

// deposit_particles, on all the planes or on a band of them. Compiled also
// for AVX2, where a node's four potentials fill one register; the same bits.
__attribute__((target_clones("avx2", "default"))) void deposit_range(const DepositJob &job, TMesh3d<Potentials> &mesh, size_t i0, size_t i1,
                                                                      size_t lo, size_t hi, size_t zplanes[2])
{
  if (lo == 0 && hi >= mesh.size1())
    deposit_particles<false>(job, mesh, i0, i1, lo, hi, zplanes);
  else
    deposit_particles<true>(job, mesh, i0, i1, lo, hi, zplanes);
}

// The first node plane along x of each of the given number of bands, and
// Nx at the end, into planes: bands of about equal numbers of deposits,
// from the planes of every 64th of the n particles (counted into counts).
const std::vector<size_t> &deposit_bands(const DepositJob &job, size_t n, size_t Nx, size_t bands, std::vector<size_t> &counts,
                                         std::vector<size_t> &planes)
{
  planes.assign(bands + 1, Nx);
  planes[0] = 0;
  if (bands < 2)
    return planes;
  counts.assign(Nx, 0);
  size_t total = 0;
  for (size_t i = 0; i < n; i += 64) {
    if (!job.selected[i] || job.Qn[i] == 0.0)
      continue;
    const double u = (job.positions[i][0] - job.min[0]) * job.inv_h[0];
    if (!(u >= 0.0 && u <= job.top[0]))
      continue;
    ++counts[size_t(u)];
    ++total;
  }
  size_t sum = 0, h = 1;
  for (size_t p = 0; p < Nx && h < bands; ++p) {
    sum += counts[p];
    while (h < bands && sum * bands >= total * h)
      planes[h++] = p + 1;
  }
  return planes;
}

// The deposit of particles [0, n) into K meshes (mesh_of(k) takes the k-th
// stretch of them), each mesh's particles in bands of node planes along x,
// one task each (may_band false: one band), so that every thread has a
// share when the meshes are fewer than the threads: every node still takes
// its contributions from one task in the particles' order, so the bands
// never change a bit. mesh_planes[k]: the z planes mesh k's bands reached.
template <typename MeshOf>
void deposit_in_bands(const DepositJob &job, size_t n, size_t Nx, size_t Nz, size_t K, bool may_band, std::vector<size_t> &plane_counts,
                      std::vector<size_t> &band_planes, std::vector<size_t> &task_planes, size_t (*mesh_planes)[2], MeshOf mesh_of)
{
  const size_t bands = may_band ? std::min(Nx, (VRL::effective_number_of_threads() + K - 1) / K) : 1;
  const std::vector<size_t> &planes = deposit_bands(job, n, Nx, bands, plane_counts, band_planes);
  task_planes.resize(2 * K * bands);
  parallel_for(VRL::number_of_threads, size_t(0), K * bands, [&](size_t, size_t b, size_t e) {
    for (size_t t = b; t < e; ++t) {
      const size_t k = t / bands, h = t % bands;
      deposit_range(job, mesh_of(k), k * n / K, (k + 1) * n / K, planes[h], planes[h + 1], task_planes.data() + 2 * t);
    }
  });
  for (size_t k = 0; k < K; ++k) {
    size_t *mp = mesh_planes[k];
    mp[0] = Nz;
    mp[1] = 0;
    for (size_t h = 0; h < bands; ++h) {
      const size_t *tp = task_planes.data() + 2 * (k * bands + h);
      if (tp[0] <= tp[1]) {
        mp[0] = std::min(mp[0], tp[0]);
        mp[1] = std::max(mp[1], tp[1]);
      }
    }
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
  // Every charge on the cathode: the deposit's column sums, for the images'
  // own field, and what each particle deposited (charge, rest-frame
  // velocity), whose own image is left out as far as the columns scatter
  // like independent draws: a macro-particle is a piece of a continuous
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
  // With it, the columns' mean heights and the Laplacian at a node of a
  // unit charge's potential deposited 0 or 1 nodes away per axis.
  const double *lift;
  const double *lift_height;
  const double *own_laplacian;
  // How far the columns scatter like independent draws (column_dispersion).
  double dispersion;
  // The particles visited: [0, n), or the listed ones alone (index_range),
  // by their place c in that order.
  const size_t *list;
  size_t list_size;
  // A sheet's column sums, for the particles at its ue.
  SheetColumns sheet_columns;
};

// The cell of the thin layer's own field (deposit_layer) about particle p at
// the fractional node u: its first node and the linear weights per axis.
inline size_t layer_cell(const GatherJob &job, size_t p, const double u[3], double w[3][2])
{
  const int a = job.layer_axis;
  const size_t n[3] = {job.phi.size1() - 2, job.phi.size2() - 2, job.phi.size3() - 2};
  const size_t stride[3] = {n[1] * n[2], n[2], 1};
  size_t at = 0;
  for (int c = 0; c < 3; ++c) {
    const double uc = c == a ? job.layer_u[p] : u[c];
    const size_t i = std::min(size_t(uc), n[c] - 2);
    const double t = uc - double(i);
    w[c][0] = 1.0 - t;
    w[c][1] = t;
    at += i * stride[c];
  }
  return at;
}

// The thin layer's own field at one particle: its sheets' normal E and the
// tangential B of their currents, K x n, interpolated linearly between the
// nodes with the deposit's weights (so the particle's own charge cancels).
// A node's four values as one vector, each summed in the same order.
void add_layer_field(const GatherJob &job, size_t p, const double u[3], StaticVector<3> &Er, StaticVector<3> &Br)
{
  const int a = job.layer_axis;
  double w[3][2];
  const size_t at = layer_cell(job, p, u, w);
  const size_t ny = job.phi.size2() - 2, nz = job.phi.size3() - 2;
  const size_t stride[3] = {ny * nz, nz, 1};
  const node_v4 *layer = reinterpret_cast<const node_v4 *>(job.layer) + at;
  node_v4 F = {0.0, 0.0, 0.0, 0.0};
  for (unsigned x = 0; x < 2; ++x)
    for (unsigned y = 0; y < 2; ++y)
      for (unsigned z = 0; z < 2; ++z)
        F += (w[0][x] * w[1][y] * w[2][z]) * layer[x * stride[0] + y * stride[1] + z * stride[2]];
  StaticVector<3> normal(0.0, 0.0, 0.0);
  normal[a] = 1.0;
  Er[a] += F[0];
  Br += cross(StaticVector<3>(F[1], F[2], F[3]), normal);
}

// The rows of the thin layer's cell about particle p asked into the cache.
inline void prefetch_layer_cell(const GatherJob &job, size_t p, const double u[3])
{
  double w[3][2];
  const size_t at = layer_cell(job, p, u, w);
  const size_t ny = job.phi.size2() - 2, nz = job.phi.size3() - 2;
  const char *base = reinterpret_cast<const char *>(job.layer + at);
  for (size_t x = 0; x < 2; ++x)
    for (size_t y = 0; y < 2; ++y) {
      // The two nodes along z, side by side.
      const char *row = base + sizeof(Potentials) * (x * ny * nz + y * nz);
      __builtin_prefetch(row);
      __builtin_prefetch(row + 2 * sizeof(Potentials) - 1);
    }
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

// The records of a listed particle asked into the cache some places ahead
// (the list's particles lie apart, out of the hardware's reach).
constexpr size_t list_ahead = 32;
inline void prefetch_particle(const GatherJob &job, size_t i)
{
  __builtin_prefetch(job.selected + i);
  __builtin_prefetch(&job.force(i, 0), 1);
  __builtin_prefetch(job.positions + i);
  __builtin_prefetch(job.moving + i);
  __builtin_prefetch(job.velocities + i);
  __builtin_prefetch(job.Qn + i);
  if (job.layer_axis >= 0)
    __builtin_prefetch(job.layer_u + i);
}

// The points of the particles visited at c0 .. c1 - 1 (at most gather_block
// of them) that are selected, not lost and inside the box; returns their
// count.
template <bool wide>
__attribute__((always_inline)) inline size_t gather_points(const GatherJob &job, size_t c0, size_t c1, GatherPoint *points)
{
  size_t n = 0;
  for (size_t c = c0; c < c1; ++c) {
    const size_t i = job.list ? job.list[c] : c;
    if (job.list && c + list_ahead < job.list_size)
      prefetch_particle(job, job.list[c + list_ahead]);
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
    if (job.layer_axis >= 0)
      prefetch_layer_cell(job, i, p.u);
    if (!(job.sheet_columns.cols && ue[2] == job.sheet_columns.ue && sheet_gradients(job.phi, job.sheet_columns, ue, p.gx, p.gy, p.gz)))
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

// The potentials' gradients at each particle visited at i0 .. i1 - 1 (its
// place in GatherJob::list), taken to the laboratory as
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
  // Each block's points are found (and a thin layer's cells asked into the
  // cache) while the block before is taken to forces.
  // (No lambda: it would not be built for the clone's instruction set.)
  GatherPoint buffer[2][gather_block];
  size_t next = 0;
  for (size_t block = i0, at = 0; block < i1 + gather_block; block += gather_block, at ^= 1) {
    const GatherPoint *points = buffer[at];
    const size_t n = next;
    const size_t ahead = block, end = std::min(i1, ahead + gather_block);
    next = ahead >= i1                  ? 0
           : wide                       ? gather_points_wide(job, ahead, end, buffer[at ^ 1])
                                        : gather_points<false>(job, ahead, end, buffer[at ^ 1]);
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
        // A particle's own share of its columns, left out as far as the
        // columns scatter like independent draws: there the others are as
        // dense about it as anywhere, while about a particle of an even
        // (quasi-random) sample they are thinner by its own share.
        const double own = job.dispersion * job.Qn[i] * (w[0] * w[0] + w[1] * w[1] + w[2] * w[2] + w[3] * w[3]);
        const StaticVector<3> &bo = job.velocities[i];
        const Potentials s =
            (column_density(job.rho, job.phi.size1() - 2, job.phi.size2() - 2, 1, u[0], u[1]) - Potentials(own, own * bo[0], own * bo[1], own * bo[2])) *
            (ix * iy);
        Er = StaticVector<3>(0.0, 0.0, 2.0 * Er[2] - 0.5 * s[0]);
        if (job.lift) {
          // The images' real distance, without the particle's own part of
          // the Laplacian, left out like its own share of the image layer's
          // pull (a lone charge is no sheet).
          double lift = 0.0, mine = 0.0;
          for (unsigned c = 0; c < 4; ++c) {
            double lap = 0.0;
            for (unsigned d = 0; d < 4; ++d)
              lap += w[d] * job.own_laplacian[2 * ((c >> 1) ^ (d >> 1)) + ((c & 1) ^ (d & 1))];
            lift += w[c] * job.lift[at[c]];
            mine += w[c] * job.lift_height[at[c]] * lap;
          }
          Er[2] += lift + 2.0 * job.dispersion * job.Qn[i] * mine;
        }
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

void PICEngine::deposit_slice(MatrixNd &force, const std::vector<double> &Qn, double lo, double hi, bool last)
{
  Storage &st = *storage;
  const size_t n = positions.size();
  const size_t nodes = Nx * Ny * Nz;
  const size_t K = deposit_mesh_count(n, nodes, sizeof(Potentials));
  st.deposit_meshes(K);
  const double top[3] = {double(Nx - 1), double(Ny - 1), double(Nz - 1)};
  // The first mesh holds the last sum (nonzero only on its planes); the
  // others were cleared as they were added to it.
  Potentials *sum = st.partial[0].data();
  st.clear_planes(sum, st.rho_planes);
  const double *bz = velocity_slices > 1 ? beta_z.data() : nullptr;  // one slice: no beta_z, every selected particle in it
  const DepositJob job{selected.data(), Qn.data(), bz, positions.data(), velocities.data(), force, lo, hi, last, box.images, box.sheet,
                       box.min, box.L, box.inv_h, {top[0], top[1], top[2]}, only_selected};
  deposit_in_bands(job, n, Nx, Nz, K, true, st.plane_counts, st.band_planes, st.task_planes, st.mesh_planes,
                   [&](size_t k) -> TMesh3d<Potentials> & { return st.partial[k]; });
  st.rho_planes[0] = Nz;
  st.rho_planes[1] = 0;
  for (size_t k = 0; k < K; ++k)
    if (st.mesh_planes[k][0] <= st.mesh_planes[k][1]) {
      st.rho_planes[0] = std::min(st.rho_planes[0], st.mesh_planes[k][0]);
      st.rho_planes[1] = std::max(st.rho_planes[1], st.mesh_planes[k][1]);
    }
  st.add_deposit_meshes(sum, K);
}

void PICEngine::deposit_layer_nodes(MatrixNd &force, const std::vector<double> &Qn, double lo, double hi, bool last, size_t K)
{
  Storage &st = *storage;
  const size_t n = positions.size();
  const double *bz = velocity_slices > 1 ? beta_z.data() : nullptr;
  const DepositJob job{selected.data(), Qn.data(), bz, positions.data(), velocities.data(), force, lo, hi, last, box.images, box.sheet,
                       box.min, box.L, box.inv_h, {double(Nx - 1), double(Ny - 1), double(Nz - 1)}, only_selected, layer_u.data(), box.layer_axis};
  // Bands along x unless x is the layer's own axis.
  deposit_in_bands(job, n, Nx, Nz, K, box.layer_axis != 0, st.plane_counts, st.band_planes, st.task_planes, st.mesh_planes,
                   [&](size_t k) -> TMesh3d<Potentials> & { return k == 0 ? st.layer : st.partial[k]; });
}

size_t pic_engine::deposit_mesh_count(size_t particles, size_t nodes, size_t node_bytes)
{
  size_t K = max_deposit_meshes;
  while (K > 1 && (particles < K * 32768 || K * nodes * node_bytes > (size_t(40) << 20)))
    K /= 2;
  return K;
}

void PICEngine::Storage::deposit_meshes(size_t K)
{
  if (partial.size() < K)
    partial.resize(K, TMesh3d<Potentials>(Nx, Ny, Nz));
}

// Column by column, nodes of the z planes [k0, k1] only.
template <typename Body>
void each_planes(size_t columns, size_t Nz, const size_t planes[2], Body body)
{
  if (planes[0] > planes[1])
    return;
  const size_t k0 = planes[0], k1 = planes[1] + 1;
  fixed_stretches::each_stretch(columns, 64, [&](size_t b, size_t e) {
    for (size_t c = b; c < e; ++c)
      body(c * Nz + k0, c * Nz + k1);
  });
}

void PICEngine::Storage::clear_planes(Potentials *mesh, const size_t planes[2])
{
  if (planes[0] == 0 && planes[1] + 1 == Nz)
    fixed_stretches::each_stretch(Nx * Ny * Nz, 2048, [&](size_t b, size_t e) { std::fill(mesh + b, mesh + e, Potentials()); });
  else
    each_planes(Nx * Ny, Nz, planes, [&](size_t b, size_t e) { std::fill(mesh + b, mesh + e, Potentials()); });
}

void PICEngine::Storage::add_deposit_meshes(Potentials *sum, size_t K)
{
  // Nodes beyond a mesh's planes are zero, and the sum, begun at +0, is
  // never -0: adding them would change no bit. The meshes with charge, and
  // their planes together.
  size_t with[max_deposit_meshes], count = 0, planes[2] = {Nz, 0};
  for (size_t k = 1; k < K; ++k)
    if (mesh_planes[k][0] <= mesh_planes[k][1]) {
      with[count++] = k;
      planes[0] = std::min(planes[0], mesh_planes[k][0]);
      planes[1] = std::max(planes[1], mesh_planes[k][1]);
    }
  auto add = [&](size_t b, size_t e) {
    for (size_t m = 0; m < count; ++m) {
      Potentials *p = partial[with[m]].data();
      for (size_t i = b; i < e; ++i) {
        sum[i] += p[i];
        p[i] = Potentials();
      }
    }
  };
  if (count == 0)
    return;
  if (!(planes[0] == 0 && planes[1] + 1 == Nz))
    each_planes(Nx * Ny, Nz, planes, add);
  else  // in blocks of nodes that stay in the cache while the meshes are added
    fixed_stretches::each_stretch(Nx * Ny * Nz, 2048, add);
}

void PICEngine::sum_columns()
{
  Storage &st = *storage;
  st.column_sums.resize(Nx * Ny);
  const Potentials *rho = st.partial[0].data();
  // Only the planes that hold charge: the others add +0 to a sum that is
  // never -0.
  const size_t k0 = st.rho_planes[0], k1 = st.rho_planes[0] <= st.rho_planes[1] ? st.rho_planes[1] + 1 : k0;
  fixed_stretches::each_stretch(Nx * Ny, 256, [&](size_t b, size_t e) {
    for (size_t c = b; c < e; ++c) {
      Potentials sum;
      for (size_t k = k0; k < k1; ++k)
        sum += rho[c * Nz + k];
      st.column_sums[c] = sum;
    }
  });
}

void PICEngine::set_wide_gather(bool on) { wide_gather.store(on, std::memory_order_relaxed); }
bool PICEngine::get_wide_gather() { return wide_gather.load(std::memory_order_relaxed); }

void PICEngine::gather(MatrixNd &force, bool rotated, const std::vector<double> &Qn)
{
  // Charges set onto the cathode (z = 0) share their node along z: the
  // potentials are summed along z once per column for all of them.
  SheetColumns sheet;
  if (box.sheet) {
    const double ue = std::min((0.0 - box.min[2]) * box.inv_h[2], double(Nz - 1)) + 1.0;  // as gather_points places z = 0
    if (sum_sheet_columns(storage->potential, ue, storage->sheet_columns))
      sheet = SheetColumns{reinterpret_cast<const v4 *>(storage->sheet_columns.data()), ue};
  }
  const GatherJob job{storage->potential, selected.data(), positions.data(), moving.data(), force, box.min, box.L, box.inv_h,
                      {double(Nx - 1), double(Ny - 1), double(Nz - 1)}, beta_bar, gamma, rotated, mirror.rotation, storage->column_sums.data(), box.sheet,
                      Qn.data(), velocities.data(), storage->layer.data(), layer_u.data(), box.layer_axis,
                      box.lifted ? storage->lift_qz.data() : nullptr, storage->lift_q.data(), own_laplacian, storage->dispersion,
                      only_selected ? only_selected->data() : nullptr, only_selected ? only_selected->size() : 0, sheet};
  const size_t visited = only_selected ? only_selected->size() : moving.size();
  fixed_stretches::each_stretch(visited, gather_stretch, [&](size_t c0, size_t c1) { gather_range(job, c0, c1); });
}
