#include "vireloc/numtools/grid_potentials.hh"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>

#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/numtools/FFTWPlanSet.hh"
#include "vireloc/numtools/spline_integral.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace grid_potentials {

namespace {

using cplx = std::complex<double>;
constexpr cplx I(0.0, 1.0);

// The signed mode number of index i of a transform of length n; the Nyquist
// index of an even length counts as positive or as negative.
double mode(size_t i, size_t n, bool nyquist_positive)
{
  if (2 * i < n || (2 * i == n && nyquist_positive))
    return double(i);
  return double(i) - double(n);
}

// |k| <= cutoff pi / h for k = 2 pi m / (n h), compared on the mode numbers
// so that the Nyquist mode meets the bound cutoff = 1 exactly.
bool within(double m, size_t n, double cutoff) { return 2.0 * std::fabs(m) <= cutoff * double(n); }

bool fits_int(size_t n) { return n <= size_t(INT_MAX); }

}  // namespace

double compensated_mean(const Mesh3d &m)
{
  const size_t n = m.num_elements();
  if (n == 0)
    return 0.0;
  KahanSum sum;
  for (size_t i = 0; i < n; ++i)
    sum += m.data()[i];
  return sum.value() / double(n);
}

std::vector<char> take_out_missing(Mesh3d &a, Mesh3d &b, Mesh3d &c, size_t threads)
{
  const size_t nx = a.size1(), plane = a.size2() * a.size3();
  std::vector<char> flag(a.num_elements(), 0);
  parallel_for(threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t n = i0 * plane; n < i1 * plane; ++n)
      if (std::isnan(a.data()[n]) || std::isnan(b.data()[n]) || std::isnan(c.data()[n])) {
        flag[n] = 1;
        a.data()[n] = b.data()[n] = c.data()[n] = 0.0;
      }
  });
  return flag;
}

namespace {

// The grid mirrored evenly to twice its size along each axis, about the
// planes half a spacing beyond the last node: the continuation of a field
// across a face is its own image, so the transforms see no jump there.
void mirror(const Mesh3d *const *fields, int count, const Grid &g, size_t threads, FFTWRealArray *out)
{
  const size_t nx = g.nx, ny = g.ny, nz = g.nz, Nx = 2 * nx, Ny = 2 * ny, Nz = 2 * nz;
  parallel_for(threads, size_t(0), Nx, [&](size_t, size_t p0, size_t p1) {
    for (size_t p = p0; p < p1; ++p) {
      const size_t i = p < nx ? p : Nx - 1 - p;
      for (size_t q = 0; q < Ny; ++q) {
        const size_t j = q < ny ? q : Ny - 1 - q;
        const size_t row = Nz * (q + Ny * p), source = nz * (j + ny * i);
        for (int c = 0; c < count; ++c) {
          const double *s = fields[c]->data() + source;
          double *d = out[c].data() + row;
          std::copy_n(s, nz, d);
          std::reverse_copy(s, s + nz, d + nz);
        }
      }
    }
  });
}

bool mirrored_fits(const Grid &g) { return fits_int(2 * g.nx) && fits_int(2 * g.ny) && fits_int(2 * g.nz); }

}  // namespace

bool electric_potential(const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, const Grid &g, double cutoff, size_t threads, double *phi)
{
  const size_t nx = g.nx, ny = g.ny, nz = g.nz, n = nx * ny * nz;
  const size_t sizes[3] = {nx, ny, nz}, strides[3] = {ny * nz, nz, 1};
  const double spacing[3] = {g.hx, g.hy, g.hz};
  const Mesh3d *E[3] = {&Ex, &Ey, &Ez};
  // C[a]: the integral of E_a along axis a from the first node of each line.
  std::vector<double> C[3] = {std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  for (int a = 0; a < 3; ++a) {
    const size_t lines = n / std::max<size_t>(1, sizes[a]);
    // Line l starts at the node whose index along a is 0: split l over the
    // two other axes, the slower first.
    const int b = a == 0 ? 1 : 0, c = a == 2 ? 1 : 2;
    parallel_for(threads, size_t(0), lines, [&](size_t, size_t l0, size_t l1) {
      std::vector<double> scratch;
      for (size_t l = l0; l < l1; ++l) {
        const size_t start = (l / sizes[c]) * strides[b] + (l % sizes[c]) * strides[c];
        spline_running_integral(E[a]->data() + start, strides[a], sizes[a], C[a].data() + start, strides[a], scratch);
        for (size_t m = 0; m < sizes[a]; ++m)
          C[a][start + m * strides[a]] *= spacing[a] / 1000.0;  // V/m times mm, in V
      }
    });
  }
  // The potential reached along the grid lines in each of the six orders
  // of the axes, averaged: for a field without curl every order gives it to
  // the accuracy of the splines; the average keeps the symmetry of the grid.
  static const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  parallel_for(threads, size_t(0), nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < ny; ++j)
        for (size_t k = 0; k < nz; ++k) {
          const size_t idx[3] = {i, j, k};
          double sum = 0.0;
          for (const auto &o : orders) {
            // Along o[0] with the other two indices 0, then o[1] with o[2]
            // at 0, then o[2] to the node.
            size_t at[3] = {0, 0, 0};
            at[o[0]] = idx[o[0]];
            sum += C[o[0]][at[0] * strides[0] + at[1] * strides[1] + at[2]];
            at[o[1]] = idx[o[1]];
            sum += C[o[1]][at[0] * strides[0] + at[1] * strides[1] + at[2]];
            sum += C[o[2]][i * strides[0] + j * strides[1] + k];
          }
          phi[i * strides[0] + j * strides[1] + k] = -sum / 6.0;
        }
  });
  if (cutoff >= 1.0)
    return true;
  return low_pass(phi, g, cutoff, threads);
}

