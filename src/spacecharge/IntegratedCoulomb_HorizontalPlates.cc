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
  if (!(m < 0x1p500 && h < 0x1p500 && h > 0x1p-500))
    return images(x, y, z);
  // Far from the cell (beyond near_cells of its longest side) an image's cell
  // mean is its point value times 1 + sum h_a^2 (3 a^2 - r^2) / (24 r^4),
  // within about (h / r)^4 / 80; nearer, the mean itself from the corners.
  constexpr double near_cells = 4.0;
  const double near2 = near_cells * near_cells * h * h, s2 = x * x + z * z;
  const double cx = hx * hx, cy = hy * hy, cz = hz * hz, ex = cx * (3.0 * x * x) + cz * (3.0 * z * z), c = cx + cy + cz;
  double sum = 0.0;
  for (int n = 1; n <= image_pairs; ++n) {
    const double d = 2.0 * n * half_gap;
    double t = 0.0;
    for (const double b : {y + d, y - d}) {
      const double r2 = s2 + b * b;
      if (r2 < near2)
        t += four_pi * IntegratedCoulomb()(x, b, z, hx, hy, hz);
      else
        t += (1.0 + (ex + cy * (3.0 * b * b) - c * r2) / (24.0 * r2 * r2)) / std::sqrt(r2);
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
