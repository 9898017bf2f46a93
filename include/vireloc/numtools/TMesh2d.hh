// Two-dimensional mesh of nx * ny node values, node (i, j) at j + ny * i
// (the second index fastest); the base of TMesh2d_LINT and TMesh2d_CINT.
// No physical coordinates; access outside the mesh lands in a spare element.
#ifndef VIRELOC_NUMTOOLS_TMESH2D_HH
#define VIRELOC_NUMTOOLS_TMESH2D_HH

#include <cstddef>

#ifndef SWIG
#include <complex>
#include <memory>
#include <vector>

#include "vireloc/numtools/mesh_kernels.hh"

template <typename T, typename Alloc = std::allocator<T>>
class TMesh2d {
public:
  using value_type = T;

  TMesh2d(size_t nx = 4, size_t ny = 4) : nx_(nx), ny_(ny), data_(mesh_kernels::checked_product(nx, ny)), dummy_() {}

  size_t size1() const { return nx_; }
  size_t size2() const { return ny_; }

  T &elem(size_t i, size_t j) { return i < nx_ && j < ny_ ? data_[j + ny_ * i] : dummy_; }
  const T &elem(size_t i, size_t j) const { return i < nx_ && j < ny_ ? data_[j + ny_ * i] : dummy_; }

  T *data() { return data_.data(); }
  const T *data() const { return data_.data(); }
  size_t num_elements() const { return data_.size(); }

  // New counts over the flat storage: existing values keep their flat
  // position (no re-indexing), new values are zero.
  void resize(size_t nx, size_t ny)
  {
    data_.resize(mesh_kernels::checked_product(nx, ny));
    nx_ = nx;
    ny_ = ny;
  }

  // Nested sum of node values: the first-axis stencil combines sums that the
  // second-axis stencil forms along rows. The stencils must lie inside.
  T combine(const mesh_kernels::Stencil &sx, const mesh_kernels::Stencil &sy) const
  {
    T acc = T();
    for (unsigned a = 0; a < sx.count; ++a)
      acc += sx.w[a] * mesh_kernels::apply<T>(sy, data_.data() + ny_ * (sx.first + a));
    return acc;
  }

private:
  size_t nx_, ny_;
  std::vector<T, Alloc> data_;
  T dummy_;
};

using Mesh2d = TMesh2d<double>;
using ComplexMesh2d = TMesh2d<std::complex<double>>;
#else
template <typename T, typename Alloc = std::allocator<T>> class TMesh2d;
#endif

#endif
