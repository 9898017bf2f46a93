// The free-space cell kernel on the octant of a doubled mesh, from a table
// of corner antiderivatives that the caller owns (the free-space tabulation
// keeps one for the process, the bounded kernels one per call).
#ifndef VIRELOC_SPACECHARGE_CELLTABLE_HH
#define VIRELOC_SPACECHARGE_CELLTABLE_HH

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/fftwAllocator.hh"

#ifndef SWIG
#include <cstddef>

// The doubled mesh of a Green's function, 2N nodes per axis: whole, or
// only its octant of nodes 0..N per axis, the others being its mirrors (a
// kernel even on the doubled mesh needs no more). An octant's rows along
// the third axis are padded to whole multiples of 64 bytes, the padding
// staying zero.
class GreenMesh : public TMesh3d<double, fftwAllocator<double>> {
public:
  // The whole doubled mesh (N = half of each count).
  GreenMesh(size_t n1 = 4, size_t n2 = 4, size_t n3 = 4) : TMesh3d(n1, n2, n3) {}
  // Only the octant of the doubled mesh of 2 Nx x 2 Ny x 2 Nz nodes.
  static GreenMesh octant(size_t Nx, size_t Ny, size_t Nz)
  {
    GreenMesh m(Nx + 1, Ny + 1, (Nz + 8) / 8 * 8);
    m.halves[0] = Nx;
    m.halves[1] = Ny;
    m.halves[2] = Nz;
    m.only_octant = true;
    return m;
  }
  bool octant_only() const { return only_octant; }
  // N along axis a (0, 1, 2) of the doubled mesh.
  size_t half(int a) const { return only_octant ? halves[a] : (a == 0 ? size1() : a == 1 ? size2() : size3()) / 2; }

private:
  size_t halves[3] = {0, 0, 0};
  bool only_octant = false;
};

namespace GreensFunction {

// The cell kernel K of IntegratedCoulomb at the nodes (i, j, k) of the
// octant, from one antiderivative per cell corner held in table (resized
// and filled by the constructor): the same values as eight antiderivatives
// per node, up to rounding, at an eighth of the cost.
class CellTable {
public:
  CellTable(Mesh3d &table, const GreenMesh &mesh, double hx, double hy, double hz);
  double operator()(size_t i, size_t j, size_t k) const
  {
    return at(i + 1, j + 1, k + 1) - at(i, j + 1, k + 1) - at(i + 1, j, k + 1) - at(i + 1, j + 1, k) + at(i, j, k + 1) + at(i, j + 1, k) +
           at(i + 1, j, k) - at(i, j, k);
  }

private:
  double at(size_t a, size_t b, size_t c) const { return T.data()[c + tz * (b + ty * a)]; }
  Mesh3d &T;
  size_t ty, tz;
};

}  // namespace GreensFunction
#endif

#endif
