// Potentials of a tabulated vector field by integration along the straight
// rays from the first node (node (0, 0, 0)) to every node of the mesh.
//
// The field is sampled by trilinear interpolation of its components (a
// component whose mesh is smaller than the x component's gives 0 beyond it).
// A ray to node (i, j, k) is cut into n - 1 equal intervals,
// n = max(3, ceil(sqrt(i^2 + j^2 + k^2))), and integrated by the trapezoidal
// rule with compensated sums. Positions R = (i hx, j hy, k hz) are relative
// to the first node; the results have the node counts of the x component
// and are 0 at the first node.
#ifndef VIRELOC_NUMTOOLS_RAY_QUADRATURE_HH
#define VIRELOC_NUMTOOLS_RAY_QUADRATURE_HH

#ifndef SWIG
#include "vireloc/numtools/TMesh3d.hh"

namespace ray_quadrature {

// A(R) = integral over s in [0, 1] of V(sR) x sR: the vector potential in the
// radial gauge about the first node (A . R = 0 at every node). Its curl is V
// when V is free of divergence.
void vector_potential(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double hx, double hy, double hz, Mesh3d &Ax, Mesh3d &Ay, Mesh3d &Az);

// phi(R) = sign * integral over s in [0, 1] of V(sR) . R, with the start of
// the ray (s = 0) part of the trapezoid: grad phi = sign * V when V is free
// of curl.
void scalar_potential(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double hx, double hy, double hz, double sign, Mesh3d &phi);

}  // namespace ray_quadrature
#endif

#endif
