// Green's functions of Poisson's equation on the doubled mesh of Hockney's
// method: a charge mesh of Nx x Ny x Nz nodes is convolved, by FFTs of size
// 2Nx x 2Ny x 2Nz, with a kernel that is even in each direction, so that the
// periodic convolution equals the open one on the charge octant.
//
// compute_mesh(kernel, mesh, hx, hy, hz, period) fills every node of the
// doubled mesh, or of its octant (GreenMesh::octant): node (i, j, k) holds
// the kernel at the offset (min(i, 2Nx - i) hx, ...), and as the kernel is
// even, its spectrum is real and even too, so that the octant's even
// transforms give all of it. period != 0 repeats the charge along z with
// that period. Lengths in the caller's unit, the kernel in 1 / length, with
// the permittivity taken as 1 (a unit charge has the potential 1 / (4 pi r)).
//
// A kernel type G provides value(x, y, z, hx, hy, hz, period), the kernel at
// one offset; IntegratedCoulomb has a faster path of its own. The
// free-space tabulation uses one process-wide table: calls are serialised.
#ifndef VIRELOC_SPACECHARGE_GREENSFUNCTION_HH
#define VIRELOC_SPACECHARGE_GREENSFUNCTION_HH

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/fftwAllocator.hh"
#include "vireloc/spacecharge/CellTable.hh"
#include "vireloc/spacecharge/IntegratedCoulomb.hh"
#include "vireloc/spacecharge/IntegratedCoulomb_HorizontalPlates.hh"
#include "vireloc/spacecharge/IntegratedCoulomb_LongCylinder.hh"

#ifndef SWIG
#include <cstddef>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace GreensFunction {

// Writes value(i, j, k) for 0 <= i <= Nx, 0 <= j <= Ny, 0 <= k <= Nz at the
// node and, on a whole mesh, at its mirror nodes (2N - index; 0 and N are
// their own mirror), in parallel over i: every node of the doubled mesh is
// written once.
template <typename Value>
void fill_even(GreenMesh &mesh, Value value)
{
  const size_t Nx = mesh.half(0), Ny = mesh.half(1), Nz = mesh.half(2);
  const size_t nz = mesh.size3(), ny = mesh.size2();
  const bool whole = !mesh.octant_only();
  double *d = mesh.data();
  parallel_for(VRL::number_of_threads, size_t(0), Nx + 1, [&](size_t, size_t i0, size_t i1) {
    for (size_t i = i0; i < i1; ++i) {
      const size_t is[2] = {i, 2 * Nx - i};
      const unsigned ci = (!whole || i == 0 || i == Nx) ? 1 : 2;
      for (size_t j = 0; j <= Ny; ++j) {
        const size_t js[2] = {j, 2 * Ny - j};
        const unsigned cj = (!whole || j == 0 || j == Ny) ? 1 : 2;
        for (size_t k = 0; k <= Nz; ++k) {
          const double v = value(i, j, k);
          const size_t ks[2] = {k, 2 * Nz - k};
          const unsigned ck = (!whole || k == 0 || k == Nz) ? 1 : 2;
          for (unsigned a = 0; a < ci; ++a)
            for (unsigned b = 0; b < cj; ++b)
              for (unsigned c = 0; c < ck; ++c)
                d[ks[c] + nz * (js[b] + ny * is[a])] = v;
        }
      }
    }
  });
}

template <typename G>
void compute_mesh(const G &kernel, GreenMesh &mesh, double hx, double hy, double hz, double period)
{
  fill_even(mesh, [&](size_t i, size_t j, size_t k) { return kernel.value(double(i) * hx, double(j) * hy, double(k) * hz, hx, hy, hz, period); });
}

// Periodic images as point kernels, the cell-integrated central cell, long
// cells as line charges, or else the corner table.
template <>
void compute_mesh<IntegratedCoulomb>(const IntegratedCoulomb &kernel, GreenMesh &mesh, double hx, double hy, double hz, double period);
// The free-space cell from a corner table of the call's own, plus the field
// of the wall charges from per-radius and per-distance tables.
template <>
void compute_mesh<IntegratedCoulomb_LongCylinder>(const IntegratedCoulomb_LongCylinder &kernel, GreenMesh &mesh, double hx, double hy, double hz,
                                                  double period);
// The free-space cell from a corner table of the call's own, plus the images.
template <>
void compute_mesh<IntegratedCoulomb_HorizontalPlates>(const IntegratedCoulomb_HorizontalPlates &kernel, GreenMesh &mesh, double hx, double hy, double hz,
                                                      double period);

}  // namespace GreensFunction
#endif

#endif
