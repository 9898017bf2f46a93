// The axial extent of a magnet's fringe field: how far upstream of a start
// point z = 0 a falling on-axis profile f(z) (positive at z = 0) stays above
// its threshold. Solenoids and coils use it to know up to which distance
// beyond their ends their field is represented.
#ifndef VIRELOC_ELEMENTS_FIELD_EXTENT_HH
#define VIRELOC_ELEMENTS_FIELD_EXTENT_HH

#ifndef SWIG
#include <functional>

// The root z <= 0 of f: from z = 0 it steps z -= step while f(z) > 0 and then
// refines the sign change in [z, 0] with Brent's method to
// a relative width of 1e-6 (at most 1000 iterations). f(0) <= 0 or a step
// that is not positive gives 0. Never raises a GSL error.
double upstream_root(const std::function<double(double)> &f, double step);
#endif

#endif
