#include "vireloc/elements/Undulator.hh"

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <stdexcept>

#include "vireloc/runtime/finite_inputs.hh"

namespace {

// e / (m_e c) in 1/(T m): B0 = K ku / this gives the undulator parameter K
// for an electron.
constexpr double e_over_mec = 586.6792055068462;

// Value and derivative of the transverse factors.
struct Factor {
  double value;
  double derivative;
};

// cosh(k X) for a real k, cos(kappa X) for k = i kappa.
Factor horizontal(std::complex<double> k, double X)
{
  if (k.imag() == 0.0)
    return {std::cosh(k.real() * X), k.real() * std::sinh(k.real() * X)};
  return {std::cos(k.imag() * X), -k.imag() * std::sin(k.imag() * X)};
}

// sinh(k Y)/k for a real k, sin(kappa Y)/kappa for k = i kappa; Y when k = 0.
Factor vertical(std::complex<double> k, double Y)
{
  if (k.imag() == 0.0) {
    const double kr = k.real();
    if (kr == 0.0)
      return {Y, 1.0};
    return {std::sinh(kr * Y) / kr, std::cosh(kr * Y)};
  }
  const double kappa = k.imag();
  return {std::sin(kappa * Y) / kappa, std::cos(kappa * Y)};
}

}  // namespace

Undulator::Undulator(double lambda, double K, double N_periods, double kx2)
    : GenericField(lambda * N_periods)
{
  if (!(lambda > 0.0) || !std::isfinite(lambda))
    throw std::invalid_argument("Undulator() requires a period lambda greater than 0\n");
  if (!(N_periods >= 0.0) || !std::isfinite(N_periods))
    throw std::invalid_argument("Undulator() requires a number of periods N_periods of at least 0\n");
  using finite_inputs::Demand;
  finite_inputs::require_each("Undulator()", {{"K", K, Demand::at_least_zero}, {"kx2", kx2}});
  // Ten steps per period, counted in an element's step count.
  if (!(10.0 * N_periods <= double(std::numeric_limits<int>::max()))) {
    std::ostringstream text;
    text << "Undulator() requires a number of periods whose steps fit an element's step count (10 per period, at most "
         << std::numeric_limits<int>::max() << " steps): " << N_periods << " periods need " << 10.0 * N_periods << "\n";
    throw std::invalid_argument(text.str());
  }
  ku_ = 2.0 * std::numbers::pi / lambda;
  kx_ = std::sqrt(std::complex<double>(kx2, 0.0));
  ky_ = std::sqrt(std::complex<double>(ku_ * ku_ - kx2, 0.0));
  B0_ = K * ku_ / e_over_mec;
  set_nsteps(int(10.0 * N_periods));
}

std::pair<StaticVector<3>, StaticVector<3>> Undulator::get_field(double x, double y, double z, double) const
{
  if (!(z >= 0.0 && z <= 1000.0 * length && std::abs(x) <= half_width && std::abs(y) <= half_height))
    return {StaticVector<3>(0.0), StaticVector<3>(0.0)};
  const double X = x / 1000.0, Y = y / 1000.0, Z = z / 1000.0;
  const Factor H = horizontal(kx_, X), V = vertical(ky_, Y);
  const double c = B0_ * std::cos(ku_ * Z), s = B0_ * ku_ * std::sin(ku_ * Z);
  StaticVector<3> B = static_B;
  B[0] += c * H.derivative * V.value;
  B[1] += c * H.value * V.derivative;
  B[2] -= s * H.value * V.value;
  return {static_E, B};
}