bool low_pass(double *values, const Grid &g, double cutoff, size_t threads)
{
  const size_t nx = g.nx, ny = g.ny, nz = g.nz;
  const size_t Nx = 2 * nx, Ny = 2 * ny, Nz = 2 * nz, Nzc = nz + 1;
  if (!mirrored_fits(g))
    return false;
  const size_t N = Nx * Ny * Nz, Nc = Nx * Ny * Nzc;
  Mesh3d view(nx, ny, nz);
  std::copy_n(values, nx * ny * nz, view.data());
  FFTWRealArray grid(N);
  FFTWComplexArray spectrum(Nc);
  const Mesh3d *fields[1] = {&view};
  mirror(fields, 1, g, threads, &grid);
  FFTWPlanSet plans(threads);
  fftw_plan forward = plans.add([&] { return fftw_plan_dft_r2c_3d(int(Nx), int(Ny), int(Nz), grid.data(), fftw_cast(spectrum.data()), FFTW_ESTIMATE); });
  fftw_plan backward = plans.add([&] { return fftw_plan_dft_c2r_3d(int(Nx), int(Ny), int(Nz), fftw_cast(spectrum.data()), grid.data(), FFTW_ESTIMATE); });
  if (!plans.complete())
    return false;
  fftw_execute(forward);
  for (size_t i = 0; i < Nx; ++i) {
    const double mx = mode(i, Nx, false);
    for (size_t j = 0; j < Ny; ++j) {
      const double my = mode(j, Ny, false);
      for (size_t k = 0; k < Nzc; ++k)
        if (!within(mx, Nx, cutoff) || !within(my, Ny, cutoff) || !within(mode(k, Nz, false), Nz, cutoff))
          spectrum[k + Nzc * (j + Ny * i)] = 0.0;
    }
  }
  fftw_execute(backward);
  const double scale = 1.0 / double(N);
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j)
      for (size_t k = 0; k < nz; ++k)
        values[k + nz * (j + ny * i)] = grid[k + Nz * (j + Ny * i)] * scale;
  return true;
}

namespace {

// The nodes a field is continued by beyond each face before the mirroring,
// and the weights of that continuation: the cubic through the four nodes
// nearest the face (fewer on shorter axes), w[m][q] for the node P - m
// beyond the face from the q-th node in from it.
constexpr size_t face_padding = 4;

struct Continuation {
  size_t degree;
  double w[face_padding][4];
};

Continuation continuation(size_t n)
{
  Continuation c{};
  c.degree = n >= 4 ? 3 : n == 0 ? 0 : n - 1;
  for (size_t m = 0; m < face_padding; ++m) {
    const double t = -double(face_padding - m);  // the target node, the face at 0
    for (size_t q = 0; q <= c.degree; ++q) {
      double w = 1.0;
      for (size_t r = 0; r <= c.degree; ++r)
        if (r != q)
          w *= (t - double(r)) / (double(q) - double(r));
      c.w[m][q] = w;
    }
  }
  return c;
}

// Continues the values along one axis of a padded array: the line through
// base with stride, its first P and last P entries written from the n in
// between.
void continue_line(double *base, size_t stride, size_t n, const Continuation &c)
{
  if (n == 0)
    return;
  const size_t P = face_padding;
  double *first = base + P * stride, *last = base + (P + n - 1) * stride;
  // As differences from the end node, so that a uniform field continues exactly.
  for (size_t m = 0; m < P; ++m) {
    double lo = 0.0, hi = 0.0;
    for (size_t q = 1; q <= c.degree; ++q) {
      lo += c.w[m][q] * (first[q * stride] - *first);
      hi += c.w[m][q] * (*(last - q * stride) - *last);
    }
    base[m * stride] = *first + lo;
    *(last + (P - m) * stride) = *last + hi;
  }
}

// The field on the grid padded by face_padding nodes beyond each face, each
// axis continued by its end cubics in turn (x, then y over the padded x,
// then z over both).
Mesh3d padded(const Mesh3d &B, const Grid &g, size_t threads)
{
  const size_t P = face_padding, Nx = g.nx + 2 * P, Ny = g.ny + 2 * P, Nz = g.nz + 2 * P;
  Mesh3d out(Nx, Ny, Nz);
  double *d = out.data();
  const auto at = [&](size_t i, size_t j, size_t k) { return k + Nz * (j + Ny * i); };
  const Continuation cx = continuation(g.nx), cy = continuation(g.ny), cz = continuation(g.nz);
  parallel_for(threads, size_t(0), g.nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < g.ny; ++j)
        std::copy_n(B.data() + g.nz * (j + g.ny * i), g.nz, d + at(i + P, j + P, P));
  });
  parallel_for(threads, size_t(0), g.ny, [&](size_t, size_t j0, size_t j1) {
    for (size_t j = j0; j < j1; ++j)
      for (size_t k = 0; k < g.nz; ++k)
        continue_line(d + at(0, j + P, k + P), Ny * Nz, g.nx, cx);
  });
  parallel_for(threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t k = 0; k < g.nz; ++k)
        continue_line(d + at(i, 0, k + P), Nz, g.ny, cy);
  });
  parallel_for(threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < Ny; ++j)
        continue_line(d + at(i, j, 0), 1, g.nz, cz);
  });
  return out;
}

}  // namespace

