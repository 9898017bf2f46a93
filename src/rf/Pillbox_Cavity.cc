/*
 * Models a standing-wave cavity whose field is a sum of azimuthal and longitudinal modes weighted
 * by a coefficient matrix. update_variables() turns geometry and frequency into wave numbers,
 * init_field() has ModeSum evaluate the sum on a grid, and get_field_complex() interpolates that
 * grid and applies the time phase. Cavities with equal parameters share a table. A setter that
 * changes the field must run update_variables() before init_field(), since the table is built from
 * the derived values.
 */
#include "vireloc/rf/Pillbox_Cavity.hh"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_bessel.h>

#include "vireloc/rf/shared_field_table.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/finite_inputs.hh"

// Weak pointers let a table die with the last cavity using it; an expired entry keeps its key and
// is refilled by init_field().
std::map<Pillbox_Cavity::KEY, std::weak_ptr<Pillbox_Cavity::Table>> Pillbox_Cavity::field_table;

namespace {

constexpr double c_SI = 299792458.0;
constexpr double c_mm_per_s = 2.99792458e11;
constexpr double radius_times_f = 114742739792.8778;  // 2.40483 c / (2 pi), mm Hz
constexpr double small_u = 4.2146848510894035e-08;   // 2^-24.5
constexpr int half_nodes = 101;                        // transverse nodes on each side of the axis

// Integer-order Bessel functions, negative orders by symmetry.
double Jn(int n, double u) { return n < 0 ? ((-n) % 2 ? -1.0 : 1.0) * gsl_sf_bessel_Jn(-n, u) : gsl_sf_bessel_Jn(n, u); }
double In(int n, double u) { return gsl_sf_bessel_In(std::abs(n), u); }

// Radial factors of order m: K the longitudinal profile, A and B the
// factors of the transverse fields (see get_field_analytic).
struct Radial {
  double K, A, B;
};

Radial radial_factors(int m, double u, bool propagating)
{
  if (std::fabs(u) > small_u) {
    if (propagating) {
      // A = m J_m / u^2, B = -J_m' / u
      const double jp = Jn(m + 1, u), jm = Jn(m - 1, u);
      return {Jn(m, u), (jp + jm) / (2.0 * u), (jp - jm) / (2.0 * u)};
    }
    // A = -m I_m / u^2, B = I_m' / u
    const double ip = In(m + 1, u), im = In(m - 1, u);
    return {In(m, u), (ip - im) / (2.0 * u), (im + ip) / (2.0 * u)};
  }
  // Limits for u near 0, where the divisions above break down. For order 1, A and B grow as 1 / u;
  // zeros are returned, and ModeSum::at() adds the finite field on the axis separately.
  if (m == 0)
    return {1.0, 0.0, 0.5};
  if (m == 2)
    return propagating ? Radial{0.0, 0.25, -0.25} : Radial{0.0, -0.25, 0.25};
  return {0.0, 0.0, 0.0};
}

}  // namespace

Pillbox_Cavity::Pillbox_Cavity() { nsteps = 10; end_fields = true; }

Pillbox_Cavity::Pillbox_Cavity(const MatrixNd &a, double frequency, double l, double n)
{
  finite_inputs::require(finite_inputs::all(a.data(), size_t(a.size())) && finite_inputs::all({frequency, l, n}), "Pillbox_Cavity()");
  // The base version is called because the override would rebuild the table before the
  // coefficients and lengths are set.
  RF_Field::set_frequency(frequency);
  cell_length = l * 1000.0;
  n_cells = n;
  nsteps = int(std::ceil(10.0 * std::fabs(n)));
  end_fields = true;
  // A frequency of 1 GHz gives a radius of 114.7 mm.
  radius = radius_times_f / frequency;
  coefficients = a;
  z0 = 0.0;
  z1 = total_length();
  update_variables();
  init_field();
  aperture.set_aperture(radius / 1000.0, -1.0, "circular");  // negative: no wall
}

Pillbox_Cavity::Pillbox_Cavity(const Pillbox_Cavity &other) = default;
Pillbox_Cavity::~Pillbox_Cavity() = default;

