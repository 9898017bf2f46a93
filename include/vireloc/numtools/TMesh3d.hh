// Three-dimensional mesh of nx * ny * nz node values, node (i, j, k) at
// k + nz * (j + ny * i) (the third index fastest, so a row along k is
// contiguous); the base of TMesh3d_LINT and TMesh3d_CINT. No physical
// coordinates; access outside the mesh lands in a spare element. Besides
// storage it offers the cloud-in-cell deposit used by particle-in-cell codes.
// Deposits and writes take no lock: one writer per mesh at a time.
#ifndef VIRELOC_NUMTOOLS_TMESH3D_HH
#define VIRELOC_NUMTOOLS_TMESH3D_HH

#include <cstddef>

#ifndef SWIG
#include <complex>
#include <memory>
#include <vector>

#include "vireloc/numtools/mesh_kernels.hh"

template <typename T, typename Alloc = std::allocator<T>>
class TMesh3d {
public:
  using value_type = T;

  TMesh3d(size_t nx = 4, size_t ny = 4, size_t nz = 4)
    : nx_(nx), ny_(ny), nz_(nz), data_(mesh_kernels::checked_product(mesh_kernels::checked_product(nx, ny), nz)), dummy_()
  {
  }

  size_t size1() const { return nx_; }
  size_t size2() const { return ny_; }
  size_t size3() const { return nz_; }

  T &elem(size_t i, size_t j, size_t k) { return inside(i, j, k) ? data_[k + nz_ * (j + ny_ * i)] : dummy_; }
  const T &elem(size_t i, size_t j, size_t k) const { return inside(i, j, k) ? data_[k + nz_ * (j + ny_ * i)] : dummy_; }

  T *data() { return data_.data(); }
  const T *data() const { return data_.data(); }
  size_t num_elements() const { return data_.size(); }

  // New counts over the flat storage: existing values keep their flat
  // position (no re-indexing), new values are zero.
  void resize(size_t nx, size_t ny, size_t nz)
  {
    data_.resize(mesh_kernels::checked_product(mesh_kernels::checked_product(nx, ny), nz));
    nx_ = nx;
    ny_ = ny;
    nz_ = nz;
  }

  // Cloud-in-cell: adds value * w1 * w2 * w3 to the corners of the cell
  // holding (u, v, w), with linear weights (1 - t, t) per axis; the weights
  // sum to one. Corners past the last node (only reached with t = 0) are
  // skipped; a point outside the mesh, or not finite, adds nothing at all.
  void deposit(double u, double v, double w, const T &value)
  {
    size_t i, j, k;
    double tx, ty, tz;
    if (!mesh_kernels::locate(u, nx_, i, tx) || !mesh_kernels::locate(v, ny_, j, ty) || !mesh_kernels::locate(w, nz_, k, tz))
      return;
    const double wx[2] = {1.0 - tx, tx}, wy[2] = {1.0 - ty, ty}, wz[2] = {1.0 - tz, tz};
    const unsigned cx = i + 1 < nx_ ? 2 : 1, cy = j + 1 < ny_ ? 2 : 1, cz = k + 1 < nz_ ? 2 : 1;
    // The products (value wx) wy, then times wz, each made once: a copy of
    // the value, which may lie in the mesh itself.
    const T val = value;
    for (unsigned a = 0; a < cx; ++a) {
      const T va = val * wx[a];
      for (unsigned b = 0; b < cy; ++b) {
        const T vab = va * wy[b];
        T *row = data_.data() + k + nz_ * (j + b + ny_ * (i + a));
        for (unsigned c = 0; c < cz; ++c)
          row[c] += vab * wz[c];
      }
    }
  }

  // Nested sum of node values: the first-axis stencil combines sums of the
  // second, each of which combines third-axis sums over one contiguous row.
  // The stencils must lie inside the mesh.
  T combine(const mesh_kernels::Stencil &sx, const mesh_kernels::Stencil &sy, const mesh_kernels::Stencil &sz) const
  {
    if (sx.count == 4 && sy.count == 4 && sz.count == 4)
      return combine_interior(sx, sy, sz);
    T acc = T();
    for (unsigned a = 0; a < sx.count; ++a) {
      T acc_y = T();
      const T *plane = data_.data() + nz_ * ny_ * (sx.first + a);
      for (unsigned b = 0; b < sy.count; ++b)
        acc_y += sy.w[b] * mesh_kernels::apply<T>(sz, plane + nz_ * (sy.first + b));
      acc += sx.w[a] * acc_y;
    }
    return acc;
  }

private:
  // The common case of cubic interpolation, with loop bounds the compiler knows.
  T combine_interior(const mesh_kernels::Stencil &sx, const mesh_kernels::Stencil &sy, const mesh_kernels::Stencil &sz) const
  {
    const T *base = data_.data() + sz.first + nz_ * (sy.first + ny_ * sx.first);
    T acc = T();
    for (unsigned a = 0; a < 4; ++a) {
      const T *plane = base + nz_ * ny_ * a;
      T acc_y = T();
      for (unsigned b = 0; b < 4; ++b) {
        const T *row = plane + nz_ * b;
        acc_y += sy.w[b] * (sz.w[0] * row[0] + sz.w[1] * row[1] + sz.w[2] * row[2] + sz.w[3] * row[3]);
      }
      acc += sx.w[a] * acc_y;
    }
    return acc;
  }

  bool inside(size_t i, size_t j, size_t k) const { return i < nx_ && j < ny_ && k < nz_; }

  size_t nx_, ny_, nz_;
  std::vector<T, Alloc> data_;
  T dummy_;
};

using Mesh3d = TMesh3d<double>;
using ComplexMesh3d = TMesh3d<std::complex<double>>;
#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh3d;
#endif

#endif