bool magnetic_potentials(const Mesh3d &Bx_, const Mesh3d &By_, const Mesh3d &Bz_, const Grid &g0, double cutoff, size_t threads,
                         StaticVector<4> *out, StaticVector<3> &mean)
{
  const size_t P = face_padding;
  const Grid g{g0.nx + 2 * P, g0.ny + 2 * P, g0.nz + 2 * P, g0.hx, g0.hy, g0.hz};
  const size_t nx = g.nx, ny = g.ny, nz = g.nz;
  const size_t Nx = 2 * nx, Ny = 2 * ny, Nz = 2 * nz, Nzc = nz + 1;
  if (g0.nx == 0 || g0.ny == 0 || g0.nz == 0 || !mirrored_fits(g))
    return false;
  const Mesh3d Bx = padded(Bx_, g0, threads), By = padded(By_, g0, threads), Bz = padded(Bz_, g0, threads);
  mean = StaticVector<3>(compensated_mean(Bx), compensated_mean(By), compensated_mean(Bz));
  const size_t N = Nx * Ny * Nz, Nc = Nx * Ny * Nzc;
  FFTWRealArray grid[4] = {FFTWRealArray(N), FFTWRealArray(N), FFTWRealArray(N), FFTWRealArray(N)};
  FFTWComplexArray spectrum[4] = {FFTWComplexArray(Nc), FFTWComplexArray(Nc), FFTWComplexArray(Nc), FFTWComplexArray(Nc)};

  const Mesh3d *B[3] = {&Bx, &By, &Bz};
  mirror(B, 3, g, threads, grid);

  FFTWPlanSet plans(threads);
  fftw_plan forward[3], backward[4];
  for (int c = 0; c < 3; ++c)
    forward[c] = plans.add([&] { return fftw_plan_dft_r2c_3d(int(Nx), int(Ny), int(Nz), grid[c].data(), fftw_cast(spectrum[c].data()), FFTW_ESTIMATE); });
  for (int c = 0; c < 4; ++c)
    backward[c] = plans.add([&] { return fftw_plan_dft_c2r_3d(int(Nx), int(Ny), int(Nz), fftw_cast(spectrum[c].data()), grid[c].data(), FFTW_ESTIMATE); });
  if (!plans.complete())
    return false;
  for (fftw_plan p : forward)
    fftw_execute(p);

  parallel_for(threads, size_t(0), Nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const double mx = mode(i, Nx, false), kx = 2.0 * M_PI * mx / (double(Nx) * g.hx);
      for (size_t j = 0; j < Ny; ++j) {
        const double my = mode(j, Ny, false), ky = 2.0 * M_PI * my / (double(Ny) * g.hy);
        for (size_t k = 0; k < Nzc; ++k) {
          const double mz = mode(k, Nz, false), kz = 2.0 * M_PI * mz / (double(Nz) * g.hz);
          const size_t at = k + Nzc * (j + Ny * i);
          const double k2 = kx * kx + ky * ky + kz * kz;
          if (k2 == 0.0 || !within(mx, Nx, cutoff) || !within(my, Ny, cutoff) || !within(mz, Nz, cutoff)) {
            for (auto &s : spectrum)
              s[at] = 0.0;
            continue;
          }
          const cplx b0 = spectrum[0][at], b1 = spectrum[1][at], b2 = spectrum[2][at];
          const cplx f = I / k2;
          spectrum[0][at] = f * (ky * b2 - kz * b1);
          spectrum[1][at] = f * (kz * b0 - kx * b2);
          spectrum[2][at] = f * (kx * b1 - ky * b0);
          spectrum[3][at] = f * (kx * b0 + ky * b1 + kz * b2);
        }
      }
    }
  });
  for (fftw_plan p : backward)
    fftw_execute(p);

  // The map's nodes and one node beyond each face.
  const double scale = 1.0 / (8.0 * double(nx) * double(ny) * double(nz));
  const size_t ox = g0.nx + 2, oy = g0.ny + 2, oz = g0.nz + 2;
  parallel_for(threads, size_t(0), ox, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < oy; ++j)
        for (size_t k = 0; k < oz; ++k) {
          const size_t at = (k + P - 1) + Nz * ((j + P - 1) + Ny * (i + P - 1));
          out[k + oz * (j + oy * i)] = StaticVector<4>(grid[3][at] * scale, grid[0][at] * scale, grid[1][at] * scale, grid[2][at] * scale);
        }
  });
  return true;
}

