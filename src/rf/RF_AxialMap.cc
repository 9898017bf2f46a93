/*
 * Keeps what RF maps given along the z axis share: the power ratio and phase as one complex
 * factor, field_scale, and the expansion of on-axis values to points off the axis. field_scale is
 * derived from P_map, P_actual and phi, so a setter of any of these has to refresh it. get_field()
 * is the real part of get_field_complex(), which a derived class has to supply, since the version
 * in RF_Field calls get_field() back.
 */
#include "vireloc/rf/RF_AxialMap.hh"

#include "vireloc/rf/complex_field_support.hh"
#include "vireloc/runtime/finite_inputs.hh"

#include <cmath>
#include <limits>

namespace {
constexpr double nan_ = std::numeric_limits<double>::quiet_NaN();
constexpr double c_SI = 299792458.0;
}  // namespace

std::complex<double> RF_AxialMap::polar_scale(double ratio, double phi)
{
  // Negated so that NaN, as from 0/0, is refused along with negative ratios. A ratio of 4 with phi
  // = 0 gives (2, 0).
  if (!(ratio >= 0.0))
    return {nan_, nan_};
  const double rho = std::sqrt(ratio);
  // A ratio of -0.0 passes the test above and its root is -0.0, so the sign bit has to be checked.
  if (std::signbit(rho))
    return {nan_, nan_};
  if (!std::isfinite(phi))
    return std::isinf(rho) ? std::complex<double>(rho, nan_) : std::complex<double>(nan_, nan_);
  double re = rho * std::cos(phi), im = rho * std::sin(phi);
  // An infinite rho times a zero sine or cosine is NaN; that part is taken as 0, so phi = 0 gives
  // (inf, 0).
  if (std::isnan(re))
    re = 0.0;
  if (std::isnan(im))
    im = 0.0;
  return {re, im};
}

void RF_AxialMap::update_field_scale() { field_scale = polar_scale(P_actual / P_map, phi); }

void RF_AxialMap::init_common(size_t nodes, double hz_m, double length, double frequency, double direction_,
                              double P_map_, double P_actual_)
{
  // Times are in mm/c, so omega is in radians per mm: 299792458 Hz gives 2 pi / 1000, one period
  // per metre.
  omega = frequency * 2.0 * M_PI / 2.99792458e11;
  nz = nodes;
  hz = hz_m * 1000.0;
  z0 = 0.0;
  set_direction(direction_);
  P_map = P_map_;
  P_actual = P_actual_;
  update_field_scale();
  static_Bfield = StaticVector<3>(0.0, 0.0, 0.0);
  nsteps = int(nz) - 1;  // one step per cell (an empty map: -1)
  set_length(length);
}

void RF_AxialMap::require_numbers(const char *where, double hz_m, double length, double frequency, double direction_,
                                  double P_map_, double P_actual_)
{
  using finite_inputs::Demand;
  finite_inputs::require_each(where, {{"hz", hz_m, Demand::positive},
                                      {"length", length},
                                      {"frequency", frequency},
                                      {"direction", direction_},
                                      {"P_map", P_map_, Demand::positive},
                                      {"P_actual", P_actual_, Demand::at_least_zero}});
}

void RF_AxialMap::set_length(double L)
{
  // A negative L selects the whole map: 101 nodes 10 mm apart give z1 = 1000 mm. The test on nz
  // keeps nz - 1 from wrapping round in an empty map.
  if (finite_inputs::accept(std::isfinite(L), "RF_AxialMap::set_length()"))
    z1 = L < 0.0 ? hz * double(nz > 0 ? nz - 1 : 0) : z0 + 1000.0 * L;
}

void RF_AxialMap::set_P_map(double P)
{
  if (!finite_inputs::accept(std::isfinite(P), "set_P_map()"))
    return;
  P_map = P;
  update_field_scale();
}
void RF_AxialMap::set_P_actual(double P)
{
  if (!finite_inputs::accept(std::isfinite(P), "set_P_actual()"))
    return;
  P_actual = P;
  update_field_scale();
}
void RF_AxialMap::set_phi(double p)
{
  RF_Field::set_phi(p);
  update_field_scale();
}
void RF_AxialMap::set_phid(double deg)
{
  RF_Field::set_phid(deg);
  update_field_scale();
}

void RF_AxialMap::track0_initialize(Beam &beam, bool backtrack)
{
  take_t0_from_beam(beam);
  RF_Field::track0_initialize(beam, backtrack);
}

std::complex<double> RF_AxialMap::phase_factor(double t) const
{
  if (direction == 0.0)
    return field_scale;
  const double p = omega * direction * (t - effective_t0());
  return field_scale * std::complex<double>(std::cos(p), std::sin(p));
}

std::pair<StaticVector<3>, StaticVector<3>> RF_AxialMap::get_field(double x, double y, double z, double t) const
{
  return complex_field::real_part(get_field_complex(x, y, z, t));
}

// Expansion to third order in the distance from the axis, in which E[n] enters as the n-th z
// derivative of the on-axis field. P multiplies the RF part alone, not static_Bfield.
RF_Field::ComplexField RF_AxialMap::axial_expansion(double x, double y, std::complex<double> P,
                                                    const std::complex<double> (&E)[4], double kd) const
{
  ComplexField f{};
  // Skipping the derivative terms on the axis also keeps a NaN in E[1] to E[3] from entering
  // through 0 * NaN.
  if (x == 0.0 && y == 0.0) {
    f.first[2] = P * E[0];
    for (size_t i = 0; i < 3; ++i)
      f.second[i] = static_Bfield[i];
  } else {
    const double r2 = x * x + y * y, kk = r2 * kd * kd;
    f.first[2] = P * ((1.0 - kk / 4.0) * E[0] - (r2 / 4.0) * E[2]);
    const std::complex<double> Q = P * ((kk / 16.0 - 0.5) * E[1] + (r2 / 16.0) * E[3]);
    f.first[0] = x * Q;
    f.first[1] = y * Q;
    const std::complex<double> W =
        (std::complex<double>(0.0, kd / c_SI) * P) * ((0.5 - kk / 16.0) * E[0] - (r2 / 16.0) * E[2]);
    f.second[0] = static_Bfield[0] - y * W;
    f.second[1] = static_Bfield[1] + x * W;
    f.second[2] = static_Bfield[2];
  }
  complex_field::spread_nan(f);
  return f;
}
