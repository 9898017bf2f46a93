// Smoothing of a one-dimensional table by repeated neighbour averaging, the
// negative-width rule of the axial field maps' set_smooth: m passes, m the
// integer part of -sigma, in each of which every interior node becomes the
// mean of its two neighbours of the previous pass (its own value left out);
// the end nodes and tables of fewer than three nodes are kept.
#ifndef VIRELOC_NUMTOOLS_NEIGHBOUR_AVERAGE_HH
#define VIRELOC_NUMTOOLS_NEIGHBOUR_AVERAGE_HH

#ifndef SWIG
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// p holds n values and is smoothed in place.
template <typename T>
void neighbour_average(T *p, size_t n, double sigma)
{
  if (!(sigma < 0.0) || n < 3)
    return;
  const double passes = std::trunc(-sigma);
  std::vector<T> prev(p, p + n);
  for (double m = 0.0; m < passes; m += 1.0) {
    for (size_t i = 1; i + 1 < n; ++i)
      p[i] = (prev[i - 1] + prev[i + 1]) / 2.0;
    // A pass that changes nothing is the fixed point: every later one would repeat it.
    if (std::equal(p, p + n, prev.begin()))
      return;
    std::copy(p, p + n, prev.begin());
  }
}
#endif

#endif
