#include "vireloc/spacecharge/IntegratedCoulomb_HorizontalPlates.hh"

#include <cmath>

#include "vireloc/spacecharge/GreensFunction.hh"
#include "vireloc/spacecharge/IntegratedCoulomb.hh"

namespace GreensFunction {

namespace {
constexpr int image_pairs = 32;
constexpr double four_pi = 12.566370614359172;
constexpr int period_images = 8;
}  // namespace

double IntegratedCoulomb_HorizontalPlates::images(double x, double y, double z) const
{
  const double s2 = x * x + z * z, m = std::fmax(std::fmax(std::fabs(x), std::fabs(z)), std::fabs(y) + 2.0 * image_pairs * std::fabs(half_gap));
  if (!(m < 0x1p500 && m > 0x1p-500 && s2 > 0.0)) {
    // Extreme lengths or an image on the field point: the guarded point kernel.
    double sum = 0.0, sign = -1.0;
    for (int n = 1; n <= image_pairs; ++n, sign = -sign) {
      const double d = 2.0 * n * half_gap;
      sum += sign * (IntegratedCoulomb::point(x, y + d, z) + IntegratedCoulomb::point(x, y - d, z));
    }
    return sum;
  }
  // The same sum as a loop without branches, which the compiler vectorises.
  double sum = 0.0;
  for (int n = 1; n <= image_pairs; ++n) {
    const double d = 2.0 * n * half_gap, a = y + d, b = y - d;
    const double t = 1.0 / std::sqrt(s2 + a * a) + 1.0 / std::sqrt(s2 + b * b);
    sum += (n % 2 ? -t : t);
  }
  return sum / four_pi;
}

double IntegratedCoulomb_HorizontalPlates::cell_images(double x, double y, double z, double hx, double hy, double hz) const
{
  const double h = std::fmax(std::fmax(std::fabs(hx), std::fabs(hy)), std::fabs(hz));
  const double m = std::fmax(std::fmax(std::fabs(x), std::fabs(z)), std::fabs(y) + 2.0 * image_pairs * std::fabs(half_gap));
  if (!(m < 0x1p120 && h < 0x1p120 && h > 0x1p-120 && m > 0x1p-120))
    return images(x, y, z);
  const double s2 = x * x + z * z, cx = hx * hx, cy = hy * hy, cz = hz * hz;
  // Cells short against the nearest image: the point values, which the
  // cell's corrections would change by less than 1e-7.
  const double gap = 2.0 * std::fabs(half_gap), ay = std::fabs(y);
  const double k = std::fmin(std::fmax(std::nearbyint(ay / gap), 1.0), double(image_pairs)), bmin = ay - k * gap;
  const double c = cx + cy + cz, rmin2 = s2 + bmin * bmin;
  if (c < 1e-6 * rmin2)
    return images(x, y, z);
  if (c < 1e-2 * rmin2) {
    // Every image more than ten cells away: the second-order mean suffices
    // (the fourth order would add about 1e-6 of it), as a loop the compiler
    // vectorises.
    const double ex = 3.0 * (cx * x * x + cz * z * z);
    double sum = 0.0;
    for (int n = 1; n <= image_pairs; ++n) {
      const double d = 2.0 * n * half_gap, a = y + d, b = y - d, ra = s2 + a * a, rb = s2 + b * b;
      const double t = (1.0 + (ex + 3.0 * cy * a * a - c * ra) / (24.0 * ra * ra)) / std::sqrt(ra) +
                       (1.0 + (ex + 3.0 * cy * b * b - c * rb) / (24.0 * rb * rb)) / std::sqrt(rb);
      sum += (n % 2 ? -t : t);
    }
    return sum / four_pi;
  }
  // Far from the cell (beyond near_cells of its longest side) an image's cell
  // mean is its point value times the box mean of the Taylor series of 1/r
  // to fourth order, within about (h / r)^6 / 450. Nearer, for a cell whose
  // sides across z are short against the image's distance rho from the
  // cell's axis, the exact mean along z with the second-order terms across
  // it; else the mean itself from the corners.
  constexpr double near_cells = 2.5;
  const double near2 = near_cells * near_cells * h * h, X2 = x * x, Z2 = z * z, across = 36.0 * std::fmax(cx, cy);
  double sum = 0.0;
  for (int n = 1; n <= image_pairs; ++n) {
    const double d = 2.0 * n * half_gap;
    double t = 0.0;
    for (const double b : {y + d, y - d}) {
      const double B2 = b * b, r2 = s2 + B2;
      if (r2 >= near2) {
        const double q = r2 * r2;
        // Means of a^2: h^2 / 12; of a^4: h^4 / 80; of a^2 b^2: h_a^2 h_b^2 / 144.
        const double second = cx * (3.0 * X2 - r2) + cy * (3.0 * B2 - r2) + cz * (3.0 * Z2 - r2);
        auto pure = [&](double A2) { return 35.0 * A2 * A2 - 30.0 * A2 * r2 + 3.0 * q; };
        auto mixed = [&](double A2, double C2) { return 35.0 * A2 * C2 - 5.0 * (A2 + C2) * r2 + q; };
        const double fourth = (cx * cx * pure(X2) + cy * cy * pure(B2) + cz * cz * pure(Z2)) / 640.0 +
                              (cx * cy * mixed(X2, B2) + cx * cz * mixed(X2, Z2) + cy * cz * mixed(B2, Z2)) / 192.0;
        t += (1.0 + second / (24.0 * q) + fourth / (q * q)) / std::sqrt(r2);
        continue;
      }
      const double rho2 = X2 + B2;
      if (across <= rho2) {
        // M(rho) = (asinh(z+ / rho) - asinh(z- / rho)) / hz and its first two
        // derivatives in rho; d2/dx2 M = M'' x^2 / rho^2 + M' b^2 / rho^3.
        const double rho = std::sqrt(rho2);
        double M = 0.0, M1 = 0.0, M2 = 0.0;
        for (const double sgn : {1.0, -1.0}) {
          const double u = z + sgn * 0.5 * hz, w = std::sqrt(rho2 + u * u);
          M += sgn * std::asinh(u / rho);
          M1 -= sgn * u / (rho * w);
          M2 += sgn * u * (2.0 * rho2 + u * u) / (rho2 * w * w * w);
        }
        const double xx = M2 * X2 / rho2 + M1 * B2 / (rho2 * rho), yy = M2 * B2 / rho2 + M1 * X2 / (rho2 * rho);
        t += (M + (cx * xx + cy * yy) / 24.0) / hz;
        continue;
      }
      t += four_pi * IntegratedCoulomb()(x, b, z, hx, hy, hz);
    }
    sum += (n % 2 ? -t : t);
  }
  return sum / four_pi;
}

double IntegratedCoulomb_HorizontalPlates::operator()(double x, double y, double z) const { return IntegratedCoulomb::point(x, y, z) + images(x, y, z); }

double IntegratedCoulomb_HorizontalPlates::operator()(double x, double y, double z, double hx, double hy, double hz) const
{
  return IntegratedCoulomb()(x, y, z, hx, hy, hz) + cell_images(x, y, z, hx, hy, hz);
}

double IntegratedCoulomb_HorizontalPlates::periodic_images(double L, double x, double y, double z) const
{
  double v = 0.0;
  for (int m = 1; m <= period_images; ++m)
    v += (*this)(x, y, z + m * L) + (*this)(x, y, m * L - z);
  return v;
}

double IntegratedCoulomb_HorizontalPlates::operator()(double L, double x, double y, double z, double hx, double hy, double hz) const
{
  return (*this)(x, y, z, hx, hy, hz) + periodic_images(L, x, y, z);
}

template <>
void compute_mesh<IntegratedCoulomb_HorizontalPlates>(const IntegratedCoulomb_HorizontalPlates &kernel, GreenMesh &mesh, double hx, double hy, double hz,
                                                      double period)
{
  // The source's own cell from a corner table of this call.
  Mesh3d table;
  const CellTable cells(table, mesh, hx, hy, hz);
  fill_even(mesh, [&](size_t i, size_t j, size_t k) {
    const double x = double(i) * hx, y = double(j) * hy, z = double(k) * hz;
    const double v = cells(i, j, k) + kernel.cell_images(x, y, z, hx, hy, hz);
    return period != 0.0 ? v + kernel.periodic_images(period, x, y, z) : v;
  });
}

}  // namespace GreensFunction
