// The free-space cell kernel on the octant of a doubled mesh, from a table
// of corner antiderivatives that the caller owns (the free-space tabulation
// keeps one for the process, the bounded kernels one per call).
#ifndef VIRELOC_SPACECHARGE_CELLTABLE_HH
#define VIRELOC_SPACECHARGE_CELLTABLE_HH

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/fftwAllocator.hh"

#ifndef SWIG
#include <cstddef>

// The doubled meshes of the Green's functions.
using GreenMesh = TMesh3d<double, fftwAllocator<double>>;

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
