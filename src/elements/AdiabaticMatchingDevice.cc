#include "vireloc/elements/AdiabaticMatchingDevice.hh"

#include <cmath>
#include <limits>


AdiabaticMatchingDevice::AdiabaticMatchingDevice(double L, double B0, double mu) : GenericField(L), B0_(B0), mu_(mu) {}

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
