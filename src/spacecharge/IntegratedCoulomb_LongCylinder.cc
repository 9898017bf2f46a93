#include "vireloc/spacecharge/IntegratedCoulomb_LongCylinder.hh"

#include <gsl/gsl_sf_bessel.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "vireloc/spacecharge/GreensFunction.hh"
#include "vireloc/spacecharge/IntegratedCoulomb.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace GreensFunction {

namespace {

constexpr double pi = 3.141592653589793;
constexpr int zeros = 64;  // the series terms: below 1e-16 of the sum beyond |z| = R / 4

// Constants of every pipe: the zeros j_k of J0 with 1 / (j_k J1(j_k)^2), and a
// double-exponential rule u = exp(pi/2 sinh t) for the integral over u = kR,
// which copes with the logarithm of K0 at 0 and the exponential fall-off
// (error below 1e-12 for rho < R and |z| < R / 4), with its weights times
// K0(u) / I0(u) in scaled form.
struct PipeConstants {
  double j[zeros], c[zeros];
  std::vector<double> u, w;

  PipeConstants()
  {
    for (int k = 0; k < zeros; ++k) {
      j[k] = gsl_sf_bessel_zero_J0(unsigned(k + 1));
      const double J1 = gsl_sf_bessel_J1(j[k]);
      c[k] = 1.0 / (j[k] * J1 * J1);
    }
    const double h = 0.08;
    for (double t = -4.2; t <= 3.2 + h / 2; t += h) {
      const double x = std::exp(0.5 * pi * std::sinh(t));
      u.push_back(x);
      w.push_back(h * 0.5 * pi * std::cosh(t) * x * gsl_sf_bessel_K0_scaled(x) / gsl_sf_bessel_I0_scaled(x));
    }
  }
};

const PipeConstants &constants()
{
  static const PipeConstants c;
  return c;
}

// What H needs of one radius and of one axial distance: with them a node
// costs one dot product of tables.
struct RadialRow {
  std::vector<double> quad, series;
  RadialRow() = default;
  RadialRow(const PipeConstants &pc, double R, double rho) : quad(pc.u.size()), series(zeros)
  {
    const double s = rho / R;
    // Nodes whose exponential underflows add exactly 0: their Bessel
    // function is not needed (the rule's nodes increase).
    for (size_t m = 0; m < pc.u.size(); ++m) {
      const double e = std::exp(-(2.0 - s) * pc.u[m]);
      if (e == 0.0) {
        quad.resize(m);
        break;
      }
      quad[m] = pc.w[m] * gsl_sf_bessel_I0_scaled(pc.u[m] * s) * e;
    }
    for (int k = 0; k < zeros; ++k)
      series[k] = gsl_sf_bessel_J0(pc.j[k] * s) * pc.c[k];
  }
};

struct AxialRow {
  std::vector<double> quad, series, periodic;
  AxialRow(const PipeConstants &pc, double R, double z, double L) : quad(pc.u.size()), series(zeros), periodic(L != 0.0 ? zeros : 0)
  {
    const double t = std::fabs(z) / R;
    for (size_t m = 0; m < pc.u.size(); ++m)
      quad[m] = std::cos(pc.u[m] * t);
    // Terms below 1e-17 of the first are left out.
    for (int k = 0; k < zeros; ++k) {
      series[k] = std::exp(-pc.j[k] * t);
      if (series[k] < 1e-17 * series[0]) {
        series.resize(k);
        break;
      }
    }
    // Sum over n != 0 of exp(-j |z - nL| / R), without overflow.
    const double l = std::fabs(L) / R;
    for (size_t k = 0; k < periodic.size(); ++k)
      periodic[k] = (std::exp(-pc.j[k] * (l - t)) + std::exp(-pc.j[k] * (l + t))) / -std::expm1(-pc.j[k] * l);
  }
};

// Over the shorter of the two tables: the other's further entries meet zeros.
double dot(const std::vector<double> &a, const std::vector<double> &b)
{
  double s = 0.0;
  for (size_t m = 0, n = std::min(a.size(), b.size()); m < n; ++m)
    s += a[m] * b[m];
  return s;
}

double wall_from(const RadialRow &radial, const AxialRow &axial, double R, double rho, double z)
{
  if (rho > R)
    return 0.0;
  if (std::fabs(z) < 0.25 * R)
    return -dot(radial.quad, axial.quad) / (2.0 * pi * pi * R);
  return dot(radial.series, axial.series) / (2.0 * pi * R) - IntegratedCoulomb::point(rho, 0.0, z);
}

double periodic_from(const RadialRow &radial, const AxialRow &axial, double R, double rho)
{
  return rho > R ? 0.0 : dot(radial.series, axial.periodic) / (2.0 * pi * R);
}

}  // namespace

double IntegratedCoulomb_LongCylinder::wall(double rho, double z) const
{
  const PipeConstants &pc = constants();
  return wall_from(RadialRow(pc, R, rho), AxialRow(pc, R, z, 0.0), R, rho, z);
}

double IntegratedCoulomb_LongCylinder::wall_periodic(double L, double rho, double z) const
{
  const PipeConstants &pc = constants();
  return periodic_from(RadialRow(pc, R, rho), AxialRow(pc, R, z, L), R, rho);
}

double IntegratedCoulomb_LongCylinder::operator()(double x, double y, double z) const
{
  return IntegratedCoulomb::point(x, y, z) + wall(std::hypot(x, y), z);
}

double IntegratedCoulomb_LongCylinder::operator()(double x, double y, double z, double hx, double hy, double hz) const
{
  return IntegratedCoulomb()(x, y, z, hx, hy, hz) + wall(std::hypot(x, y), z);
}

double IntegratedCoulomb_LongCylinder::operator()(double L, double x, double y, double z, double hx, double hy, double hz) const
{
  // The pipe screens the free-space images of the other periods: only the
  // series of their induced charges is added.
  return (*this)(x, y, z, hx, hy, hz) + wall_periodic(L, std::hypot(x, y), z);
}

template <>
void compute_mesh<IntegratedCoulomb_LongCylinder>(const IntegratedCoulomb_LongCylinder &kernel, GreenMesh &mesh, double hx, double hy, double hz,
                                                  double period)
{
  const size_t Nx = mesh.half(0), Ny = mesh.half(1), Nz = mesh.half(2);
  const PipeConstants &pc = constants();
  const double R = kernel.R;
  std::vector<RadialRow> radial((Nx + 1) * (Ny + 1));
  parallel_for(VRL::number_of_threads, size_t(0), radial.size(), [&](size_t, size_t b, size_t e) {
    for (size_t n = b; n < e; ++n)
      radial[n] = RadialRow(pc, R, std::hypot(double(n / (Ny + 1)) * hx, double(n % (Ny + 1)) * hy));
  });
  std::vector<AxialRow> axial;
  axial.reserve(Nz + 1);
  for (size_t k = 0; k <= Nz; ++k)
    axial.emplace_back(pc, R, double(k) * hz, period);
  Mesh3d table;
  const CellTable cells(table, mesh, hx, hy, hz);
  fill_even(mesh, [&](size_t i, size_t j, size_t k) {
    const RadialRow &r = radial[j + (Ny + 1) * i];
    const double rho = std::hypot(double(i) * hx, double(j) * hy), z = double(k) * hz;
    double v = cells(i, j, k) + wall_from(r, axial[k], R, rho, z);
    if (period != 0.0)
      v += periodic_from(r, axial[k], R, rho);
    return v;
  });
}

}  // namespace GreensFunction
