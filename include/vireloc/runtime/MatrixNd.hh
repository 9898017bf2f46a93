// Dense row-major matrix of doubles: the exchange type for phase spaces (one
// row per particle), force arrays (N x 3, MeV/m), tables and field samples.
// Element (i, j) is at data()[i * cols() + j].
#ifndef VIRELOC_RUNTIME_MATRIXND_HH
#define VIRELOC_RUNTIME_MATRIXND_HH

#ifndef SWIG
#include <Eigen/Dense>
#include <cstddef>
#include <limits>
#include <stdexcept>
#include <string>

#include "vireloc/runtime/checked_count.hh"

using MatrixNdBase = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

class MatrixNd : public MatrixNdBase {
public:
  MatrixNd() = default;
  // Allocates rows x cols uninitialised doubles. A shape too large for
  // memory throws (std::length_error or std::bad_alloc).
  MatrixNd(size_t rows, size_t cols) : MatrixNdBase(extent(rows), extent(cols)) {}
  MatrixNd(size_t rows, size_t cols, double value) : MatrixNdBase(extent(rows), extent(cols)) { setConstant(value); }
  template <typename Derived>
  MatrixNd(const Eigen::MatrixBase<Derived> &other) : MatrixNdBase(other) {}
  template <typename Derived>
  MatrixNd &operator=(const Eigen::MatrixBase<Derived> &other)
  {
    MatrixNdBase::operator=(other);
    return *this;
  }

  size_t size1() const { return size_t(rows()); }
  size_t size2() const { return size_t(cols()); }

  // Changes the shape; reallocates only when rows * cols changes.
  void resize(size_t r, size_t c) { MatrixNdBase::resize(extent(r), extent(c)); }
  void resize(size_t r, size_t c, double value)
  {
    resize(r, c);
    setConstant(value);
  }
  double *row_data(size_t i) { return data() + i * size_t(cols()); }
  const double *row_data(size_t i) const { return data() + i * size_t(cols()); }

private:
  // A count beyond the signed index range would turn negative, which Eigen
  // does not check in release builds; larger products it refuses itself.
  static Eigen::Index extent(size_t n)
  {
    return Eigen::Index(checked_count(n, size_t(std::numeric_limits<Eigen::Index>::max()), "MatrixNd", "rows or columns"));
  }
};
#else
class MatrixNd;
#endif

#endif
