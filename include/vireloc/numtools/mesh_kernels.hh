// Interpolation weights shared by the mesh classes. A mesh coordinate is a
// fractional node index u (node i at u = i); the weights of one axis form a
// Stencil of at most four consecutive nodes, and multi-dimensional kernels
// nest the stencils of their axes. Derivatives are per node spacing.
#ifndef VIRELOC_NUMTOOLS_MESH_KERNELS_HH
#define VIRELOC_NUMTOOLS_MESH_KERNELS_HH

#ifndef SWIG
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace mesh_kernels {

// Node weights w[0..count) for the nodes first, first + 1, ...
struct Stencil {
  size_t first = 0;
  unsigned count = 0;
  double w[4] = {0.0, 0.0, 0.0, 0.0};
};

// Splits u into its cell i and fraction t in [0, 1). Returns false when u is
// outside [0, n - 1] (both ends inside) or not a number at all, so NaN and
// infinities never reach an index conversion.
inline bool locate(double u, size_t n, size_t &i, double &t)
{
  if (!(u >= 0.0 && u <= double(n) - 1.0))
    return false;
  i = size_t(u);
  if (i > n - 1)  // double(n) may round up for astronomically large n
    i = n - 1;
  t = u - double(i);
  return true;
}

// Product of node counts, refused when it does not fit in a size_t.
inline size_t checked_product(size_t a, size_t b)
{
  if (b != 0 && a > std::numeric_limits<size_t>::max() / b)
    throw std::length_error("mesh node count too large");
  return a * b;
}

inline Stencil stencil(size_t first, double w0)
{
  Stencil s;
  s.first = first;
  s.count = 1;
  s.w[0] = w0;
  return s;
}
inline Stencil stencil(size_t first, double w0, double w1)
{
  Stencil s = stencil(first, w0);
  s.count = 2;
  s.w[1] = w1;
  return s;
}
inline Stencil stencil(size_t first, double w0, double w1, double w2)
{
  Stencil s = stencil(first, w0, w1);
  s.count = 3;
  s.w[2] = w2;
  return s;
}
inline Stencil stencil(size_t first, double w0, double w1, double w2, double w3)
{
  Stencil s = stencil(first, w0, w1, w2);
  s.count = 4;
  s.w[3] = w3;
  return s;
}

// Linear weights (order 0: value, 1: slope; higher orders vanish) at cell i,
// fraction t on an axis of n >= 1 nodes. The last node keeps its own value
// and the slope of the last segment.
template <int order>
inline Stencil linear(size_t n, size_t i, double t)
{
  const bool last = i + 1 >= n;
  if constexpr (order == 0)
    return last ? stencil(n - 1, 1.0) : stencil(i, 1.0 - t, t);
  else if constexpr (order == 1)
    return !last ? stencil(i, -1.0, 1.0) : n >= 2 ? stencil(n - 2, -1.0, 1.0) : Stencil{};
  else
    return Stencil{};
}

// The value (order 0) and slope (order 1) weights of the uniform cubic
// B-spline's interior cells at fraction t, for the nodes i - 1 .. i + 2.
// T is a double, or a vector of fractions (one axis a lane, each lane the
// same operations, so the same bits); a vector is only ever passed to the
// inlined form: a call would pass it in other registers in code built for
// other instruction sets.
template <int order, typename T = double>
__attribute__((always_inline)) inline void cubic_interior(T t, T w[4])
{
  static_assert(order == 0 || order == 1);
  constexpr double sixth = 1.0 / 6.0;
  const T t2 = t * t, t3 = t2 * t, s = 1.0 - t;
  if constexpr (order == 0) {
    w[0] = s * s * s * sixth;
    w[1] = (3.0 * t3 - 6.0 * t2 + 4.0) * sixth;
    w[2] = (-3.0 * t3 + 3.0 * t2 + 3.0 * t + 1.0) * sixth;
    w[3] = t3 * sixth;
  } else {
    w[0] = -0.5 * s * s;
    w[1] = 0.5 * (3.0 * t2 - 4.0 * t);
    w[2] = 0.5 * (-3.0 * t2 + 2.0 * t + 1.0);
    w[3] = 0.5 * t2;
  }
}

// Uniform cubic B-spline weights with the node values as control values, on
// an axis of n >= 3 nodes. The first and last cells take the phantom control
// values 2 p(0) - p(1) and 2 p(n-1) - p(n-2), which makes the spline meet the
// end nodes. The last node takes the last-cell derivatives at t = 1 (with
// every weight of that cell, so a NaN there still shows).
template <int order>
inline Stencil cubic(size_t n, size_t i, double t)
{
  static_assert(order >= 0 && order <= 3);
  constexpr double sixth = 1.0 / 6.0;
  if (i + 1 >= n) {
    if constexpr (order == 0)
      return stencil(n - 1, 1.0);
    i = n - 2;
    t = 1.0;
  }
  const double t2 = t * t, t3 = t2 * t, s = 1.0 - t;
  if (i == 0) {
    if constexpr (order == 0)
      return stencil(0, (t3 - 6.0 * t + 6.0) * sixth, (6.0 * t - 2.0 * t3) * sixth, t3 * sixth);
    else if constexpr (order == 1)
      return stencil(0, 0.5 * (t2 - 2.0), 0.5 * (2.0 - 2.0 * t2), 0.5 * t2);
    else if constexpr (order == 2)
      return stencil(0, t, -2.0 * t, t);
    else
      return stencil(0, 1.0, -2.0, 1.0);
  }
  if (i + 2 < n) {
    if constexpr (order <= 1) {
      double w[4];
      cubic_interior<order>(t, w);
      return stencil(i - 1, w[0], w[1], w[2], w[3]);
    } else if constexpr (order == 2)
      return stencil(i - 1, s, 3.0 * t - 2.0, 1.0 - 3.0 * t, t);
    else
      return stencil(i - 1, -1.0, 3.0, -3.0, 1.0);
  }
  // last cell, i = n - 2
  if constexpr (order == 0)
    return stencil(i - 1, -(t - 1.0) * (t - 1.0) * (t - 1.0) * sixth, -(-2.0 * t3 + 6.0 * t2 - 4.0) * sixth, -(t3 - 3.0 * t2 - 3.0 * t - 1.0) * sixth);
  else if constexpr (order == 1)
    return stencil(i - 1, -0.5 * (t - 1.0) * (t - 1.0), -0.5 * (4.0 * t - 2.0 * t2), -0.5 * (t2 - 2.0 * t - 1.0));
  else if constexpr (order == 2)
    return stencil(i - 1, s, 2.0 * t - 2.0, s);
  else
    return stencil(i - 1, -1.0, 2.0, -1.0);
}

// Lower-order rules of short axes, over the whole range 0 <= u <= n - 1:
// one node is constant, two nodes are a line, three nodes the parabola
// through them.
template <int order>
inline Stencil short_axis(size_t n, double u)
{
  if (n == 1)
    return order == 0 ? stencil(0, 1.0) : Stencil{};
  if (n == 2) {
    if constexpr (order == 0)
      return stencil(0, 1.0 - u, u);
    else
      return order == 1 ? stencil(0, -1.0, 1.0) : Stencil{};
  }
  if (n == 3) {
    if constexpr (order == 0)
      return stencil(0, 1.0 + 0.5 * (u * u - 3.0 * u), -u * u + 2.0 * u, 0.5 * (u * u - u));
    else if constexpr (order == 1)
      return stencil(0, u - 1.5, 2.0 - 2.0 * u, u - 0.5);
    else if constexpr (order == 2)
      return stencil(0, 1.0, -2.0, 1.0);
  }
  return Stencil{};
}

// The rules as types, for the interpolating mesh templates: Rule::axis<order>
// gives the weights of one axis of n nodes at u = i + t.
struct LinearRule {
  template <int order>
  static Stencil axis(size_t n, double, size_t i, double t)
  {
    return linear<order>(n, i, t);
  }
};
// One-dimensional meshes: short meshes fall back to the lower orders above.
struct CubicRule1d {
  template <int order>
  static Stencil axis(size_t n, double u, size_t i, double t)
  {
    return n >= 4 ? cubic<order>(n, i, t) : short_axis<order>(n, u);
  }
};
// Axes of 2-D and 3-D meshes: three nodes already carry the B-spline (first
// cell, then last cell); shorter axes are constant or linear.
struct CubicRuleAxis {
  template <int order>
  static Stencil axis(size_t n, double u, size_t i, double t)
  {
    return n >= 3 ? cubic<order>(n, i, t) : short_axis<order>(n, u);
  }
};

// sum over the stencil of w[m] * p[first + m], in stencil order.
template <typename T, typename P>
inline T apply(const Stencil &s, const P *p)
{
  p += s.first;
  if (s.count == 4)  // the interior of a cubic mesh, unrolled
    return s.w[0] * p[0] + s.w[1] * p[1] + s.w[2] * p[2] + s.w[3] * p[3];
  T acc = T();
  for (unsigned m = 0; m < s.count; ++m)
    acc += s.w[m] * p[m];
  return acc;
}

}  // namespace mesh_kernels
#endif

#endif
