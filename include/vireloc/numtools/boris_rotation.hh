// Exact rotations of momenta and spins for the kicks of the split
// integrators (leapfrog, yoshida4) of both tracking roads.
//
// rotate_by(v, theta) is the flow of dv/dt = v x Omega over a step h with
// theta = Omega h, in Boris's form with the tangent of the half angle: the
// angle is exact and |v| is kept to rounding, so a momentum kicked by a pure
// magnetic field keeps its magnitude over any number of steps, and a split
// scheme built on it keeps the order of its composition.
//
// s_rotation_angle gives the angle of the same rotation when the independent
// variable is the path length s: dP/ds = P x Omega0 / Pz turns P about
// Omega0 at a rate that changes with Pz along the turn; the angle phi over
// h solves a phi + b sin(phi) + c (1 - cos(phi)) = |Omega0| h, with
// Pz(phi) = a + b cos(phi) + c sin(phi) the longitudinal momentum along the
// turn. It returns NaN when Pz does not stay positive over the step (the
// particle turns back).
#ifndef VIRELOC_NUMTOOLS_BORIS_ROTATION_HH
#define VIRELOC_NUMTOOLS_BORIS_ROTATION_HH

#ifndef SWIG
#include <cmath>
#include <limits>

#include "vireloc/runtime/StaticVector.hh"

// The vectors t = tan(a/2)/a theta and s = 2t / (1 + |t|^2) = sin(a)/a theta
// of Boris's form for the angle a = |theta| > 0. Up to a = 1/16 (beyond the
// turn of any step that follows a field) the Taylor series of both factors
// in a^2, to their terms in a^8, are exact to rounding and need neither the
// angle, its functions nor a division.
inline void boris_vectors(const StaticVector<3> &theta, double a2, StaticVector<3> &t, StaticVector<3> &s)
{
  if (a2 <= 1.0 / 256.0) {
    const double x2 = 0.25 * a2;  // of the half angle
    const double ft = 0.5 + x2 * (1.0 / 6.0 + x2 * (1.0 / 15.0 + x2 * (17.0 / 630.0 + x2 * (31.0 / 2835.0))));
    const double fs = 1.0 - a2 * (1.0 / 6.0 - a2 * (1.0 / 120.0 - a2 * (1.0 / 5040.0 - a2 * (1.0 / 362880.0))));
    t = ft * theta;
    s = fs * theta;
  } else {
    const double angle = norm(theta);
    t = (std::tan(0.5 * angle) / angle) * theta;
    s = (2.0 / (1.0 + norm_sqr(t))) * t;
  }
}

// v turned by the vectors of boris_vectors; inlined, as the kicks through a
// uniform field are little else.
[[gnu::always_inline]] inline StaticVector<3> boris_turn(const StaticVector<3> &v, const StaticVector<3> &t, const StaticVector<3> &s)
{
  const StaticVector<3> w = v + cross(v, t);
  return v + cross(w, s);
}

inline StaticVector<3> rotate_by(const StaticVector<3> &v, const StaticVector<3> &theta)
{
  const double a2 = norm_sqr(theta);
  if (!(a2 > 0.0))
    return v;
  StaticVector<3> t, s;
  boris_vectors(theta, a2, t, s);
  return boris_turn(v, t, s);
}

// Angle (signed with h) by which P turns over the path length h (any unit)
// under dP/ds = P x Omega0 / Pz, Omega0 a constant vector.
inline double s_rotation_angle(const StaticVector<3> &P, const StaticVector<3> &Omega0, double h)
{
  const double w = norm(Omega0);
  if (!(w > 0.0) || h == 0.0)
    return 0.0;
  const StaticVector<3> n = (1.0 / w) * Omega0;
  const StaticVector<3> par = dot(P, n) * n;
  const StaticVector<3> perp = P - par;
  const double a = par[2], b = perp[2], c = cross(perp, n)[2];
  const double target = w * h;
  const auto Pz = [&](double phi) { return a + b * std::cos(phi) + c * std::sin(phi); };
  double phi = target / Pz(0.0);
  for (int it = 0; it < 50 && std::isfinite(phi); ++it) {
    const double g = a * phi + b * std::sin(phi) + c * (1.0 - std::cos(phi)) - target;
    const double dg = Pz(phi);
    if (!(dg > 0.0))
      break;
    const double step = g / dg;
    phi -= step;
    if (!(std::fabs(step) > 1e-15 * std::fabs(phi)))
      break;
  }
  // Pz must stay positive over the whole turn: it is a sinusoid in phi, so
  // its smallest value on [0, phi] is at an end or at its minimum inside.
  const double amp = std::hypot(b, c);
  if (a - amp > 0.0 && std::isfinite(phi))
    return phi;  // Pz stays positive all round the turn
  double lowest = std::fmin(Pz(0.0), Pz(phi));
  if (std::fabs(phi) >= 2.0 * M_PI)
    lowest = a - amp;
  else if (amp > 0.0) {
    const double at_min = std::atan2(-c, -b);  // Pz = a - amp there
    for (double k : {-2.0, -1.0, 0.0, 1.0})
      if (const double m = at_min + 2.0 * M_PI * k; (phi > 0.0 && m > 0.0 && m < phi) || (phi < 0.0 && m < 0.0 && m > phi))
        lowest = a - amp;
  }
  if (!(lowest > 0.0) || !std::isfinite(phi))
    return std::numeric_limits<double>::quiet_NaN();
  return phi;
}
#endif

#endif
