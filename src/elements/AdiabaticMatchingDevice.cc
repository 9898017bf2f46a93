#include "vireloc/elements/AdiabaticMatchingDevice.hh"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "vireloc/runtime/finite_inputs.hh"


namespace {

// The field B0 / (1 + mu z) must stay finite over the device: a taper that
// reaches 1 + mu z = 0 within it has no meaning.
double checked_length(double L, double B0, double mu)
{
  using finite_inputs::Demand;
  finite_inputs::require_each("AdiabaticMatchingDevice()", {{"L", L, Demand::at_least_zero}, {"B0", B0}, {"mu", mu}});
  if (!(1.0 + mu * L > 0.0))
    throw std::invalid_argument("AdiabaticMatchingDevice() requires a taper mu with 1 + mu L greater than 0 (mu is " +
                                std::to_string(mu) + " /m, L " + std::to_string(L) + " m)\n");
  return L;
}

}  // namespace

AdiabaticMatchingDevice::AdiabaticMatchingDevice(double L, double B0, double mu)
    : GenericField(checked_length(L, B0, mu)), B0_(B0), mu_(mu)
{
}

std::pair<StaticVector<3>, StaticVector<3>> AdiabaticMatchingDevice::get_field(double x, double y, double z, double t) const
{
  const double Lmm = 1000.0 * get_length();
  if (z < 0.0 || z > Lmm) {
    const StaticVector<3> zero(0.0, 0.0, 0.0);
    return {zero, zero};
  }
  const double r = std::hypot(x, y);
  if (aperture_in_ >= 0.0 && aperture_out_ >= 0.0) {
    const double taper = Lmm > 0.0 ? (aperture_out_ - aperture_in_) * (z / Lmm) : 0.0;
    if (r > aperture_in_ + taper) {
      const StaticVector<3> nan(std::numeric_limits<double>::quiet_NaN());
      return {nan, nan};
    }
  }
  if (B0_ == 0.0)
    return {static_E, static_B};
  const double c = 1.0 + mu_ * z / 1000.0;
  const double B_axis = B0_ / c;
  StaticVector<3> B = static_B;
  if (r == 0.0) {
    B[2] += B_axis;
    return {static_E, B};
  }
  // Paraxial series of the field whose axis value is B0/c: with u = (alpha r)^2,
  // Bz = B_axis (1 - u/2 + 3u^2/8 - 5u^3/16) and
  // Br = B_axis alpha r (1/2 - 3u/8 + 5u^2/16).
  const double alpha = mu_ / (1000.0 * c);  // 1/mm
  const double u = (alpha * r) * (alpha * r);
  const double w = u * (0.375 - 0.3125 * u);
  const double h = B_axis * alpha * (0.5 - w);
  B[0] += x * h;
  B[1] += y * h;
  B[2] += B_axis * (1.0 - u * (0.5 - w));
  return {static_E, B};
}
