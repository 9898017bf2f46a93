/*
 * Models a travelling-wave field as a sum of space harmonics. The constructor checks its
 * arguments, fixes the geometry, then calls set_coefficients(), which derives the factors of each
 * harmonic that series() sums at a point. init_field() asks for a table under a key holding all
 * the parameters, through a map guarded by one lock.
 */
#include "vireloc/rf/TW_Structure.hh"

#include <cmath>
#include <stdexcept>

#include "vireloc/runtime/VRL.hh"

// Weak pointers: the map alone keeps no table alive.
std::map<TW_Structure::KEY, std::weak_ptr<TW_Structure::Table>> TW_Structure::field_table;

namespace {
std::mutex field_table_lock;
}  // namespace

TW_Structure::TW_Structure(const std::vector<double> &a, int m, double frequency, double advance, double n)
{
  if (!key_is_valid(a, {frequency, advance, n}))
    throw std::invalid_argument("TW_Structure() requires coefficients, frequency, phase advance and number of cells that are finite numbers\n");
  if (!(frequency > 0.0 && std::isfinite(frequency)))
    throw std::invalid_argument("TW_Structure() requires a positive, finite frequency\n");
  RF_Field::set_frequency(frequency);
  z0 = 0.0;
  phase_advance = advance;
  n_cells = n;
  // Ten steps per cell, rounded up: 2.25 cells give 23; a negative n counts by its magnitude.
  nsteps = int(std::ceil(10.0 * std::fabs(n)));
  end_fields = true;
  cell_length = phase_advance / omega;
  radius = radius_times_frequency / frequency;
  set_coefficients(a, m);
  z1 = total_length();
  aperture.set_aperture(radius / 1000.0, -1.0, "circular");  // negative: no wall
}

TW_Structure::TW_Structure(double amplitude, int m, double frequency, double advance, double n)
    : TW_Structure(std::vector<double>{amplitude}, m, frequency, advance, n)
{
}

void TW_Structure::set_coefficients(const std::vector<double> &a, int m)
{
  // Rejected coefficients leave the previous harmonics in place.
  if (!key_is_valid(a, {})) {
    VRL::error() << "TW_Structure::set_coefficients() requires coefficients that are finite numbers\n";
    return;
  }
  first_harmonic = m;
  coefficients = a;
  const size_t N = a.size();
  clear_harmonics(N);
  const double d = cell_length;
  for (size_t j = 0; j < N; ++j) {
    kz[j] = phase_advance / d + 2.0 * M_PI * double(m + int(j)) / d;
    // kr keeps only the magnitude; bessel_J records the sign, true where |kz| does not exceed
    // |omega|.
    kr[j] = std::sqrt(std::fabs(omega * omega - kz[j] * kz[j]));
    Er_coef[j] = a[j] * kz[j];
    Bt_coef[j] = omega * a[j] / c_SI;
    bessel_J[j] = std::fabs(omega / kz[j]) >= 1.0;
  }
  init_field();
}

void TW_Structure::init_field()
{
  init_table(field_table, field_table_lock,
             KEY{coefficients, first_harmonic, get_frequency(), phase_advance, n_cells});
}

StaticVector<3, std::complex<double>> TW_Structure::series(double r, double zp) const
{
  std::complex<double> Ez = 0.0, Er = 0.0, Bt = 0.0;
  // The test precedes the decrement, so the unsigned index stops after 0.
  for (size_t j = coefficients.size(); j-- > 0;) {
    double g, h;
    radial(j, r, g, h);
    const std::complex<double> e(std::cos(kz[j] * zp), -std::sin(kz[j] * zp));
    Ez += (g * coefficients[j]) * e;
    Er += (h * Er_coef[j]) * e;
    Bt += (h * Bt_coef[j]) * e;
  }
  return {std::complex<double>(0.0, -1.0) * Ez, r * Er, r * Bt};
}
