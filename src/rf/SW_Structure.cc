/*
 * Describes a standing wave as a sum of sine harmonics along z, each with a Bessel profile in r.
 * The constructor and the setters follow one order: store the parameters, derive the harmonics
 * with update_variables(), then get the table with init_field(). Structures with equal parameters
 * can share one table through a static map.
 */
#include "vireloc/rf/SW_Structure.hh"

#include <cmath>
#include <stdexcept>

#include "vireloc/runtime/VRL.hh"

// Weak pointers let a table be freed once the last structure using it is gone.
std::map<SW_Structure::KEY, std::weak_ptr<SW_Structure::Table>> SW_Structure::field_table;

namespace {
std::mutex field_table_lock;
}  // namespace

SW_Structure::SW_Structure(const std::vector<double> &a, double frequency, double d, double n)
{
  if (!key_is_valid(a, {frequency, d, n}))
    throw std::invalid_argument("SW_Structure() requires coefficients, frequency, cell length and number of cells that are finite numbers\n");
  if (!(frequency > 0.0 && std::isfinite(frequency)))
    throw std::invalid_argument("SW_Structure() requires a positive, finite frequency\n");
  RF_Field::set_frequency(frequency);
  nsteps = int(std::ceil(10.0 * std::fabs(n)));
  end_fields = true;
  cell_length = 1000.0 * d;
  radius = radius_times_frequency / frequency;
  z0 = 0.0;
  n_cells = n;
  coefficients = a;
  update_variables();
  init_field();
  z1 = total_length();
  aperture.set_aperture(radius / 1000.0, -1.0, "circular");  // negative: no wall
}

SW_Structure::SW_Structure(double amplitude, double frequency, double d, double n)
    : SW_Structure(std::vector<double>{amplitude}, frequency, d, n)
{
}

void SW_Structure::update_variables()
{
  const size_t N = coefficients.size();
  clear_harmonics(N);
  for (size_t j = 0; j < N; ++j) {
    kz[j] = double(j + 1) * M_PI / cell_length;
    kr[j] = std::sqrt(std::fabs(omega * omega - kz[j] * kz[j]));
    Er_coef[j] = coefficients[j] * kz[j];
    Bt_coef[j] = omega * coefficients[j] / c_SI;
    bessel_J[j] = omega >= kz[j];
  }
}

void SW_Structure::init_field()
{
  // The key must cover everything the table depends on, or different structures would share one;
  // the radius is missing because it follows from the frequency.
  init_table(field_table, field_table_lock, KEY{coefficients, get_frequency(), n_cells, cell_length});
}

void SW_Structure::set_coefficients(const std::vector<double> &a)
{
  if (!key_is_valid(a, {})) {
    VRL::error() << "SW_Structure::set_coefficients() requires coefficients that are finite numbers\n";
    return;
  }
  coefficients = a;
  update_variables();
  init_field();
}

void SW_Structure::set_cell_length(double d)
{
  if (!finite_inputs::accept(std::isfinite(d), "SW_Structure::set_cell_length()"))
    return;
  cell_length = 1000.0 * d;
  update_variables();
  init_field();
  z1 = total_length();
  // A start beyond the shortened structure would leave an empty window.
  if (z0 > z1)
    z0 = 0.0;
}

StaticVector<3, std::complex<double>> SW_Structure::series(double r, double zp) const
{
  double Ez = 0.0, Er = 0.0, Bt = 0.0;
  // Counting down this way is sound for an unsigned index and skips the loop when there are no
  // coefficients.
  for (size_t j = coefficients.size(); j-- > 0;) {
    double g, h;
    radial(j, r, g, h);
    const double s = std::sin(kz[j] * zp), c = std::cos(kz[j] * zp);
    Ez += g * coefficients[j] * s;
    Er += h * Er_coef[j] * c;
    Bt += h * Bt_coef[j] * s;
  }
  // The order is Ez, Er, Bt, as the callers index it. Bt is imaginary, a quarter period away from
  // E.
  return {std::complex<double>(Ez, 0.0), std::complex<double>(-r * Er, 0.0), std::complex<double>(0.0, r * Bt)};
}
