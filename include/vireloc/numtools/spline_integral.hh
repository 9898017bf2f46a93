// Running integral of equally spaced samples through their cubic spline
// with not-a-knot ends (the cubic through the first four samples, and the
// last four, is the spline there): out_0 = 0 and out_i the integral from
// the first sample to sample i, for a unit spacing (multiply by the
// spacing). Exact for cubics; three samples give the parabola, two the
// trapezoid. The samples and the results are read and written with
// strides, so lines of a 3-D grid are integrated in place of copies;
// scratch is resized as needed and can be reused from line to line.
#ifndef VIRELOC_NUMTOOLS_SPLINE_INTEGRAL_HH
#define VIRELOC_NUMTOOLS_SPLINE_INTEGRAL_HH

#ifndef SWIG
#include <cstddef>
#include <vector>

void spline_running_integral(const double *y, size_t stride, size_t n, double *out, size_t out_stride,
                             std::vector<double> &scratch);
#endif

#endif
