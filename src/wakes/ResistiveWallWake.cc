#include "vireloc/wakes/ResistiveWallWake.hh"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <complex>
#include <limits>
#include <ostream>
#include <sstream>

#include <boost/math/quadrature/exp_sinh.hpp>

#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/scope_guards.hh"
#include "vireloc/wakes/centroid_wakes.hh"

namespace {

constexpr double half_Z0 = 188.365156704938;  // ohm
constexpr double sqrt3 = 1.7320508075688772, four_sqrt3 = 6.928203230275509;
constexpr double sqrt2 = 1.4142135623730951, pi = 3.141592653589793;
constexpr double copper = 5.8e7;  // S/m

// The integral over (0, infinity); a fresh integrator each time, since
// the train form evaluates wakes on many threads at once.
template <class F>
double half_line(F f)
{
  boost::math::quadrature::exp_sinh<double> integrator;
  return integrator.integrate(f);
}

bool usable(double v) { return v > 0.0 && std::isfinite(v); }

// (1 - e^-z) / z and (z - 1 + e^-z) / z^2 for z >= 0, without the
// cancellation of the direct forms at small z.
double g1(double z) { return z == 0.0 ? 1.0 : -std::expm1(-z) / z; }
double g2(double z)
{
  if (z >= 0.5)
    return (z - 1.0 + std::exp(-z)) / (z * z);
  double term = 0.5, sum = 0.0;  // sum of (-z)^n / (n + 2)!
  for (int n = 0; n < 24; ++n) {
    sum += term;
    term *= -z / double(n + 3);
  }
  return sum;
}

// (e^z - 1) / z and (e^z - 1 - z) / z^2 for a complex z, by their series
// near 0.
std::complex<double> e1(std::complex<double> z)
{
  if (std::abs(z) >= 1.0)
    return (std::exp(z) - 1.0) / z;
  std::complex<double> term = 1.0, sum = 0.0;
  for (int n = 0; n < 24; ++n) {
    sum += term;
    term *= z / double(n + 2);
  }
  return sum;
}
std::complex<double> e2(std::complex<double> z)
{
  if (std::abs(z) >= 1.0)
    return (std::exp(z) - 1.0 - z) / (z * z);
  std::complex<double> term = 0.5, sum = 0.0;
  for (int n = 0; n < 24; ++n) {
    sum += term;
    term *= z / double(n + 3);
  }
  return sum;
}

// Whether the wakes of a pipe of radius b (m) and conductivity sigma (S/m)
// are finite numbers: its characteristic length and the powers of b that
// scale the wakes neither overflow nor vanish.
bool computable(double b, double sigma)
{
  const double b2 = b * b;
  return usable(b) && usable(sigma) && usable(b2 * b2) && usable(std::cbrt(b2 / (sigma * half_Z0))) &&
         usable(std::sqrt(sigma)) && usable(b * b2 * std::sqrt(sigma));
}

// What a constructor is given: a radius (NaN: the owning element's) and a
// conductivity whose wakes can be computed.
void check_given(double radius, double conductivity)
{
  if (!usable(conductivity))
    refuse_wake_input("ResistiveWallWake() requires a wall conductivity that is finite and greater than 0\n");
  if (std::isnan(radius))
    return;
  if (!usable(radius))
    refuse_wake_input("ResistiveWallWake() requires a pipe radius that is finite and greater than 0 (or NaN: the "
                      "element's)\n");
  if (!computable(radius, conductivity))
    refuse_wake_input("ResistiveWallWake() was given a pipe radius and a conductivity whose wakes are not finite "
                      "numbers\n");
}

}  // namespace

// The wakes in the reduced distance u = y / s0 behind the source, below the
// asymptotic range, are
//   w_long  = A (Re e^(a u) / 3 - (sqrt 2 / pi) I(u; x^2)),
//   w_transv = B s0 (Re c e^(a u) - (sqrt 2 / pi) I(u; 1)),
// a = -1 + i sqrt 3, c = 1/12 + i / (4 sqrt 3), I(u; p) the integral over
// x > 0 of p e^(-u x^2) / (x^6 + 8). Integrating u once or twice turns
// e^(a u) into U e1(a U) or U^2 e2(a U) and e^(-u x^2) into U g1(U x^2) or
// U^2 g2(U x^2), still one smooth integral over x. Beyond ten s0 the
// asymptotic forms -C u^(-3/2) (longitudinal) and -C y^(-1/2) (transverse)
// integrate in closed form: the second integrals of y^(-3/2) and y^(-1/2)
// from y_a = 10 s0 to y are 2 (sqrt y - sqrt y_a)^2 / sqrt y_a and
// (2/3) (sqrt y - sqrt y_a)^2 (2 sqrt y + sqrt y_a).
class ResistiveWallWake::SecondIntegral {
  bool transverse;
  double s0, scale;  // the wake is scale f(u) for u <= 10
  double C;          // of the asymptotic form
  double ya, W1a, W2a;

