/*
 * Computes the magnetic field of a thin circular current loop centred in the element and adds it
 * to the static fields. Callers give the radius in metres, and it is kept in mm, the unit of the
 * coordinates. A change of radius must be followed by set_F(), which sets the distance F_ beyond
 * which get_field() adds nothing. Within it the field comes from a closed formula on the axis and
 * from complete elliptic integrals off it.
 */
#include "vireloc/elements/Coil.hh"

#include <gsl/gsl_mode.h>
#include <gsl/gsl_sf_ellint.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "vireloc/elements/field_extent.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

// Reciprocal of the magnetic constant 4 pi 1e-7 (A/(T m)).
constexpr double inverse_mu0 = 795774.7154594767;

// On-axis field of the loop relative to B0 at the axial distance z (mm).
double on_axis_ratio(double R, double z) { return R * R * R / ((z * z + R * R) * std::hypot(z, R)); }

}  // namespace

Coil::Coil() : GenericField(0.0) { set_F(); }

Coil::Coil(double L, double B0, double R) : GenericField(L), B0_(B0), R_(1000.0 * R)
{
  if (!(R >= 0.0))
    throw std::invalid_argument("Coil() requires a radius of at least 0\n");
  finite_inputs::require(finite_inputs::all({L, B0, R}), "Coil()");
  set_F();
}

void Coil::set_F()
{
  const double R = R_;
  // F_ is the distance at which the axis field has dropped to 1e-4 of B0, about 21.5 R; a zero
  // radius has no such root and gets 0.
  F_ = R == 0.0 ? 0.0 : -upstream_root([R](double z) { return on_axis_ratio(R, z) - 1e-4; }, R);
}

void Coil::set_B0(double B0)
{
  // F_ needs no update here, as it rests on a ratio to B0_.
  if (finite_inputs::accept(std::isfinite(B0), "Coil::set_B0()"))
    B0_ = B0;
}

void Coil::set_R(double R)
{
  if (!finite_inputs::accept(std::isfinite(R), "Coil::set_R()"))
    return;
  if (!(R >= 0.0)) {
    VRL::error() << "Coil::set_R() requires a radius of at least 0\n";
    return;
  }
  R_ = 1000.0 * R;
  set_F();
}

void Coil::set_R_and_current(double R, double I)
{
  if (!finite_inputs::accept(finite_inputs::all({R, I}), "Coil::set_R_and_current()"))
    return;
  if (!(R > 0.0)) {
    VRL::error() << "Coil::set_R_and_current() requires a radius greater than 0\n";
    return;
  }
  // R is still in metres here: 1000 A at 0.1 m give 1000 / (0.2 * 795774.7), about 0.00628 T.
  B0_ = I / (2.0 * R * inverse_mu0);
  R_ = 1000.0 * R;
  set_F();
}

std::pair<StaticVector<3>, StaticVector<3>> Coil::get_field(double x, double y, double z, double t) const
{
  const double zeta = z - 500.0 * get_length();
  // Negated so that a NaN z also returns the static fields alone.
  if (!(zeta >= -F_ && zeta <= F_) || R_ == 0.0)
    return {static_E, static_B};
  StaticVector<3> B = static_B;
  const double R = R_;
  if (x == 0.0 && y == 0.0) {
    B[2] += B0_ * on_axis_ratio(R, zeta);
    return {static_E, B};
  }
  const double r = std::hypot(x, y);
  const double rho = r / R, eta = zeta / R;
  const double M = std::hypot(1.0 + rho, eta);
  const double k = 2.0 * std::sqrt(rho) / M;
  const double U = (1.0 - rho) * (1.0 - rho) + eta * eta;
  // At rho = 1 and eta = 0 both M and 2 sqrt(rho) are 2, so k is 1, where K diverges, and U is 0.
  if (!(k < 1.0) || U == 0.0) {
    // On the wire: no particle passes.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {StaticVector<3>(nan), StaticVector<3>(nan)};
  }
  const double K = gsl_sf_ellint_Kcomp(k, GSL_PREC_SINGLE), E = gsl_sf_ellint_Ecomp(k, GSL_PREC_SINGLE);
  const double W = B0_ / (std::numbers::pi * M);
  const double Br = ((1.0 + rho * rho + eta * eta) * E / U - K) * (zeta / r) * W;
  B[0] += x * Br / r;
  B[1] += y * Br / r;
  B[2] += (K + (1.0 - rho * rho - eta * eta) * E / U) * W;
  return {static_E, B};
}
