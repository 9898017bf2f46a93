// Dense vector of doubles.
#ifndef VIRELOC_RUNTIME_VECTORND_HH
#define VIRELOC_RUNTIME_VECTORND_HH

#ifndef SWIG
#include <Eigen/Dense>
#include <cstddef>

using VectorNdBase = Eigen::VectorXd;

// An Eigen vector with size_t sizes; results of Eigen expressions come back to this type through
// the two templates.
class VectorNd : public VectorNdBase {
public:
  VectorNd() = default;
  // Allocates n uninitialised doubles.
  explicit VectorNd(size_t n) : VectorNdBase(Eigen::Index(n)) {}
  VectorNd(size_t n, double value) : VectorNdBase(Eigen::Index(n)) { setConstant(value); }
  template <typename Derived>
  VectorNd(const Eigen::MatrixBase<Derived> &other) : VectorNdBase(other) {}
  // Without this, an expression would first be built into a temporary VectorNd, since the implicit
  // assignments hide the base's.
  template <typename Derived>
  VectorNd &operator=(const Eigen::MatrixBase<Derived> &other)
  {
    VectorNdBase::operator=(other);
    return *this;
  }
  // Values survive only when n equals the present size; otherwise the storage is replaced and left
  // uninitialised.
  void resize(size_t n) { VectorNdBase::resize(Eigen::Index(n)); }
};
#else
class VectorNd;
#endif

#endif