  // The first (order 1) or second (order 2) integral of f over 0 < u < U.
  double reduced(double U, int order) const
  {
    const std::complex<double> a(-1.0, sqrt3), c(1.0 / 12.0, 1.0 / four_sqrt3);
    const std::complex<double> e = order == 1 ? e1(a * U) : e2(a * U);
    const double elementary = transverse ? (c * e).real() : e.real() / 3.0;
    const double I = half_line([U, order, this](double x) {
      const double z = U * x * x, g = order == 1 ? g1(z) : g2(z);
      return (transverse ? g : x * x * g) / (std::pow(x, 6) + 8.0);
    });
    const double Un = order == 1 ? U : U * U;
    return Un * (elementary + I * (-sqrt2) / pi);
  }

public:
  SecondIntegral(double b, double sigma, bool transverse_) : transverse(transverse_)
  {
    const double b2 = b * b;
    s0 = std::cbrt(b2 / (sigma * half_Z0));
    scale = transverse ? s0 / (b2 * b2 * 3477.0314256465203) : 1.0 / (b2 * 6.954062851293041);
    C = transverse ? 1.0 / (b * b2 * std::sqrt(sigma) * 956949.0655045467) : 1.0 / (b2 * 278.90000906579525);
    ya = 10.0 * s0;
    W1a = scale * s0 * reduced(10.0, 1);
    W2a = scale * s0 * s0 * reduced(10.0, 2);
  }

  // W2(y), y >= 0 in m.
  double operator()(double y) const
  {
    if (!(y > 0.0))
      return 0.0;
    if (y <= ya)
      return scale * s0 * s0 * reduced(y / s0, 2);
    const double r = std::sqrt(y) - std::sqrt(ya);
    const double tail = transverse ? -C * (2.0 / 3.0) * r * r * (2.0 * std::sqrt(y) + std::sqrt(ya))
                                   : -C * s0 * std::sqrt(s0) * 2.0 * r * r / std::sqrt(ya);
    return W2a + W1a * (y - ya) + tail;
  }
};

ResistiveWallWake::ResistiveWallWake() : radius(0.0), conductivity(0.0) {}

ResistiveWallWake::ResistiveWallWake(std::string material)
    : radius(std::numeric_limits<double>::quiet_NaN()), conductivity(material_conductivity(std::move(material)))
{
}

ResistiveWallWake::ResistiveWallWake(double conductivity_)
    : radius(std::numeric_limits<double>::quiet_NaN()), conductivity(conductivity_)
{
  check_given(radius, conductivity);
}

ResistiveWallWake::ResistiveWallWake(double radius_, double conductivity_) : radius(radius_), conductivity(conductivity_)
{
  check_given(radius, conductivity);
}

ResistiveWallWake::ResistiveWallWake(double radius_, std::string material)
    : radius(radius_), conductivity(material_conductivity(std::move(material)))
{
  check_given(radius, conductivity);
}

double ResistiveWallWake::material_conductivity(std::string material)
{
  const std::string given = material;
  for (char &c : material)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  struct Entry {
    const char *name;
    double sigma;
  };
  static const Entry table[] = {{"iron", 9.929e6},       {"carbon", 1e5},     {"graphite", 2.5e6},
                                {"aluminum", 3.5e7},     {"aluminium", 3.5e7}, {"stainless-steel", 1e6},
                                {"copper", copper}};
  for (const Entry &e : table)
    if (material == e.name)
      return e.sigma;
  VRL::warning() << "ResistiveWallWake() does not know the material '" << given
                 << "' and takes the conductivity of copper, 5.8e7 S/m\n";
  return copper;
}

std::string ResistiveWallWake::summary() const
{
  std::ostringstream out;
  out.precision(6);
  if (std::isnan(radius))
    out << "radius from the element";
  else
    out << "radius " << radius << " m";
  out << ", " << conductivity << " S/m, " << binning.get_nbins() << " bins";
  return out.str();
}

void ResistiveWallWake::set_nbins(size_t nbins) { binning.set_nbins(nbins, "ResistiveWallWake::set_nbins()"); }

void ResistiveWallWake::check_pipe() const
{
  if (std::isnan(radius))
    refuse_wake_input("ResistiveWallWake has no pipe radius: give one, or attach it to an element with an "
                      "aperture\n");
  if (!usable(radius))
    refuse_wake_input("ResistiveWallWake needs a pipe radius that is finite and greater than 0\n");
  if (!usable(conductivity))
    refuse_wake_input("ResistiveWallWake needs a wall conductivity that is finite and greater than 0\n");
  if (!computable(radius, conductivity))
    refuse_wake_input("ResistiveWallWake has a pipe radius and a conductivity whose wakes are not finite numbers\n");
}

double ResistiveWallWake::w_transv(double s) const
{
  if (std::isnan(s))
    refuse_wake_input("ResistiveWallWake::w_transv() requires a distance s that is a number\n");
  if (s >= 0.0)
    return 0.0;
  check_pipe();
  return transverse(s);
}

