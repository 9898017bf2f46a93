/*
 * Computes the potential 1/(4 pi r) averaged over a box-shaped cell, which stays finite even when
 * the cell contains the origin. The average combines a closed-form antiderivative at the eight
 * corners; periodic images along z are added as point charges.
 */
#include "vireloc/spacecharge/IntegratedCoulomb.hh"

#include <cmath>

#include "vireloc/bunch/norm3.hh"

namespace GreensFunction {

namespace {
constexpr double four_pi = 12.566370614359172;
}

double IntegratedCoulomb::antiderivative(double x, double y, double z)
{
  // On the coordinate planes the terms that would divide by zero vanish in
  // the limit; what is left is tested in this order.
  if (x == 0.0 && y == 0.0)
    return 0.0;
  if ((x == 0.0 || y == 0.0) && z == 0.0)
    return 0.0;
  // After the two tests above, y and z are both nonzero here, so the logarithm is finite.
  if (x == 0.0)
    return 0.5 * y * z * std::log(y * y + z * z);
  if (y == 0.0)
    return 0.5 * x * z * std::log(x * x + z * z);
  if (z == 0.0)
    return 0.5 * x * y * std::log(x * x + y * y);
  const double r = norm3(x, y, z);
  return y * z * std::log(x + r) + x * z * std::log(y + r) + x * y * std::log(z + r) -
         0.5 * (x * x * std::atan(y * z / (x * r)) + y * y * std::atan(x * z / (y * r)) + z * z * std::atan(x * y / (z * r)));
}

// Double antiderivative of -log(x*x + y*y), the potential of a line charge up to a factor. On
// either axis the formula tends to 0, which is returned directly to avoid dividing by zero.
double IntegratedCoulomb::antiderivative_2d(double x, double y)
{
  if (x == 0.0 || y == 0.0)
    return 0.0;
  return x * y * (3.0 - std::log(x * x + y * y)) - x * x * std::atan(y / x) - y * y * std::atan(x / y);
}

double IntegratedCoulomb::point(double x, double y, double z)
{
  // Zero stands in for the infinite value at the charge itself.
  if (x == 0.0 && y == 0.0 && z == 0.0)
    return 0.0;
  return 1.0 / (four_pi * norm3(x, y, z));
}

double IntegratedCoulomb::operator()(double x, double y, double z, double hx, double hy, double hz) const
{
  const double xp = x + 0.5 * hx, xm = x - 0.5 * hx;
  const double yp = y + 0.5 * hy, ym = y - 0.5 * hy;
  const double zp = z + 0.5 * hz, zm = z - 0.5 * hz;
  // Each lower side flips a corner's sign: (xm, ym, zp) has two and adds, (xm, ym, zm) has three
  // and subtracts.
  const double sum = antiderivative(xp, yp, zp) - antiderivative(xm, yp, zp) - antiderivative(xp, ym, zp) - antiderivative(xp, yp, zm) +
                     antiderivative(xm, ym, zp) + antiderivative(xm, yp, zm) + antiderivative(xp, ym, zm) - antiderivative(xm, ym, zm);
  return sum / (four_pi * hx * hy * hz);
}

double IntegratedCoulomb::value(double x, double y, double z, double hx, double hy, double hz, double period) const
{
  double v = (*this)(x, y, z, hx, hy, hz);
  // A period of 0 means no images; otherwise the sum is cut off after eight on each side, 16 in
  // all.
  if (period != 0.0)
    for (int m = 1; m <= 8; ++m)
      v += point(x, y, z - m * period) + point(x, y, z + m * period);
  return v;
}

}  // namespace GreensFunction
