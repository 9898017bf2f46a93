/*
 * Adds velocities and boosts four-vectors, with velocities in units of c, so speeds must stay
 * below 1 for the square roots to hold. Boosts go into the frame moving with beta, time component
 * first.
 */
#include "vireloc/runtime/relativity.hh"

#include <cmath>

// The part of v along u adds to u, the part across u shrinks by s, and both are divided by 1 + h.
// For u = v = (0.5, 0, 0), h is 0.25 and the result 0.8 along x. The formula divides by c2, hence
// the early return.
StaticVector<3> VRL::relativistic_velocity_addition(StaticVector<3> const &u, StaticVector<3> const &v)
{
  const double c2 = norm_sqr(u);
  if (c2 == 0)
    return v;
  const double h = dot(u, v);
  const double s = std::sqrt(1 - c2);
  return (c2 * s * v + (c2 + h * (1 - s)) * u) / (c2 * (1 + h));
}

StaticVector<4> VRL::lorentz_boost(StaticVector<3> const &beta, StaticVector<4> const &X)
{
  const double b2 = norm_sqr(beta);
  if (b2 == 0)
    return X;
  const StaticVector<3> r(X[1], X[2], X[3]);
  const double m = dot(beta, r);
  const double gamma = 1 / std::sqrt(1 - b2);
  const double t = gamma * (X[0] - m);
  // With beta = (0.6, 0, 0) and X = (1, 0, 0, 0), gamma is 1.25 and the result (1.25, -0.75, 0,
  // 0).
  const StaticVector<3> rp = r + beta * ((gamma - 1) * m / b2 - gamma * X[0]);
  return StaticVector<4>(t, rp[0], rp[1], rp[2]);
}

FourVector VRL::lorentz_boost(StaticVector<3> const &beta, FourVector const &X)
{
  const StaticVector<4> r = lorentz_boost(beta, StaticVector<4>(X.t, X.x, X.y, X.z));
  return FourVector(r[0], r[1], r[2], r[3]);
}

VRL::BoostMatrix VRL::lorentz_boost_matrix(StaticVector<3> const &beta)
{
  const double b2 = norm_sqr(beta);
  const double gamma = 1 / std::sqrt(1 - b2);
  BoostMatrix L{};
  L[0] = gamma;
  for (int i = 0; i < 3; ++i) {
    // The matrix is stored by rows and is symmetric, so one value serves the first row and the
    // first column.
    L[1 + i] = L[4 * (1 + i)] = -gamma * beta[i];
    for (int j = 0; j < 3; ++j)
      L[4 * (1 + i) + 1 + j] = (i == j ? 1.0 : 0.0) + (b2 > 0 ? (gamma - 1) * beta[i] * beta[j] / b2 : 0.0);
  }
  return L;
}