double ResistiveWallWake::w_long(double s) const
{
  if (std::isnan(s))
    refuse_wake_input("ResistiveWallWake::w_long() requires a distance s that is a number\n");
  if (s > 0.0)
    return 0.0;
  check_pipe();
  return longitudinal(s);
}

double ResistiveWallWake::transverse(double s) const
{
  if (s >= 0.0)
    return 0.0;
  const double b = radius, b2 = b * b, sigma = conductivity, a = std::fabs(s);
  const double u3 = (a * s * s) / (b2 / (sigma * half_Z0));
  if (u3 > 1000.0)
    return -1.0 / (b * b2 * std::sqrt(sigma * a) * 956949.0655045467);
  const double s0 = std::cbrt(b2 / (sigma * half_Z0)), u = a / s0;
  const double I = half_line([u](double x) { return std::exp(-u * x * x) / (std::pow(x, 6) + 8.0); });
  const double e = std::exp(-u);
  return s0 * (e * std::cos(sqrt3 * u) / 12 + e * std::sin(sqrt3 * u) / (-four_sqrt3) + I * (-sqrt2) / pi) /
         (b2 * b2 * 3477.0314256465203);
}

double ResistiveWallWake::longitudinal(double s) const
{
  if (s > 0.0)
    return 0.0;
  const double b2 = radius * radius, sigma = conductivity;
  const double u3 = s * s * s / (b2 / (sigma * -half_Z0));
  if (u3 > 1000.0)
    return -1.0 / (b2 * 278.90000906579525 * std::sqrt(u3));
  const double u = std::cbrt(u3);
  const double I = half_line([u](double x) { return x * x * std::exp(-u * x * x) / (std::pow(x, 6) + 8.0); });
  const double w = (std::exp(-u) * std::cos(sqrt3 * u) / 3 + I * (-sqrt2) / pi) / (b2 * 6.954062851293041);
  return s == 0.0 ? w / 2 : w;
}

double ResistiveWallWake::borrowed_radius() const
{
  if (!std::isnan(radius))
    return radius;
  const auto element = owner.lock();
  if (!element)
    return radius;  // refused by check_pipe
  // Half axes in m; one of 0 or less (-1: never set) is unset.
  const double ax = element->get_aperture_x(), ay = element->get_aperture_y();
  if (ax > 0.0 && ay > 0.0)
    return std::sqrt(ax * ay);
  if (ax > 0.0 || ay > 0.0)
    return std::max(ax, ay);
  refuse_wake_input("ResistiveWallWake has no pipe radius and its element no aperture to take it from\n");
}

template <class BUNCH>
BUNCH ResistiveWallWake::compute_force_(MatrixNd &F, const BUNCH &bunch, const ParticleSelector &selector)
{
  const size_t N = bunch.size();
  F.resize(N, 3);
  if (N == 0)
    return BUNCH();
  if (N == 1) {
    WakeBinning::check_particle(bunch.get_particles().front(), 0, selector, "ResistiveWallWake");
    F.setZero();
    return BUNCH();
  }
  // The longitudinal wake is a spike some s0 wide (tens of micrometres for
  // a metal pipe of centimetres), narrower than the bins of most bunches,
  // whose integral cancels the negative tail behind it: a bin takes the
  // integral of the wake, never one value of it.
  binning.apply("ResistiveWallWake", F, bunch, selector, 0.0, 0.0, [this](WakeBinning &b) {
    Restore<double> keep(radius);  // NaN again however the samples end
    radius = borrowed_radius();
    check_pipe();
    const SecondIntegral longitudinal(radius, conductivity, false), transverse(radius, conductivity, true);
    b.sample_integrated(b.w_long_samples, longitudinal);
    b.sample_integrated(b.w_transv_samples, transverse);
  });
  return BUNCH();
}

Bunch6d ResistiveWallWake::compute_force(MatrixNd &force, const Bunch6d &bunch, double, double,
                                         const ParticleSelector &selector)
{
  return compute_force_(force, bunch, selector);
}

Bunch6dT ResistiveWallWake::compute_force(MatrixNd &force, const Bunch6dT &bunch, double,
                                          const ParticleSelector &selector)
{
  return compute_force_(force, bunch, selector);
}

Beam ResistiveWallWake::compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                                      const ParticleSelector &selector)
{
  if (beam.size() < 2)
    return wake_detail::own_and_centroid_wakes(*this, forces, beam, S_mm, dS_mm, selector, [](double) {
      return std::array<double, 3>{0.0, 0.0, 0.0};
    });
  Restore<double> keep(radius);
  radius = borrowed_radius();
  check_pipe();
  // The pipe is checked once for the whole train.
  return wake_detail::own_and_centroid_wakes(*this, forces, beam, S_mm, dS_mm, selector, [this](double s) {
    const double wt = transverse(s);
    return std::array<double, 3>{wt, wt, longitudinal(s)};
  });
}
