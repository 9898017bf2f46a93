/*
 * Evaluates a screened Coulomb kernel, exp(-r / lambda) / (4 pi r), at cell centres and fills a
 * Green mesh with it for open boundaries.
 */
#include "vireloc/plasma/Yukawa.hh"

#include <cmath>
#include <stdexcept>

#include "vireloc/bunch/norm3.hh"

namespace GreensFunction {

double Yukawa::value(double x, double y, double z, double hx, double hy, double hz, double) const
{
  if (lambda == 0.0)
    return 0.0;
  // The half-cell shift keeps r above zero at node (0, 0, 0) for non-zero cell sizes.
  const double r = norm3(x + 0.5 * hx, y + 0.5 * hy, z + 0.5 * hz);
  return std::exp(-r / lambda) / (4.0 * M_PI * r);
}

template <>
void compute_mesh<Yukawa>(const Yukawa &kernel, GreenMesh &mesh, double hx, double hy, double hz, double period)
{
  if (period != 0.0)
    throw std::invalid_argument("the screened kernel has open boundaries only: a period is not supported");
  fill_even(mesh, [&](size_t i, size_t j, size_t k) { return kernel.value(double(i) * hx, double(j) * hy, double(k) * hz, hx, hy, hz, 0.0); });
}

}  // namespace GreensFunction
