/*
 * Relaxes a particle's spin towards equilibrium polarization while a transverse force bends its
 * path. Both public overloads hand their particle type to one template, which splits the spin
 * along and across the axis normal to the bend, decays each part at its own rate and writes the
 * three components back.
 */
#include "vireloc/bunch/spin_polarization.hh"

#include <cmath>

#include "vireloc/runtime/electromagnetic_constants.hh"

namespace {

constexpr double hbar_c = 197.3269804;              // MeV fm
constexpr double e2_4pi_eps0 = 1e9 * VRL::coulomb_constant;  // MeV fm
constexpr double P_inf = 0.9237604307034013;        // 8 / (5 sqrt 3)

template <typename P>
void relax(P &p, const StaticVector<3> &beta, const StaticVector<3> &F_perp, double gamma, double dt)
{
  const StaticVector<3> n = cross(beta, F_perp);
  const double b2 = norm_sqr(beta), F = norm(F_perp), nn = norm(n);
  // F and nn are divisors below: a particle at rest, without force, or with the force along beta
  // keeps its spin.
  if (dt == 0.0 || b2 == 0.0 || F == 0.0 || nn == 0.0)
    return;
  const double m = p.mass;
  const double rho = b2 * gamma * m / F;  // m
  // hbar c e^2/(4 pi eps0) / m^2 is in fm^2, over rho^3 in m^3: 1e-33 per mm.
  const double g2 = gamma * gamma;
  // The absolute value makes backward steps relax the spin too; a negative r would make it grow.
  const double r = std::fabs(dt) * hbar_c * e2_4pi_eps0 * p.Q * p.Q * g2 * g2 * gamma /
                   (P_inf * m * m * rho * rho * rho * 1e33);
  if (r == 0.0 || std::isnan(r))
    return;
  const StaticVector<3> u = n / nn;
  const StaticVector<3> S(p.Sx, p.Sy, p.Sz);
  const double s_u = S[0] * u[0] + S[1] * u[1] + S[2] * u[2];
  // From s_u = 0 with r = 1 this gives 0.924 * 0.368 - 0.924 = -0.584; a large r ends at -P_inf.
  const double s_u_new = (s_u + P_inf) * std::exp(-r) - P_inf;
  const double across = std::exp(-0.5 * r);
  const StaticVector<3> S_new = across * (S - s_u * u) + s_u_new * u;
  p.Sx = S_new[0];
  p.Sy = S_new[1];
  p.Sz = S_new[2];
}

}  // namespace

void update_spin_polarization(Particle &p, const StaticVector<3> &beta, const StaticVector<3> &F_perp, double gamma,
                              double dt)
{
  relax(p, beta, F_perp, gamma, dt);
}

void update_spin_polarization(ParticleT &p, const StaticVector<3> &beta, const StaticVector<3> &F_perp, double gamma,
                              double dt)
{
  relax(p, beta, F_perp, gamma, dt);
}
