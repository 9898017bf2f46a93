// Running integral of samples y_0 ... y_(n-1) at unit spacing, fourth order
// inside: out_0 = 0; two samples use the trapezoid; from three samples on,
// an odd index below n - 1 integrates the parabola through its neighbours
// over one interval, the other indices add Simpson's rule over the last two
// intervals, and for even n the last value is the parabola step again (so
// that it does not fall back on a lower order at the end). Multiply by the
// spacing for a physical integral.
#ifndef VIRELOC_NUMTOOLS_CUMULATIVE_INTEGRAL_HH
#define VIRELOC_NUMTOOLS_CUMULATIVE_INTEGRAL_HH

#include <vector>

std::vector<double> cumulative_integral(const std::vector<double> &y);

#endif
