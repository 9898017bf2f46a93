// Small pieces shared by the model, the filling and the forces of
// BeamLoading: table sizes refused in words and the linear and bilinear
// reads of its tables.
#ifndef VIRELOC_WAKES_BEAM_LOADING_SUPPORT_HH
#define VIRELOC_WAKES_BEAM_LOADING_SUPPORT_HH

#ifndef SWIG
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "vireloc/numtools/TMesh2d.hh"
#include "vireloc/numtools/mesh_kernels.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/checked_count.hh"

namespace beam_loading_detail {

// A count of table columns (or nodes), each of `per` doubles, as a size_t:
// one that memory cannot hold (or that is not finite) is written to
// VRL::error() and thrown as std::length_error.
inline size_t reported_count(double count, size_t per, const char *what, const char *items)
{
  const size_t n = count >= 0.0 && count < 9.0e18 ? size_t(count) : std::numeric_limits<size_t>::max();
  try {
    return checked_count(n, std::vector<double>().max_size() / (per == 0 ? 1 : per), what, items);
  } catch (const std::length_error &e) {
    VRL::error() << e.what() << "\n";
    throw;
  }
}

// v[i] (1 - f) + v[i + 1] f at x = i + f; v[i] alone at the last node; 0
// outside [0, n - 1].
inline double linear(const double *v, size_t n, double x)
{
  if (!(x >= 0.0) || !(x <= double(n) - 1.0))
    return 0.0;
  const size_t i = std::min(size_t(x), n - 1);
  if (i + 1 >= n)
    return v[i];
  const double f = x - double(i);
  return v[i] * (1.0 - f) + v[i + 1] * f;
}

// The tensor product of the linear rule, rows first; 0 outside the table.
inline double bilinear(const Mesh2d &m, double x, double y)
{
  const size_t nx = m.size1(), ny = m.size2();
  if (!(x >= 0.0) || !(x <= double(nx) - 1.0) || !(y >= 0.0) || !(y <= double(ny) - 1.0))
    return 0.0;
  const size_t i = std::min(size_t(x), nx - 1);
  const double f = x - double(i);
  const double *row = m.data() + ny * i;
  const double a = linear(row, ny, y);
  if (i + 1 >= nx)
    return a;
  return a * (1.0 - f) + linear(row + ny, ny, y) * f;
}

// cos(a + d) from c = cos a, s = sin a and a small d: the Taylor sums of
// cos d and sin d to degree 10 and 9 are exact to rounding for |d| <= 0.05.
constexpr double small_angle = 0.05;
inline double cos_shifted(double c, double s, double d)
{
  const double d2 = d * d;
  const double cd = 1.0 + d2 * (-1.0 / 2.0 + d2 * (1.0 / 24.0 + d2 * (-1.0 / 720.0 + d2 * (1.0 / 40320.0 + d2 * (-1.0 / 3628800.0)))));
  const double sd = d * (1.0 + d2 * (-1.0 / 6.0 + d2 * (1.0 / 120.0 + d2 * (-1.0 / 5040.0 + d2 * (1.0 / 362880.0)))));
  return c * cd - s * sd;
}

inline double clamp(double x, double lo, double hi) { return x < lo ? lo : x > hi ? hi : x; }

}  // namespace beam_loading_detail
#endif

#endif
