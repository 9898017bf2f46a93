/*
 * Common part of structures whose field is a sum of harmonics given by series(). fill() samples
 * that sum on a grid of r and z, and get_field_complex() interpolates the grid, applies the time
 * phase and rotates the components into x and y. The per-harmonic arrays must be set before fill()
 * runs, because the sum reads them through radial(). The window from z0 to z1 selects the stretch
 * of the structure that is used.
 */
#include "vireloc/rf/RF_Structure.hh"

#include "vireloc/rf/complex_field_support.hh"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gsl/gsl_sf_bessel.h>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {
constexpr double small_x = 4.2146848510894035e-8;
}  // namespace

RF_Structure::RF_Structure()
{
  set_nsteps(10);
  end_fields = true;
}

// These numbers end up in the key of an ordered map, where a NaN would break the ordering, as it
// compares neither less nor greater.
bool RF_Structure::key_is_valid(const std::vector<double> &a, std::initializer_list<double> numbers)
{
  return finite_inputs::all(a.data(), a.size()) && finite_inputs::all(numbers);
}

void RF_Structure::clear_harmonics(size_t N)
{
  kz.assign(N, 0.0);
  kr.assign(N, 0.0);
  Er_coef.assign(N, 0.0);
  Bt_coef.assign(N, 0.0);
  bessel_J.assign(N, 0);
}

void RF_Structure::radial(size_t j, double r, double &g, double &h) const
{
  const double x = kr[j] * r;
  // J1(x) / x would be 0 / 0 on the axis, so the limits 1 and 1/2 are used; the first term dropped
  // from g, x * x / 4, is about 4e-16 at the threshold.
  if (std::fabs(x) <= small_x) {
    g = 1.0;
    h = 0.5;
  } else if (bessel_J[j]) {
    g = gsl_sf_bessel_J0(x);
    h = gsl_sf_bessel_J1(x) / x;
  } else {
    g = gsl_sf_bessel_I0(x);
    h = gsl_sf_bessel_I1(x) / x;
  }
}

void RF_Structure::fill(Table &table) const
{
  const size_t nz = table.size2();
  const double L = total_length(), R = radius;
  const double shift = n_cells < 0.0 ? cell_length / 2.0 : 0.0;
  parallel_for(std::min(VRL::effective_number_of_threads(), radial_nodes), size_t(0), radial_nodes,
               [&](size_t, size_t p0, size_t p1) {
                 for (size_t p = p0; p < p1; ++p) {
                   // The divisor has to equal radial_nodes - 1, because the lookup scales r by
                   // that number. Row 50 thus lies at half the radius.
                   const double r = R * double(p) / 100.0;
                   for (size_t q = 0; q < nz; ++q) {
                     const double z = nz > 1 ? L * double(q) / double(nz - 1) : 0.0;
                     table.elem(p, q) = series(r, z + shift);
                   }
                 }
               });
}

void RF_Structure::set_z0(double z)
{
  if (!finite_inputs::accept(std::isfinite(z), "set_z0()"))
    return;
  // The check is against the current z1, so the order of the setters matters: with z1 at 100 mm,
  // set_z0(0.2) falls back to 0 unless z1 is moved out first.
  z0 = (z < 0.0 || 1000.0 * z > z1) ? 0.0 : 1000.0 * z;
}

void RF_Structure::set_z1(double z)
{
  if (!finite_inputs::accept(std::isfinite(z), "set_z1()"))
    return;
  const double L = total_length();
  z1 = (1000.0 * z < z0 || 1000.0 * z > L) ? L : 1000.0 * z;
}

void RF_Structure::track0_initialize(Beam &beam, bool backtrack)
{
  take_t0_from_beam(beam);
  RF_Field::track0_initialize(beam, backtrack);
}

RF_Field::ComplexField RF_Structure::get_field_analytic(double r, double z) const
{
  // Same half-cell shift as in fill(), so both agree on where the structure starts. The result is
  // the bare amplitude in the plane y = 0, without phase, window or static field.
  const double zp = n_cells < 0.0 ? z + cell_length / 2.0 : z;
  const auto s = series(r, zp);
  ComplexField f{};
  f.first[0] = s[1];
  f.first[2] = s[0];
  f.second[1] = s[2];
  return f;
}

RF_Field::ComplexField RF_Structure::get_field_complex(double x, double y, double z, double t) const
{
  warn_if_t0_unset(class_name());
  ComplexField f{};
  const double Z = z + z0;
  // The exit plane as the element's length in m gives it back (1000 (z1 /
  // 1000) may round a few units of the last place past z1) is inside.
  const double slack = 8.0 * std::numeric_limits<double>::epsilon() * std::fabs(z1);
  if (!(z >= 0.0 && Z >= z0 && Z <= z1 + slack) || !mesh)
    return f;
  const double r2 = x * x + y * y;
  // Written as a negation so that a NaN in x or y also counts as lost, whereas a z outside the
  // window gives a zero field.
  if (!(r2 <= radius * radius)) {
    complex_field::set_lost(f);
    return f;
  }
  const double ph = omega * (t - effective_t0()) + phi;
  const std::complex<double> P(std::cos(ph), std::sin(ph));
  const double r = std::hypot(x, y);
  const double L = total_length();
  // Within the window and the radius the table is read, the last node
  // included: the rounding of the scaled coordinates must not carry a point
  // on the exit plane (or on the radius) past the last node, where the
  // table gives nothing.
  const double last_z = double(mesh->size2()) - 1.0, last_r = double(radial_nodes - 1);
  const double ur = std::min(r * last_r / radius, last_r);
  const double uz = std::min(Z * last_z / L, last_z);
  const StaticVector<3, std::complex<double>> M = (*mesh)(ur, uz);
  f.first[2] = P * M[0];
  if (r != 0.0) {
    const std::complex<double> er = P * M[1], bt = P * M[2];
    f.first[0] = (x / r) * er;
    f.first[1] = (y / r) * er;
    f.second[0] = -(y / r) * bt;
    f.second[1] = (x / r) * bt;
  }
  for (size_t i = 0; i < 3; ++i)
    f.second[i] += static_Bfield[i];
  complex_field::spread_nan(f);
  return f;
}

std::pair<StaticVector<3>, StaticVector<3>> RF_Structure::get_field(double x, double y, double z, double t) const
{
  return complex_field::real_part(get_field_complex(x, y, z, t));
}
