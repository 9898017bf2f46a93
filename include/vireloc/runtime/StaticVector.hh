// Fixed-size value vector of N components of type T (double or
// std::complex<double>): positions, velocities, field values and mesh node
// values. The components of a 3-vector are x, y, z in this order.
#ifndef VIRELOC_RUNTIME_STATICVECTOR_HH
#define VIRELOC_RUNTIME_STATICVECTOR_HH

#include <cstddef>

#ifndef SWIG
#include <array>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <type_traits>

template <size_t N, typename T = double>
class StaticVector {
public:
  std::array<T, N> v{};

  constexpr StaticVector() = default;
  constexpr explicit StaticVector(T value) { v.fill(value); }
  template <typename... Args>
    requires(sizeof...(Args) == N && N > 1)
  constexpr StaticVector(Args... args) : v{T(args)...}
  {
  }

  constexpr T &operator[](size_t i) { return v[i]; }
  constexpr const T &operator[](size_t i) const { return v[i]; }
  static constexpr size_t size() { return N; }
  T *data() { return v.data(); }
  const T *data() const { return v.data(); }

  constexpr StaticVector &operator+=(const StaticVector &o)
  {
    for (size_t i = 0; i < N; ++i)
      v[i] += o.v[i];
    return *this;
  }
  constexpr StaticVector &operator-=(const StaticVector &o)
  {
    for (size_t i = 0; i < N; ++i)
      v[i] -= o.v[i];
    return *this;
  }
  constexpr StaticVector &operator*=(T a)
  {
    for (auto &x : v)
      x *= a;
    return *this;
  }
  constexpr StaticVector &operator/=(T a)
  {
    for (auto &x : v)
      x /= a;
    return *this;
  }
  friend constexpr StaticVector operator+(StaticVector a, const StaticVector &b) { return a += b; }
  friend constexpr StaticVector operator-(StaticVector a, const StaticVector &b) { return a -= b; }
  friend constexpr StaticVector operator-(StaticVector a)
  {
    for (auto &x : a.v)
      x = -x;
    return a;
  }
  friend constexpr StaticVector operator*(StaticVector a, T s) { return a *= s; }
  friend constexpr StaticVector operator*(T s, StaticVector a) { return a *= s; }
  // A real weight scales a complex vector component by component: cheaper
  // than a complex product (the interpolation weights of complex meshes).
  template <typename U = T>
    requires(!std::is_same_v<U, double>)
  friend constexpr StaticVector operator*(double s, StaticVector a)
  {
    for (auto &x : a.v)
      x *= s;
    return a;
  }
  friend constexpr StaticVector operator/(StaticVector a, T s) { return a /= s; }
  friend constexpr bool operator==(const StaticVector &a, const StaticVector &b) { return a.v == b.v; }
};

using StaticVector2d = StaticVector<2, double>;
using StaticVector3d = StaticVector<3, double>;
using StaticVector4d = StaticVector<4, double>;

template <size_t N, typename T>
constexpr T dot(const StaticVector<N, T> &a, const StaticVector<N, T> &b)
{
  T s{};
  for (size_t i = 0; i < N; ++i)
    s += a[i] * b[i];
  return s;
}

template <size_t N>
inline double norm_sqr(const StaticVector<N, double> &a)
{
  return dot(a, a);
}

// Euclidean norm, scaled by the largest magnitude so it cannot overflow.
template <size_t N>
inline double norm(const StaticVector<N, double> &a)
{
  double m = 0;
  for (double x : a.v)
    m = std::fmax(m, std::abs(x));
  if (m == 0 || !std::isfinite(m))
    return m;
  double s = 0;
  for (double x : a.v)
    s += (x / m) * (x / m);
  return m * std::sqrt(s);
}

inline StaticVector<3> cross(const StaticVector<3> &a, const StaticVector<3> &b)
{
  return StaticVector<3>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
#else
template <size_t N, typename T = double> class StaticVector;
#endif

#endif
