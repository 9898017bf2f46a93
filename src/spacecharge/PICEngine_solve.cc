// The particle-in-cell engine's field solve: the storage and FFT plans made
// once per engine, the even transforms of the Green's function and the
// smoothing kernel, the four potentials by convolution on the doubled mesh,
// and one slice's box, Green's function, deposits, solve and gather.
#include <fftw3.h>

#include <algorithm>
#include <complex>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"
#include "PICEngine_internals.hh"

using namespace pic_engine;

PICEngine::Storage::Storage(size_t Nx_, size_t Ny_, size_t Nz_)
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

void PICEngine::Storage::scratch_for_threads()
{
  const size_t n = VRL::effective_number_of_threads();
  if (scratch.size() < n)
    scratch.resize(n, Scratch{FFTWRealArray(scratch[0].lines.size()), FFTWComplexArray(scratch[0].block.size()),
                              FFTWComplexArray(scratch[0].planes.size())});
}

void PICEngine::Storage::transform_even(double *in, double *spectrum, const double *factor)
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

void PICEngine::solve_potentials()
{
  Storage &st = *storage;
  st.scratch_for_threads();
  const size_t mx = 2 * Nx, my = 2 * Ny, mz = 2 * Nz, kz = Nz + 1, plane = my * kz;
  const double scale = 1.0 / (8.0 * double(Nx) * double(Ny) * double(Nz));
  const Potentials *rho = st.partial[0].data();
  // The charge's planes (zero beyond them).
  const size_t k0 = std::min(st.rho_planes[0], Nz), k1 = st.rho_planes[0] <= st.rho_planes[1] ? st.rho_planes[1] + 1 : k0;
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
          std::fill(row, row + k0, 0.0);
          for (size_t k = k0; k < k1; ++k)
            row[k] = src[k][c];
          std::fill(row + k1, row + mz, 0.0);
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

void PICEngine::solve_slice(const double box_lo[3], const double box_hi[3], double coasting, double lo, double hi, bool last, bool rotated,
                            MatrixNd &force, Stopwatch &clock, const std::vector<double> &Qn)
{
  place_box(box_lo, box_hi);
  const double hx = box.L[0] / double(Nx - 1), hy = box.L[1] / double(Ny - 1), hz = box.L[2] / double(Nz - 1);

  Storage &st = *storage;
  phase_times.frame += clock.lap();
  // The same box as last time (the bunch asked again, a frozen bunch), or
  // with a layer next to the cathode the one before: the spectrum is
  // reused, bit for bit what computing it again gives.
  const double key[4] = {hx, hy, hz, gamma * coasting};
  if (!st.green_at_hand(key)) {
    st.green_valid = false;
    fill_green(st.green, hx, hy, hz, key[3]);
    for (size_t k = 0; k < 2; ++k)
      for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
          st.green_near[k][i][j] = st.green.elem(std::min(i, Nx), std::min(j, Ny), std::min(k, Nz));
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
  if (box.sheet) {
    sum_columns();
    st.dispersion = column_dispersion(st.column_sums, Nx, Ny, positions.size(), only_selected, Qn.data(), [&](size_t i, double u[3]) {
      return deposited_in_slice(i, Qn, force, lo, hi, last) && box_fraction(positions[i], -1, u);
    }, st.column_spectrum);
  }
  phase_times.deposit += clock.lap();
  solve_potentials();
  if (box.lifted)
    image_distance_field();
  phase_times.fft += clock.lap();
  gather(force, rotated, Qn);
  phase_times.gather += clock.lap();
}
