// Dense row-major matrix of doubles: the exchange type for phase spaces (one
// row per particle), force arrays (N x 3, MeV/m), tables and field samples.
// Element (i, j) is at data()[i * cols() + j].
#ifndef VIRELOC_RUNTIME_MATRIXND_HH
#define VIRELOC_RUNTIME_MATRIXND_HH

#ifndef SWIG
#include <Eigen/Dense>
#include <cstddef>

using MatrixNdBase = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

class MatrixNd : public MatrixNdBase {
public:
  MatrixNd() = default;
  // Allocates rows x cols uninitialised doubles.
  MatrixNd(size_t rows, size_t cols) : MatrixNdBase(Eigen::Index(rows), Eigen::Index(cols)) {}
  MatrixNd(size_t rows, size_t cols, double value) : MatrixNdBase(Eigen::Index(rows), Eigen::Index(cols)) { setConstant(value); }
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
  void resize(size_t r, size_t c) { MatrixNdBase::resize(Eigen::Index(r), Eigen::Index(c)); }
  void resize(size_t r, size_t c, double value)
  {
    resize(r, c);
    setConstant(value);
  }
  double *row_data(size_t i) { return data() + i * size_t(cols()); }
  const double *row_data(size_t i) const { return data() + i * size_t(cols()); }
};
#else
class MatrixNd;
#endif

#endif
