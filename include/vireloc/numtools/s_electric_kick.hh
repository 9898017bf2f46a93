// The exact kick of a uniform electric force when the independent variable
// is the path length s, for the split integrators of the s-based road.
//
// dP/ds = g E_tot / Pz with g = Q E / 1e6 (MeV/c per m, E in V/m) and the
// position frozen: in a parameter u with dP/du = g the momentum moves along
// g, P = P_perp + g_hat p_par(u), while ds/du = Pz / E_tot. With
// M = hypot(mass, |P_perp|), p_par = M sinh(eta) and E_tot = M cosh(eta),
// s grows as (P_perp,z (eta - eta0) + g_hat,z (E_tot - E_tot0)) / |g|, whose
// slope in eta is Pz / |g|: Newton's method on eta gives the exact end of a
// step, so the energy gained is exactly Q Ez w where E lies along z and a
// split scheme built on it keeps the order of its composition.
#ifndef VIRELOC_NUMTOOLS_S_ELECTRIC_KICK_HH
#define VIRELOC_NUMTOOLS_S_ELECTRIC_KICK_HH

#ifndef SWIG
#include <cmath>

#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/StaticVector.hh"

// P (MeV/c) kicked over the path length w (m, either sign) by g (MeV/c per
// m); false, P unchanged, when Pz does not stay positive over the kick (the
// particle turns back) or the mass and the momentum across g are both 0.
inline bool s_electric_kick(StaticVector<3> &P, const StaticVector<3> &g, double mass, double w)
{
  const double G = norm(g);
  if (!(G > 0.0) || w == 0.0)
    return true;
  if (!(P[2] > 0.0))
    return false;
  const StaticVector<3> n = (1.0 / G) * g;
  const double p_par = dot(P, n);
  const StaticVector<3> p_perp = P - p_par * n;
  const double M = norm3(mass, norm(p_perp), 0.0);
  if (!(M > 0.0))
    return false;
  const double eta0 = std::asinh(p_par / M);
  const double a = p_perp[2], b = n[2], target = G * w;
  // Pz at eta0 + d: monotonic in d, so positive over the kick when at its end.
  const auto Pz = [&](double d) { return a + b * M * std::sinh(eta0 + d); };
  double d = target / P[2];
  for (int it = 0; it < 60; ++it) {
    const double half = 0.5 * d;
    const double sh = std::sinh(half);
    const double f = b * 2.0 * M * std::sinh(eta0 + half) * sh + a * d - target;
    const double df = Pz(d);
    if (!(df > 0.0))
      return false;
    const double step = f / df;
    d -= step;
    if (!(std::fabs(step) > 1e-16 * std::fabs(d)))
      break;
  }
  if (!(Pz(d) > 0.0) || !std::isfinite(d))
    return false;
  // The change of p_par, 2 M cosh(eta0 + d/2) sinh(d/2), keeps a weak kick exact to rounding.
  P += (2.0 * M * std::cosh(eta0 + 0.5 * d) * std::sinh(0.5 * d)) * n;
  return true;
}
#endif

#endif