void Pillbox_Cavity::update_variables()
{
  const size_t M = coefficients.size1(), N = coefficients.size2();
  kz.assign(N, 0.0);
  kr.assign(N, 0.0);
  propagating.assign(N, 0);
  transverse_E_coefficients.resize(M, N);
  B_coefficients.resize(M, N);
  for (size_t n = 0; n < N; ++n) {
    kz[n] = cell_length != 0.0 ? double(n) * M_PI / cell_length : 0.0;
    kr[n] = std::sqrt(std::fabs(omega * omega - kz[n] * kz[n]));
    propagating[n] = omega >= kz[n];
    for (size_t m = 0; m < M; ++m) {
      transverse_E_coefficients(m, n) = kz[n] * coefficients(m, n);
      B_coefficients(m, n) = omega * coefficients(m, n) / c_SI;
    }
  }
}

// The mode sum at one transverse point: the radial and azimuthal factors of
// every mode are computed once, then summed at any z.
class Pillbox_Cavity::ModeSum {
public:
  // at() must run before field() or node(), and tabulate_z() before node(). The z factors stay
  // valid from one transverse point to the next, but at() overwrites the radial ones, so each
  // thread needs its own object.
  ModeSum(const Pillbox_Cavity &cavity) : c(cavity) {}

  void at(double x_, double y_)
  {
    x = x_;
    y = y_;
    const size_t M = c.coefficients.size1(), N = c.coefficients.size2();
    factors.resize(M * N);
    axis.resize(N);
    const double rho = std::hypot(x, y), phi_ = std::atan2(y, x);
    for (size_t n = 0; n < N; ++n)
      axis[n] = {0.0, 0.0};
    for (size_t m = 0; m < M; ++m) {
      const double cm = std::cos(double(m) * phi_), sm = std::sin(double(m) * phi_);
      for (size_t n = 0; n < N; ++n) {
        const Radial R = radial_factors(int(m), c.kr[n] * rho, c.propagating[n]);
        factors[m * N + n] = {R.K * cm, R.B * cm, R.A * sm};
        // The dipole modes keep a finite transverse field on the axis.
        if (m == 1 && rho == 0.0 && c.kr[n] > 0.0) {
          // Near the axis B goes as 1 / (2 u) in size and is multiplied by rho, so rho cancels and
          // 1 / (2 kr) remains; the sign is that of B.
          const double sign = c.propagating[n] ? -1.0 : 1.0;
          axis[n][0] += sign * c.transverse_E_coefficients(m, n) / (2.0 * c.kr[n]);
          axis[n][1] += sign * c.B_coefficients(m, n) / (2.0 * c.kr[n]);
        }
      }
    }
  }

  ComplexField field(double z) const
  {
    const size_t N = c.coefficients.size2();
    // A negative n_cells starts the structure in the middle of a cell, half a cell length further
    // on in the mode pattern.
    const double zp = c.n_cells < 0.0 ? z + c.cell_length / 2.0 : z;
    std::vector<double> s(N), co(N);
    for (size_t n = 0; n < N; ++n) {
      s[n] = std::sin(c.kz[n] * zp);
      co[n] = std::cos(c.kz[n] * zp);
    }
    return sum(s.data(), co.data());
  }

