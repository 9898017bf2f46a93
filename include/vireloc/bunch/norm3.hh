// norm3(a, b, c): the overflow-safe Euclidean norm of three doubles, used
// wherever a slope direction (xp, yp, 1000) or a momentum is normalised
// Inputs above 2^512 are scaled down by 2^-532, inputs below
// 2^-512 up by 2^532, so the squares stay inside the double range for any
// finite input.
#ifndef VIRELOC_BUNCH_NORM3_HH
#define VIRELOC_BUNCH_NORM3_HH

#ifndef SWIG
#include <cmath>

inline double norm3(double a, double b, double c)
{
  // Plain comparisons, not fmax (a library call): a NaN only has to end up in
  // the sum, whichever scale it picks.
  const double fa = std::fabs(a), fb = std::fabs(b), fc = std::fabs(c);
  const double mab = fa > fb ? fa : fb;
  const double m = mab > fc ? mab : fc;
  // Scaling by a power of two is exact, so multiplying back by its inverse
  // gives the same result as dividing by it.
  double s = 1.0, inv = 1.0;
  if (m > 0x1p512) {
    s = 0x1p-532;
    inv = 0x1p532;
  } else if (m < 0x1p-512) {
    s = 0x1p532;
    inv = 0x1p-532;
  }
  a *= s;
  b *= s;
  c *= s;
  return std::sqrt(a * a + b * b + c * c) * inv;
}

// The Euclidean norm of four doubles by the classical scaling: divide by the
// largest magnitude m and multiply back; 0 when m is 0 (the ParticleT energy).
inline double norm4_scaled(double a, double b, double c, double d)
{
  // The larger of two magnitudes, a NaN only when both are: fmax without
  // its library call.
  const auto larger = [](double x, double y) { return x >= y || y != y ? x : y; };
  const double m = larger(larger(std::fabs(a), std::fabs(b)), larger(std::fabs(c), std::fabs(d)));
  if (m == 0.0)
    return 0.0;
  if (!std::isfinite(m))
    return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d) ? NAN : INFINITY;
  a /= m;
  b /= m;
  c /= m;
  d /= m;
  return m * std::sqrt(a * a + b * b + c * c + d * d);
}
#endif

#endif
