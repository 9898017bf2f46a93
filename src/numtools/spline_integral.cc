#include "vireloc/numtools/spline_integral.hh"

void spline_running_integral(const double *y, size_t stride, size_t n, double *out, size_t out_stride,
                             std::vector<double> &scratch)
{
  const auto Y = [&](size_t i) { return y[i * stride]; };
  if (n == 0)
    return;
  out[0] = 0.0;
  if (n == 1)
    return;
  if (n == 2) {
    out[out_stride] = 0.5 * (Y(0) + Y(1));
    return;
  }
  // Second derivatives M of the spline (unit spacing): interior rows
  // M(i-1) + 4 M(i) + M(i+1) = 6 (y(i-1) - 2 y(i) + y(i+1)); not-a-knot
  // makes M linear over the first and the last two intervals, which turns
  // the rows of samples 1 and n-2 into 6 M = their right-hand sides.
  scratch.assign(2 * n, 0.0);
  double *M = scratch.data(), *c = scratch.data() + n;
  const auto rhs = [&](size_t i) { return 6.0 * (Y(i - 1) - 2.0 * Y(i) + Y(i + 1)); };
  if (n == 3) {
    M[0] = M[1] = M[2] = rhs(1) / 6.0;  // the parabola: a constant second derivative
  } else {
    const size_t last = n - 2;
    M[1] = rhs(1) / 6.0;
    M[last] = rhs(last) / 6.0;
    // Rows 2 ... last-1: M(i-1) + 4 M(i) + M(i+1) = rhs(i), the two ends known.
    if (last > 2) {
      const size_t first = 2, end = last - 1;
      for (size_t i = first; i <= end; ++i) {
        double r = rhs(i);
        if (i == first)
          r -= M[1];
        if (i == end)
          r -= M[last];
        const double below = i == first ? 0.0 : 1.0;
        const double d = 4.0 - below * (i == first ? 0.0 : c[i - 1]);
        c[i] = i == end ? 0.0 : 1.0 / d;
        M[i] = (r - below * (i == first ? 0.0 : M[i - 1])) / d;
      }
      for (size_t i = end; i-- > first;)
        M[i] -= c[i] * M[i + 1];
    }
    M[0] = 2.0 * M[1] - M[2];
    M[n - 1] = 2.0 * M[n - 2] - M[n - 3];
  }
  double sum = 0.0;
  for (size_t i = 1; i < n; ++i) {
    sum += 0.5 * (Y(i - 1) + Y(i)) - (M[i - 1] + M[i]) / 24.0;
    out[i * out_stride] = sum;
  }
}
