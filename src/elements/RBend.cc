/*
 * Builds an SBend from a bend's chord length, converting it to arc length and adding half the
 * angle to each face angle.
 */
#include "vireloc/elements/RBend.hh"

#include <cmath>

#include "vireloc/runtime/finite_inputs.hh"

namespace {

// sin(u)/u, by its Taylor series near 0 where the quotient loses precision.
double sinc(double u)
{
  // Also catches u = 0, where the quotient would be 0/0.
  if (std::fabs(u) < 1e-4) {
    const double u2 = u * u;
    return 1.0 - u2 / 6.0 * (1.0 - u2 / 20.0);
  }
  return std::sin(u) / u;
}

}  // namespace

std::shared_ptr<SBend> RBend(double L, double angle, double P_over_q, double E1, double E2)
{
  finite_inputs::require(finite_inputs::all({L, angle, E1, E2}) && finite_inputs::momentum(P_over_q), "RBend()");
  const double half = 0.5 * angle;
  // A chord of 1 at angle 0.2 gives an arc of 0.1/sin(0.1) = 1.00167.
  return std::make_shared<SBend>(L / sinc(half), angle, P_over_q, E1 + half, E2 + half, 0.0);
}