  // The longitudinal factors sin(kz z'), cos(kz z') of nodes z_k, once per table.
  void tabulate_z(size_t Nz, double L)
  {
    const size_t N = c.coefficients.size2();
    sin_z.resize(Nz * N);
    cos_z.resize(Nz * N);
    for (size_t k = 0; k < Nz; ++k) {
      // The nodes include both ends, so Nz must be at least 2; init_field() passes 3 or more.
      const double z = L * double(k) / double(Nz - 1);
      const double zp = c.n_cells < 0.0 ? z + c.cell_length / 2.0 : z;
      for (size_t n = 0; n < N; ++n) {
        sin_z[k * N + n] = std::sin(c.kz[n] * zp);
        cos_z[k * N + n] = std::cos(c.kz[n] * zp);
      }
    }
  }
  ComplexField node(size_t k) const
  {
    const size_t N = c.coefficients.size2();
    return sum(sin_z.data() + k * N, cos_z.data() + k * N);
  }

private:
  ComplexField sum(const double *s, const double *co) const
  {
    const size_t M = c.coefficients.size1(), N = c.coefficients.size2();
    double Ez = 0.0, T = 0.0, U = 0.0, V = 0.0, W = 0.0, Ex_axis = 0.0, By_axis = 0.0;
    for (size_t n = N; n-- > 0;) {
      for (size_t m = 0; m < M; ++m) {
        const Factors &f = factors[m * N + n];
        const double a = c.coefficients(m, n), at = c.transverse_E_coefficients(m, n), ab = c.B_coefficients(m, n);
        Ez += f.Kc * a * co[n];
        T += f.Bc * at * s[n];
        U += f.As * at * s[n];
        V -= f.As * ab * co[n];
        W -= f.Bc * ab * co[n];
      }
      Ex_axis += axis[n][0] * s[n];
      By_axis += axis[n][1] * co[n];
    }
    ComplexField out;
    const std::complex<double> I(0.0, 1.0);
    out.first[0] = x * T - y * U + Ex_axis;
    out.first[1] = x * U + y * T;
    out.first[2] = Ez;
    out.second[0] = I * (x * V + y * W);
    out.second[1] = I * (y * V - x * W + By_axis);
    out.second[2] = 0.0;
    return out;
  }

  struct Factors {
    double Kc, Bc, As;
  };
  const Pillbox_Cavity &c;
  double x = 0.0, y = 0.0;
  std::vector<Factors> factors;
  std::vector<std::array<double, 2>> axis;
  std::vector<double> sin_z, cos_z;
};

RF_Field::ComplexField Pillbox_Cavity::get_field_analytic(double x, double y, double z) const
{
  ModeSum sum(*this);
  sum.at(x, y);
  return sum.field(z);
}

void Pillbox_Cavity::init_field()
{
  // Cleared first: parameters that allow no table leave it empty, and get_field_complex() then
  // returns a zero field.
  field_mesh.reset();
  if (coefficients.size1() == 0 || coefficients.size2() == 0 || cell_length == 0.0 || n_cells == 0.0 || omega == 0.0 ||
      !std::isfinite(radius))
    return;
  // About 101 planes per cell and at least 3: 2.5 cells give 252.
  Nz = std::max<size_t>(3, size_t(101.0 * std::fabs(n_cells)));
  // Every parameter that shapes the table belongs in the key; otherwise cavities with different
  // fields would share one.
  KEY key;
  key.rows = coefficients.size1();
  key.cols = coefficients.size2();
  key.values.assign(coefficients.data(), coefficients.data() + key.rows * key.cols);
  key.frequency = get_frequency();
  key.n_cells = n_cells;
  key.cell_length = cell_length;
  key.radius = radius;
  auto &entry = field_table[key];
  if (auto live = entry.lock()) {
    field_mesh = live;
    return;
  }
  const size_t n = 2 * half_nodes + 1;
  check_field_table_size("Pillbox_Cavity()", {double(n), double(n), double(Nz)}, sizeof(Table::value_type),
                         "use fewer cells");
  auto table = std::make_shared<Table>(n, n, Nz);
  const double L = total_length();
  // GSL's default handler aborts the program, for example on an underflow. The handler is global,
  // so it is switched off outside the parallel loop and restored after it.
  gsl_error_handler_t *saved = gsl_set_error_handler_off();
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t i0, size_t i1) {
    ModeSum sum(*this);
    sum.tabulate_z(Nz, L);
    for (size_t i = i0; i < i1; ++i) {
      const double x = radius * (double(i) - half_nodes) / half_nodes;
      for (size_t j = 0; j < n; ++j) {
        sum.at(x, radius * (double(j) - half_nodes) / half_nodes);
        for (size_t k = 0; k < Nz; ++k) {
          const auto f = sum.node(k);
          // In the mode sum E is real, B is imaginary and Bz is zero, so five real numbers hold
          // the field.
          table->elem(i, j, k) = StaticVector<5>(f.first[0].real(), f.first[1].real(), f.first[2].real(),
                                                 f.second[0].imag(), f.second[1].imag());
        }
      }
    }
  });
  gsl_set_error_handler(saved);
  entry = table;
  field_mesh = std::move(table);
}

