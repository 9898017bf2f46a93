// Bulirsch's general complete elliptic integral
//   cel(kc, p, a, b) = integral over [0, pi/2] of
//     (a cos^2 + b sin^2) / ((cos^2 + p sin^2) sqrt(cos^2 + kc^2 sin^2)),
// for kc != 0 and p > 0, by its arithmetic-geometric iteration (quadratic
// convergence; a few ulps). With p = 1 - n it gives the complete integral of
// the third kind Pi(n, k) = cel(kc, 1 - n, 1, 1), kc = sqrt(1 - k^2), whose
// digits survive when n is next to 1 as long as 1 - n itself is known
// accurately; it is also an order of magnitude faster than Carlson's RJ.
#ifndef VIRELOC_NUMTOOLS_COMPLETE_ELLIPTIC_HH
#define VIRELOC_NUMTOOLS_COMPLETE_ELLIPTIC_HH

#ifndef SWIG
#include <cmath>

inline double bulirsch_cel(double kc, double p, double a, double b)
{
  kc = std::fabs(kc);
  double e = kc, em = 1.0;
  p = std::sqrt(p);
  b /= p;
  // The iteration doubles the digits of kc/em at each pass: 2^-27 on entry
  // to the last pass leaves full double precision after it.
  for (int i = 0; i < 64; ++i) {
    const double f = a;
    a += b / p;
    const double g = e / p;
    b += f * g;
    b += b;
    p += g;
    const double gm = em;
    em += kc;
    if (std::fabs(gm - kc) <= gm * 0x1p-27)
      break;
    kc = 2.0 * std::sqrt(e);
    e = kc * em;
  }
  return 1.5707963267948966 * (b + a * em) / (em * (em + p));
}
#endif

#endif
