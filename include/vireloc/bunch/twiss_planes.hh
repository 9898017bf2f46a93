// The phase-space planes behind the Twiss constructors of both bunch kinds:
// transverse planes (position mm, angle mrad) that follow beta, alpha and a
// geometric emittance exactly (the sample emittance is scaled to it), and
// the longitudinal plane (coordinate, deviation in permille). Row 0 of a
// Gaussian plane is the reference particle (0, 0).
//
// The Gaussian planes draw from the global engine VRL::rng on the calling
// thread, in a fixed order (x plane, y plane, longitudinal plane; per row
// the first coordinate, then the second), so one engine state gives one
// bunch. The quasi-random planes draw nothing.
#ifndef VIRELOC_BUNCH_TWISS_PLANES_HH
#define VIRELOC_BUNCH_TWISS_PLANES_HH

#ifndef SWIG
#include <cstddef>

#include "vireloc/runtime/MatrixNd.hh"

namespace twiss_detail {

// Either Twiss record, its longitudinal rms values under neutral names.
struct TwissParameters {
  double emitt_x, emitt_y, emitt_z;  // normalised
  double alpha_x, alpha_y, alpha_z;
  double beta_x, beta_y, beta_z;
  double sigma_l;  // rms of the longitudinal coordinate; negative: uniform of full width |sigma_l|
  double sigma_d;  // rms of the deviation, permille; negative: uniform
};

// N x 2 each: (x, x'), (y, y'), (z, delta); k is the longitudinal
// correlation, applied by the caller as delta - k z.
struct TwissPlanes {
  MatrixNd x, y, z;
  double k = 0.0;
};

TwissPlanes gaussian_planes(TwissParameters p, double mass, double Pref, size_t N, double sigma_cut);
// From the first N points of the 6-dimensional Halton sequence; every plane
// is shifted so that particle 0 lies at the centre of the distributions.
TwissPlanes quasi_random_planes(TwissParameters p, double mass, double Pref, size_t N, double sigma_cut);

}  // namespace twiss_detail
#endif

#endif
