#include "vireloc/spacecharge/IntegratedCoulomb_HorizontalPlates.hh"

#include "vireloc/spacecharge/GreensFunction.hh"
#include "vireloc/spacecharge/IntegratedCoulomb.hh"

namespace GreensFunction {

namespace {
constexpr int image_pairs = 32;
constexpr int period_images = 8;
}  // namespace

double IntegratedCoulomb_HorizontalPlates::images(double x, double y, double z) const
{
  double sum = 0.0, sign = -1.0;
  for (int n = 1; n <= image_pairs; ++n, sign = -sign) {
    const double d = 2.0 * n * half_gap;
    sum += sign * (IntegratedCoulomb::point(x, y + d, z) + IntegratedCoulomb::point(x, y - d, z));
  }
  return sum;
}

double IntegratedCoulomb_HorizontalPlates::operator()(double x, double y, double z) const { return IntegratedCoulomb::point(x, y, z) + images(x, y, z); }

double IntegratedCoulomb_HorizontalPlates::operator()(double x, double y, double z, double hx, double hy, double hz) const
{
  return IntegratedCoulomb()(x, y, z, hx, hy, hz) + images(x, y, z);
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
    const double v = cells(i, j, k) + kernel.images(x, y, z);
    return period != 0.0 ? v + kernel.periodic_images(period, x, y, z) : v;
  });
}

}  // namespace GreensFunction