void Pillbox_Cavity::set_coefficients(const MatrixNd &a)
{
  if (!finite_inputs::accept(finite_inputs::all(a.data(), size_t(a.size())), "Pillbox_Cavity::set_coefficients()"))
    return;
  coefficients = a;
  update_variables();
  init_field();
}

void Pillbox_Cavity::set_cell_length(double l)
{
  if (!finite_inputs::accept(std::isfinite(l), "Pillbox_Cavity::set_cell_length()"))
    return;
  cell_length = l * 1000.0;
  update_variables();
  z1 = z0 + total_length();
  init_field();
}

void Pillbox_Cavity::set_frequency(double f)
{
  if (!finite_inputs::accept(std::isfinite(f), "set_frequency()"))
    return;
  RF_Field::set_frequency(f);
  radius = radius_times_f / f;
  // A zero frequency gives an infinite radius: the old aperture stays, and init_field() leaves no
  // table.
  if (std::isfinite(radius))
    aperture.set_aperture(radius / 1000.0, -1.0, "circular");  // negative: no wall
  update_variables();
  init_field();
}

void Pillbox_Cavity::set_z0(double z)
{
  if (!finite_inputs::accept(std::isfinite(z), "Pillbox_Cavity::set_z0()"))
    return;
  // Metres in, mm stored. A start beyond the current z1 falls back to 0, so to move the window
  // further along, set z1 first.
  z0 = (z < 0.0 || z * 1000.0 > z1) ? 0.0 : z * 1000.0;
}

void Pillbox_Cavity::set_z1(double z)
{
  if (!finite_inputs::accept(std::isfinite(z), "Pillbox_Cavity::set_z1()"))
    return;
  const double L = total_length();
  z1 = (z * 1000.0 < z0 || z * 1000.0 > L) ? L : z * 1000.0;
}

void Pillbox_Cavity::track0_initialize(Beam &beam, bool backtrack)
{
  take_t0_from_beam(beam);
  RF_Field::track0_initialize(beam, backtrack);
}

RF_Field::ComplexField Pillbox_Cavity::get_field_complex(double x, double y, double z, double t) const
{
  warn_if_t0_unset("Pillbox_Cavity()");
  ComplexField f{};
  const double zm = z + z0;  // the element's z = 0 is the window's start
  if (z < 0.0 || zm > z1 || !field_mesh)
    return f;
  // Beyond the radius the field is NaN, which a caller can tell from the zeros outside the window.
  if (x * x + y * y > radius * radius) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    f.first = StaticVector<3, std::complex<double>>(nan, nan, nan);
    f.second = f.first;
    return f;
  }
  const double psi = omega * (t - effective_t0()) + phi;
  const std::complex<double> e(std::cos(psi), std::sin(psi)), ie(-e.imag(), e.real());
  const double L = total_length();
  // Grid indices: x = -radius gives 0, the axis 101 and +radius 202; z runs from 0 to Nz - 1 over
  // the full length.
  const auto F = (*field_mesh)((x + radius) * half_nodes / radius, (y + radius) * half_nodes / radius,
                               zm * double(Nz - 1) / L);
  f.first[2] = e * F[2];
  const bool on_axis = x == 0.0 && y == 0.0;
  // With m = 0 alone the transverse field vanishes on the axis, so the zeros set above are kept
  // there.
  if (!on_axis || coefficients.size1() > 1) {
    f.first[0] = e * F[0];
    f.first[1] = e * F[1];
    f.second[0] = ie * F[3];
    f.second[1] = ie * F[4];
  }
  // Added without the phase factor, so this part does not oscillate; points that returned early do
  // not get it.
  for (size_t i = 0; i < 3; ++i)
    f.second[i] += static_Bfield[i];
  return f;
}

std::pair<StaticVector<3>, StaticVector<3>> Pillbox_Cavity::get_field(double x, double y, double z, double t) const
{
  const auto f = get_field_complex(x, y, z, t);
  return {StaticVector<3>(f.first[0].real(), f.first[1].real(), f.first[2].real()),
          StaticVector<3>(f.second[0].real(), f.second[1].real(), f.second[2].real())};
}
