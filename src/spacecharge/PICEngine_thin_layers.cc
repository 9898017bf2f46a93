// The particle-in-cell engine's thin-layer road: a bunch (or the layer next
// to the cathode) too thin for the mesh along one axis is solved as flat
// along it, with its sheets' own field across it added, and on the cathode
// the image sheets' pull with the images' real distance; free-space layers
// near the road's bound are blended with the full solve.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"
#include "PICEngine_internals.hh"

using namespace pic_engine;

namespace {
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

// Whether some particle of the stretches passes a test.
struct AnyOf {
  bool found = false;
  void add(const AnyOf &o) { found = found || o.found; }
};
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
    const IndexRange r_ = index_range(only_selected, b, e);
    for (size_t c = r_.b; c < r_.e; ++c) {
      const size_t i = r_[c];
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
  return fixed_stretches::reduce<AnyOf>(n, [&](AnyOf &acc, size_t b, size_t e) {
           for (size_t i = b; i < e; ++i) {
             if (!selected[i])
               continue;
             // Behind the cathode: lost in the mesh's deposit.
             const double z = positions[i][2];
             const double w = !(z >= 0.0) ? 0.0 : z <= z1 ? 1.0 : z >= 2.0 * z1 ? 0.0 : (2.0 * z1 - z) / z1;
             layer_share[i] = w;
             acc.found = acc.found || (w > 0.0 && charge[i] != 0.0);
           }
         })
      .found;
}

void PICEngine::solve_with_cathode_layer(const Extent &ext, const double box_lo[3], const double box_hi[3], double coasting, double lo, double hi,
                                         bool last, MatrixNd &force, Stopwatch &clock)
{
  const size_t n = positions.size();
  part_charge.resize(n);
  layer_selected.resize(n);
  // The shares beyond the layer, with every particle in the box.
  const bool bulk = fixed_stretches::reduce<AnyOf>(n, [&](AnyOf &acc, size_t b, size_t e) {
                      for (size_t i = b; i < e; ++i)
                        if (selected[i]) {
                          part_charge[i] = (1.0 - layer_share[i]) * charge[i];
                          acc.found = acc.found || part_charge[i] != 0.0;
                        }
                    }).found;
  if (bulk) {
    double l[3] = {box_lo[0], box_lo[1], box_lo[2]}, h[3] = {box_hi[0], box_hi[1], box_hi[2]};
    flatten_thin_axes(ext, l, h, 2);
    solve_slice(l, h, coasting, lo, hi, last, true, force, clock, part_charge);
  }
  // The layer's shares, felt by the particles that have one: beyond it the
  // field of a thin layer and its images cancel.
  // Their indices in order, per fixed stretch: the layer's loops visit them
  // alone.
  constexpr size_t L = fixed_stretches::length;
  layer_counts.assign((n + L - 1) / L + 1, 0);
  fixed_stretches::each_stretch(n, L, [&](size_t b, size_t e) {
    size_t count = 0;
    for (size_t i = b; i < e; ++i) {
      layer_selected[i] = selected[i] && layer_share[i] > 0.0 && !std::isnan(force(i, 0));
      if (layer_selected[i]) {
        part_charge[i] = layer_share[i] * charge[i];
        ++count;
      }
    }
    layer_counts[b / L + 1] = count;
  });
  for (size_t s = 1; s < layer_counts.size(); ++s)
    layer_counts[s] += layer_counts[s - 1];
  layer_index.resize(layer_counts.back());
  fixed_stretches::each_stretch(n, L, [&](size_t b, size_t e) {
    size_t *at = layer_index.data() + layer_counts[b / L];
    for (size_t i = b; i < e; ++i)
      if (layer_selected[i])
        *at++ = i;
  });
  std::swap(selected, layer_selected);
  only_selected = &layer_index;
  struct Restore {
    PICEngine &e;
    ~Restore()
    {
      e.only_selected = nullptr;
      std::swap(e.selected, e.layer_selected);
    }
  } restore{*this};
  const Extent layer = extent();
  // Across the cathode the layer is a sheet of the bunch's transverse span:
  // a layer of one or a few electrons is a thin piece of that sheet, not a
  // sheet of its own few cells (whose tiny cells would make the field of
  // one charge that of a dense sheet).
  double l[3] = {std::min(layer.lo[0], box_lo[0]), std::min(layer.lo[1], box_lo[1]), -layer.hi[2]},
         h[3] = {std::max(layer.hi[0], box_hi[0]), std::max(layer.hi[1], box_hi[1]), layer.hi[2]};
  box.images = true;
  storage->keep_spare_green = true;
  box.sheet = layer.hi[2] <= 0.0;
  box.lifted = false;
  flatten_thin_axes(layer, l, h, -1, true);
  solve_slice(l, h, coasting, lo, hi, last, true, force, clock, part_charge);
}

void PICEngine::deposit_heights(MatrixNd &force, const std::vector<double> &Qn, double lo, double hi, bool last)
{
  Storage &st = *storage;
  const size_t columns = Nx * Ny, n = positions.size();
  // Stretches of particles fixed by their count, each into its own column
  // sums, added in their order: the same sums at every thread count.
  const size_t K = deposit_mesh_count(n, columns, 2 * sizeof(double));
  st.lift_q.assign(columns, 0.0);
  st.lift_qz.assign(columns, 0.0);
  st.lift_parts.assign(2 * columns * (K - 1), 0.0);
  fixed_stretches::each(K, [&](size_t, size_t k) {
    double *q = k == 0 ? st.lift_q.data() : st.lift_parts.data() + 2 * columns * (k - 1);
    double *qz = k == 0 ? st.lift_qz.data() : q + columns;
    const IndexRange r = index_range(only_selected, k * n / K, (k + 1) * n / K);
    for (size_t c = r.b; c < r.e; ++c) {
      const size_t i = r[c];
      double u[3];
      if (!deposited_in_slice(i, Qn, force, lo, hi, last) || !box_fraction(positions[i], -1, u))
        continue;
      double w[4];
      size_t at[4];
      column_weights(Nx, Ny, 1, u[0], u[1], w, at);
      for (int c = 0; c < 4; ++c) {
        q[at[c]] += w[c] * Qn[i];
        qz[at[c]] += w[c] * Qn[i] * height[i];
      }
    }
  });
  fixed_stretches::each_stretch(columns, 2048, [&](size_t b, size_t e) {
    for (size_t k = 1; k < K; ++k) {
      const double *q = st.lift_parts.data() + 2 * columns * (k - 1), *qz = q + columns;
      for (size_t c = b; c < e; ++c) {
        st.lift_q[c] += q[c];
        st.lift_qz[c] += qz[c];
      }
    }
  });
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
  // The column's mean height stays in lift_q, for the particles' own share
  // of the Laplacian, which the gather takes out again.
  fixed_stretches::each_stretch(Nx, 1, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      for (size_t j = 0; j < Ny; ++j) {
        const size_t c = j + Ny * i;
        const double q = st.lift_q[c];
        if (q == 0.0) {
          st.lift_qz[c] = st.lift_q[c] = 0.0;
          continue;
        }
        const double lap = tz == 0.0 ? laplacian(i, j, k0) : (1.0 - tz) * laplacian(i, j, k0) + tz * laplacian(i, j, k0 + 1);
        st.lift_q[c] = st.lift_qz[c] / q;
        st.lift_qz[c] = -2.0 * st.lift_q[c] * lap;
      }
  });
  // The in-plane Laplacian (the same differences) at a column node of the
  // potential of a unit charge deposited at a node (di, dj) columns away in
  // the sheet, |di|, |dj| <= 1: from the Green's function itself, the charge
  // and the evaluation both split between the planes k0 and k0 + 1 by tz.
  auto green = [&](int a, int b, size_t dz) {
    const size_t ia = size_t(std::abs(a)), ib = size_t(std::abs(b));
    return st.green_near[dz][ia <= Nx ? ia : 2 * Nx - ia][ib <= Ny ? ib : 2 * Ny - ib];
  };
  const double same = (1.0 - tz) * (1.0 - tz) + tz * tz, across = 2.0 * tz * (1.0 - tz);
  auto plane = [&](int a, int b) { return same * green(a, b, 0) + (across != 0.0 ? across * green(a, b, 1) : 0.0); };
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      own_laplacian[2 * a + b] = (plane(a + 1, b) - 2.0 * plane(a, b) + plane(a - 1, b)) * ix2 + (plane(a, b + 1) - 2.0 * plane(a, b) + plane(a, b - 1)) * iy2;
}

