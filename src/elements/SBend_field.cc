// The static magnetic field of a sector bend in its own frame, for time-based
// tracking: a sector dipole of radius rho between pole faces rotated by E1 and
// E2, plus the combined gradient. Hard edges when hgap is 0; otherwise a
// complex logistic edge profile of extent ~hgap whose imaginary part gives the
// longitudinal components that keep the field curl-free off the mid-plane.
#include <cmath>

#include "vireloc/elements/SBend.hh"

namespace {

constexpr double c_MeV = 299.792458;
constexpr double inv_c_kMeV = 3.3356409519815205e-6;  // 1 / 299792.458
// 52 ln 2: beyond it exp(-|u|) is below the precision of 1.
constexpr double logistic_cut = 36.04365338911715;

// Real and imaginary parts of 1 / (1 + exp(-(u + i v))).
void logistic(double u, double v, double &re, double &im)
{
  if (u > logistic_cut) {
    re = 1.0;
    im = 0.0;
    return;
  }
  if (u < -logistic_cut) {
    re = 0.0;
    im = 0.0;
    return;
  }
  const double c = std::cos(v), s = std::sin(v);
  if (u >= 0.0) {
    const double e = std::exp(-u);
    const double den = (c + e) * (c + e) + s * s;
    re = (1.0 + e * c) / den;
    im = e * s / den;
  } else {
    const double e = std::exp(u);
    const double den = (1.0 + e * c) * (1.0 + e * c) + (e * s) * (e * s);
    re = e * (c + e) / den;
    im = e * s / den;
  }
}

}  // namespace

std::pair<StaticVector<3>, StaticVector<3>> SBend::get_field(double x, double y, double z, double) const
{
  const std::pair<StaticVector<3>, StaticVector<3>> zero{};
  if (std::fabs(y) > half_height || L == 0.0)
    return zero;
  const double w = half_width;
  const double B0 = P_over_Q * K0 / c_MeV;
  const double Gmm = K1 * P_over_Q * inv_c_kMeV;
  const StaticVector<3> pe = exit_frame.from_parent(StaticVector<3>(x, y, z));
  const double xe = pe[0], ze = pe[2];
  StaticVector<3> Bq;
  if (angle == 0.0 || !std::isfinite(rho)) {
    if (std::fabs(x) > w)
      return zero;
    if (K1 != 0.0)
      Bq = StaticVector<3>(Gmm * y, Gmm * x, 0.0);
  } else {
    const double Ox = exit_frame.origin.x, Oz = exit_frame.origin.z;
    const double X = x + rho;
    const bool a = z * rho >= 0.0, b = Oz * rho >= 0.0, c = X * Oz - (Ox + rho) * z >= 0.0;
    const bool beyond_exit = b != c;
    if (a != b) {
      if (beyond_exit || std::fabs(cos_E1 * (x * cos_E1 + z * sin_E1)) > w)
        return zero;
    } else if (beyond_exit) {
      if (std::fabs(cos_E2 * (xe * cos_E2 - ze * sin_E2)) > w)
        return zero;
    } else {
      const double r2 = X * X + z * z, ar = std::fabs(rho);
      const double inner = std::fmax(ar - w, 0.0);
      if (r2 > (ar + w) * (ar + w) || r2 < inner * inner)
        return zero;
    }
    if (K1 != 0.0) {
      const double rp = std::sqrt(X * X + z * z);
      Bq = StaticVector<3>(X * y * Gmm / rp, (rp - std::fabs(rho)) * Gmm, z * y * Gmm / rp);
    }
  }
  if (hgap == 0.0) {
    if (z >= x * tan_E1 && ze <= -xe * tan_E2)
      return {StaticVector<3>(), Bq + StaticVector<3>(0.0, B0, 0.0)};
    return zero;
  }
  const double kappa = M_PI / (1000.0 * hgap);
  const double v = kappa * y;
  const double u1 = kappa * (z * cos_E1 - x * sin_E1);
  const double u2 = -kappa * (xe * sin_E2 + ze * cos_E2);
  double a1, b1, a2, b2;
  logistic(u1, v, a1, b1);
  logistic(u2, v, a2, b2);
  const StaticVector<3> exit_part = exit_frame.rotation.rotate(StaticVector<3>(-b2 * sin_E2, a2, -b2 * cos_E2));
  const StaticVector<3> dipole = StaticVector<3>(-b1 * sin_E1, a1, b1 * cos_E1) + exit_part - StaticVector<3>(0.0, 1.0, 0.0);
  return {StaticVector<3>(), Bq + B0 * dipole};
}
