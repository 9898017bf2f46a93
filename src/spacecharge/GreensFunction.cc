#include "vireloc/spacecharge/GreensFunction.hh"

#include <cmath>
#include <mutex>

namespace GreensFunction {

namespace {

constexpr double four_pi = 12.566370614359172;

// The corner antiderivatives of the last three-dimensional tabulation. One
// table for the process keeps its storage between calls; the mutex makes
// concurrent tabulations (engines, frozen fields, plasma) wait in turn.
struct CornerTable {
  std::mutex mutex;
  Mesh3d table;
};

CornerTable &corner_table()
{
  static CornerTable t;
  return t;
}

}  // namespace

template <>
void compute_mesh<IntegratedCoulomb>(const IntegratedCoulomb &kernel, GreenMesh &mesh, double hx, double hy, double hz, double period)
{
  if (period != 0.0) {
    fill_even(mesh, [&](size_t i, size_t j, size_t k) { return kernel.value(double(i) * hx, double(j) * hy, double(k) * hz, hx, hy, hz, period); });
    return;
  }
  if (std::fabs(hz) >= 1000.0 * std::hypot(hx, hy)) {
    // Cells so long that every z-layer is a line charge: layers do not couple.
    const double scale = 1.0 / (four_pi * hx * hy * hz);
    fill_even(mesh, [&](size_t i, size_t j, size_t k) {
      if (k != 0)
        return 0.0;
      const double xp = (double(i) + 0.5) * hx, xm = (double(i) - 0.5) * hx;
      const double yp = (double(j) + 0.5) * hy, ym = (double(j) - 0.5) * hy;
      return (IntegratedCoulomb::antiderivative_2d(xp, yp) + IntegratedCoulomb::antiderivative_2d(xm, ym) -
              IntegratedCoulomb::antiderivative_2d(xp, ym) - IntegratedCoulomb::antiderivative_2d(xm, yp)) *
             scale;
    });
    return;
  }
  // One antiderivative per cell corner instead of eight per node.
  CornerTable &ct = corner_table();
  std::lock_guard<std::mutex> lock(ct.mutex);
  CellTable cells(ct.table, mesh, hx, hy, hz);
  fill_even(mesh, [&](size_t i, size_t j, size_t k) { return cells(i, j, k); });
}

}  // namespace GreensFunction
