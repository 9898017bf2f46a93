/*
 * Tabulates the Coulomb antiderivative at cell corners, already divided by 4 pi and the cell
 * volume, so that neighbouring nodes can share corner values.
 */
#include "vireloc/spacecharge/CellTable.hh"

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/spacecharge/IntegratedCoulomb.hh"

namespace GreensFunction {

namespace {
constexpr double four_pi = 12.566370614359172;
}

CellTable::CellTable(Mesh3d &table, const GreenMesh &mesh, double hx, double hy, double hz) : T(table)
{
  const size_t Nx = mesh.half(0), Ny = mesh.half(1), Nz = mesh.half(2);
  // Index a is the corner at (a - 0.5) hx, so Nx + 2 entries enclose nodes 0 to Nx: for Nx = 4,
  // from -0.5 hx to 4.5 hx.
  T.resize(Nx + 2, Ny + 2, Nz + 2);
  ty = Ny + 2;
  tz = Nz + 2;
  const double scale = 1.0 / (four_pi * hx * hy * hz);
  // Taken after the resize, which may move the storage; the threads then write separate ranges of
  // a.
  double *t = T.data();
  parallel_for(VRL::number_of_threads, size_t(0), Nx + 2, [&](size_t, size_t a0, size_t a1) {
    for (size_t a = a0; a < a1; ++a)
      for (size_t b = 0; b < ty; ++b)
        for (size_t c = 0; c < tz; ++c)
          t[c + tz * (b + ty * a)] =
              IntegratedCoulomb::antiderivative((double(a) - 0.5) * hx, (double(b) - 0.5) * hy, (double(c) - 0.5) * hz) * scale;
  });
}

}  // namespace GreensFunction
