/*
 * Running integral at unit spacing, by Simpson's rule at even indices and parabolas at odd ones:
 * 0, 1, 4 gives 0, 1/3, 8/3.
 */
#include "vireloc/numtools/cumulative_integral.hh"

#include <cstddef>

std::vector<double> cumulative_integral(const std::vector<double> &y)
{
  const size_t n = y.size();
  std::vector<double> out(n, 0.0);
  if (n == 2)
    out[1] = (y[0] + y[1]) / 2.0;
  if (n < 3)
    return out;
  for (size_t j = 1; j < n; ++j) {
    if (j % 2 == 1 && j < n - 1)
      out[j] = out[j - 1] + (5.0 * y[j - 1] + 8.0 * y[j] - y[j + 1]) / 12.0;
    else
      out[j] = out[j - 2] + (y[j - 2] + 4.0 * y[j - 1] + y[j]) / 3.0;
  }
  // Replaces the loop's value at an odd last index, using a parabola through the last three
  // samples.
  if (n % 2 == 0)
    out[n - 1] = out[n - 2] + (5.0 * y[n - 1] + 8.0 * y[n - 2] - y[n - 3]) / 12.0;
  return out;
}