void PICEngine::deposit_layer(MatrixNd &force, const std::vector<double> &Qn, double lo, double hi, bool last)
{
  TMesh3d<Potentials> &mesh = storage->layer;
  if (mesh.size1() != Nx || mesh.size2() != Ny || mesh.size3() != Nz)
    mesh.resize(Nx, Ny, Nz);
  Potentials *d = mesh.data();
  const size_t nodes = Nx * Ny * Nz, n = positions.size();
  fixed_stretches::each_stretch(nodes, 2048, [&](size_t b, size_t e) { std::fill(d + b, d + e, Potentials()); });
  const int a = box.layer_axis;
  // Stretches of particles fixed by their count, the first into the layer's
  // mesh and the others into the (zero) deposit meshes beyond the first,
  // added in their order: the same sums at every thread count.
  Storage &st = *storage;
  const size_t K = deposit_mesh_count(n, nodes, sizeof(Potentials));
  st.deposit_meshes(K);
  deposit_layer_nodes(force, Qn, lo, hi, last, K);
  // Across z the columns are the mesh's own rows: the other meshes are
  // added in their order column by column, as each is summed below.
  const bool rows = a == 2;
  if (!rows)
    st.add_deposit_meshes(d, K);
  // Along each column: half of what lies below a node minus what lies above.
  const size_t N[3] = {Nx, Ny, Nz}, stride[3] = {Ny * Nz, Nz, 1};
  const int b = a == 0 ? 1 : 0, c = a == 2 ? 1 : 2;
  const double per_area = 0.5 * box.inv_h[b] * box.inv_h[c];
  parallel_for(VRL::number_of_threads, size_t(0), N[b], [&](size_t, size_t i0, size_t i1) {
    for (size_t ib = i0; ib < i1; ++ib)
      for (size_t ic = 0; ic < N[c]; ++ic) {
        Potentials *col = d + ib * stride[b] + ic * stride[c];
        if (rows)
          for (size_t k = 1; k < K; ++k) {
            // Zero beyond the mesh's planes (none: the first above the last).
            Potentials *p = st.partial[k].data() + (col - d);
            for (size_t z = st.mesh_planes[k][0]; z <= st.mesh_planes[k][1]; ++z) {
              col[z] += p[z];
              p[z] = Potentials();
            }
          }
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

namespace {

// cos and sin of 2 pi m / n for m in [0, n), interleaved.
void unit_roots(std::vector<double> &roots, size_t n)
{
  if (roots.size() == 2 * n)
    return;
  roots.resize(2 * n);
  for (size_t m = 0; m < n; ++m) {
    const double a = 2.0 * std::numbers::pi * double(m) / double(n);
    roots[2 * m] = std::cos(a);
    roots[2 * m + 1] = std::sin(a);
  }
}

// |k| / k_Nyquist of the wavenumber index k of n points.
double nyquist_fraction(size_t k, size_t n) { return 2.0 * double(std::min(k, n - k)) / double(n); }

}  // namespace

double pic_engine::spectral_dispersion(const std::vector<Potentials> &cols, size_t nx, size_t ny, const double overlap[3][3], double q2, double q4,
                                       ColumnSpectrum &sc)
{
  // The discrete Fourier transform of the charge columns (a real plane: half
  // the wavenumbers along y), along y and then along x, each output summed
  // by one task in a fixed order.
  const size_t my = ny / 2 + 1;
  unit_roots(sc.roots_x, nx);
  unit_roots(sc.roots_y, ny);
  sc.re.resize(nx * my);
  sc.im.resize(nx * my);
  sc.power.resize(nx * my);
  fixed_stretches::each_stretch(nx, 8, [&](size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      for (size_t k = 0; k < my; ++k) {
        double re = 0.0, im = 0.0;
        for (size_t j = 0, m = 0; j < ny; ++j, m = m + k < ny ? m + k : m + k - ny) {
          re += cols[j + ny * i][0] * sc.roots_y[2 * m];
          im -= cols[j + ny * i][0] * sc.roots_y[2 * m + 1];
        }
        sc.re[k + my * i] = re;
        sc.im[k + my * i] = im;
      }
  });
  fixed_stretches::each_stretch(my, 2, [&](size_t b, size_t e) {
    for (size_t k = b; k < e; ++k)
      for (size_t l = 0; l < nx; ++l) {
        double re = 0.0, im = 0.0;
        for (size_t i = 0, m = 0; i < nx; ++i, m = m + l < nx ? m + l : m + l - nx) {
          const double c = sc.roots_x[2 * m], s = sc.roots_x[2 * m + 1];
          re += sc.re[k + my * i] * c + sc.im[k + my * i] * s;
          im += sc.im[k + my * i] * c - sc.re[k + my * i] * s;
        }
        sc.power[k + my * l] = re * re + im * im;
      }
  });
  // Half-octave bands of the largest component of k, the finest first: in
  // each the power and its expectation for independent draws, and the sum of
  // the squares of that (for the band's sampling error).
  constexpr size_t bands = 160;
  double S[bands] = {}, P[bands] = {}, P2[bands] = {};
  for (size_t l = 0; l < nx; ++l)
    for (size_t k = 0; k < my; ++k) {
      const double f = std::max(nyquist_fraction(l, nx), nyquist_fraction(k, ny));
      if (f == 0.0)
        continue;
      const size_t band = std::min(bands - 1, size_t(-2.0 * std::log2(f)));
      const double cx = sc.roots_x[2 * l], sx = sc.roots_x[2 * l + 1], cy = sc.roots_y[2 * k], sy = sc.roots_y[2 * k + 1];
      double independent = 0.0;
      for (int a = -1; a <= 1; ++a)
        for (int c = -1; c <= 1; ++c)
          independent += overlap[a + 1][c + 1] * ((a == 0 ? 1.0 : cx) * (c == 0 ? 1.0 : cy) - (a * sx) * (c * sy));
      const double twice = (k == 0 || 2 * k == ny) ? 1.0 : 2.0;  // k and -k
      S[band] += twice * sc.power[k + my * l];
      P[band] += twice * independent;
      P2[band] += twice * independent * independent;
    }
  // A band lowers the ratio only by what lies beyond twice its relative
  // sampling error for independent draws, so that their scatter is not
  // taken for evenness: its modes' (a mode's power scatters by its mean; k
  // and -k are one mode) and the shot noise's of few particles (1 / their
  // number in effect).
  const double few = q2 > 0.0 ? q4 / (q2 * q2) : 0.0;
  double ratio = 1.0, sum = 0.0, weight = 0.0;
  for (size_t b = 0; b < bands; ++b)
    if (P[b] > 0.0) {
      ratio = std::min(ratio, S[b] / P[b] * (1.0 + 2.0 * std::sqrt(2.0 * P2[b] / (P[b] * P[b]) + few)));
      sum += ratio * P[b];
      weight += P[b];
    }
  return weight > 0.0 ? std::clamp(sum / weight, 0.0, 1.0) : 1.0;
}

bool PICEngine::Storage::green_at_hand(const double key[4])
{
  auto at_hand = [&] { return green_valid && std::equal(key, key + 4, green_key); };
  if (at_hand() || !keep_spare_green)
    return at_hand();
  if (spare_spec.size() != green_spec.size())
    spare_spec.assign(green_spec.size(), 0.0);
  std::swap(green_spec, spare_spec);
  std::swap(green_valid, spare_valid);
  std::swap(green_key, spare_key);
  std::swap(green_near, spare_near);
  return at_hand();
}
