// The Debye-screened (Yukawa) kernel exp(-r / lambda) / (4 pi r) on the
// doubled mesh of the open-boundary convolution, for a fluid whose charges
// are screened over lambda (mm). Each node holds the point kernel half a
// spacing away from it along every axis, so r is never 0; lambda = 0 gives
// an all-zero kernel. Only open boundaries: a period is refused.
#ifndef VIRELOC_PLASMA_YUKAWA_HH
#define VIRELOC_PLASMA_YUKAWA_HH

#include "vireloc/spacecharge/GreensFunction.hh"

#ifndef SWIG
namespace GreensFunction {

struct Yukawa {
  double lambda = 0.0;  // mm
  // The kernel at node offset (x, y, z), shifted by half the spacings.
  double value(double x, double y, double z, double hx, double hy, double hz, double period) const;
};

template <>
void compute_mesh<Yukawa>(const Yukawa &kernel, GreenMesh &mesh, double hx, double hy, double hz, double period);

}  // namespace GreensFunction
#endif

#endif