namespace {

// One node of a face of the grid, with what its terms need: the outward
// normal n, sigma dS / 4 pi (sigma = n . B) and (n x B) dS / 4 pi.
struct FaceNode {
  double r[3];
  double n[3];
  double charge;
  double current[3];
};

void cross(const double a[3], const double b[3], double c[3])
{
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// The trapezoidal weight of a node along one edge direction of a face: half
// at either end of the edge, so that a face of nodes sums to its area and the
// nodes it shares with its neighbours are not counted twice over.
double edge_weight(size_t i, size_t n) { return n > 1 && (i == 0 || i + 1 == n) ? 0.5 : 1.0; }

std::vector<FaceNode> face_nodes(const Mesh3d *B[3], const Grid &g)
{
  const size_t n[3] = {g.nx, g.ny, g.nz};
  const double h[3] = {g.hx, g.hy, g.hz};
  std::vector<FaceNode> faces;
  for (int a = 0; a < 3; ++a) {
    const int b = (a + 1) % 3, c = (a + 2) % 3;
    const double dS = h[b] * h[c] / (4.0 * M_PI);
    for (int side = 0; side < 2; ++side) {
      if (n[a] == 0)
        continue;
      size_t idx[3];
      idx[a] = side ? n[a] - 1 : 0;
      for (idx[b] = 0; idx[b] < n[b]; ++idx[b])
        for (idx[c] = 0; idx[c] < n[c]; ++idx[c]) {
          FaceNode f{};
          for (int d = 0; d < 3; ++d)
            f.r[d] = double(idx[d]) * h[d];
          const double wt = edge_weight(idx[b], n[b]) * edge_weight(idx[c], n[c]);
          f.n[a] = side ? 1.0 : -1.0;
          double field[3];
          for (int d = 0; d < 3; ++d)
            field[d] = B[d]->elem(idx[0], idx[1], idx[2]);
          f.charge = f.n[a] * field[a] * dS * wt;
          cross(f.n, field, f.current);
          for (double &v : f.current)
            v *= dS * wt;
          faces.push_back(f);
        }
    }
  }
  return faces;
}

}  // namespace

void boundary_vector_potential(const Mesh3d &Bx, const Mesh3d &By, const Mesh3d &Bz, const Grid &g, size_t threads, StaticVector<4> *out)
{
  const Mesh3d *B[3] = {&Bx, &By, &Bz};
  const std::vector<FaceNode> faces = face_nodes(B, g);
  parallel_for(threads, size_t(0), g.nx, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i)
      for (size_t j = 0; j < g.ny; ++j)
        for (size_t k = 0; k < g.nz; ++k) {
          const double r[3] = {double(i) * g.hx, double(j) * g.hy, double(k) * g.hz};
          KahanSum charges[3], currents[3];
          for (const FaceNode &f : faces) {
            const double R[3] = {r[0] - f.r[0], r[1] - f.r[1], r[2] - f.r[2]};
            const double d = norm3(R[0], R[1], R[2]);
            if (d == 0.0)
              continue;
            const double den = d * (d - (R[0] * f.n[0] + R[1] * f.n[1] + R[2] * f.n[2]));
            if (den != 0.0) {
              double nR[3];
              cross(f.n, R, nR);
              const double s = f.charge / den;
              for (int c = 0; c < 3; ++c)
                charges[c] += s * nR[c];
            }
            for (int c = 0; c < 3; ++c)
              currents[c] += -f.current[c] / d;
          }
          out[k + g.nz * (j + g.ny * i)] = StaticVector<4>(0.0, charges[0].value() + currents[0].value(), charges[1].value() + currents[1].value(),
                                                           charges[2].value() + currents[2].value());
        }
  });
}

}  // namespace grid_potentials
