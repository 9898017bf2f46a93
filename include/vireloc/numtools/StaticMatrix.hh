// Fixed-size R x C matrix of doubles in row order, the value type of field
// Jacobians: element (r, c) of a Jacobian is dV_r/dx_c. Built from its R*C
// values given in row order; a default matrix is zero.
#ifndef VIRELOC_NUMTOOLS_STATICMATRIX_HH
#define VIRELOC_NUMTOOLS_STATICMATRIX_HH

#include <cstddef>

#ifndef SWIG
#include <array>

template <size_t R, size_t C>
class StaticMatrix {
public:
  std::array<double, R * C> m{};

  constexpr StaticMatrix() = default;
  template <typename... Args>
    requires(sizeof...(Args) == R * C && R * C > 1)
  constexpr StaticMatrix(Args... args) : m{double(args)...}
  {
  }

  constexpr double &operator()(size_t r, size_t c) { return m[r * C + c]; }
  constexpr double operator()(size_t r, size_t c) const { return m[r * C + c]; }
  static constexpr size_t rows() { return R; }
  static constexpr size_t cols() { return C; }
  double *data() { return m.data(); }
  const double *data() const { return m.data(); }

  constexpr StaticMatrix &operator*=(double a)
  {
    for (auto &x : m)
      x *= a;
    return *this;
  }
  friend constexpr StaticMatrix operator-(StaticMatrix a)
  {
    for (auto &x : a.m)
      x = -x;
    return a;
  }
  friend constexpr bool operator==(const StaticMatrix &a, const StaticMatrix &b) { return a.m == b.m; }
};
#else
template <size_t R, size_t C> class StaticMatrix;
#endif

#endif
