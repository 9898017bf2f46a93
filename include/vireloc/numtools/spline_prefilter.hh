// Control values that make the uniform cubic B-spline of the mesh classes
// pass through given node values (an interpolating spline rather than the
// approximating one the node values give as control values, which reads
// (p[i-1] + 4 p[i] + p[i+1]) / 6 on node i).
//
// natural: an axis of n >= 3 nodes with the meshes' end rule (phantom
// control values 2 c[0] - c[1] and 2 c[n-1] - c[n-2]): c[0] = f[0],
// c[n-1] = f[n-1] and c[i-1] + 4 c[i] + c[i+1] = 6 f[i] inside.
// periodic: n >= 3 nodes of one period (node n is node 0 again):
// c[i-1] + 4 c[i] + c[i+1] = 6 f[i] with the indices taken modulo n.
// Both work in place on n values spaced by `stride`.
#ifndef VIRELOC_NUMTOOLS_SPLINE_PREFILTER_HH
#define VIRELOC_NUMTOOLS_SPLINE_PREFILTER_HH

#ifndef SWIG
#include <cmath>
#include <cstddef>
#include <vector>

namespace spline_prefilter {

inline void natural(double *f, size_t n, size_t stride, std::vector<double> &scratch)
{
  if (n < 3)
    return;
  // Thomas' algorithm on the interior unknowns c[1] .. c[n-2]; the ends are known.
  scratch.assign(n, 0.0);
  double *cp = scratch.data();
  const double first = f[0], last = f[(n - 1) * stride];
  for (size_t i = 1; i + 1 < n; ++i) {
    double r = 6.0 * f[i * stride];
    if (i == 1)
      r -= first;
    if (i == n - 2)
      r -= last;
    const double den = i == 1 ? 4.0 : 4.0 - cp[i - 1];
    cp[i] = 1.0 / den;
    f[i * stride] = (r - (i == 1 ? 0.0 : f[(i - 1) * stride])) / den;
  }
  for (size_t i = n - 2; i-- > 1;)
    f[i * stride] -= cp[i] * f[(i + 1) * stride];
}

inline void periodic(double *f, size_t n, size_t stride, std::vector<double> &scratch)
{
  if (n < 3)
    return;
  // The inverse of the circulant (1 4 1) / 6 from its eigenvalues.
  scratch.assign(2 * n, 0.0);
  double *g = scratch.data(), *in = g + n;
  for (size_t k = 0; k < n; ++k) {
    double s = 0.0;
    for (size_t m = 0; m < n; ++m) {
      const double a = 2.0 * M_PI * double(m) / double(n);
      s += std::cos(a * double(k)) / ((4.0 + 2.0 * std::cos(a)) / 6.0);
    }
    g[k] = s / double(n);
  }
  for (size_t i = 0; i < n; ++i)
    in[i] = f[i * stride];
  for (size_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (size_t k = 0; k < n; ++k)
      s += g[k] * in[(i + n - k) % n];
    f[i * stride] = s;
  }
}

}  // namespace spline_prefilter
#endif

#endif
