// A vector field free of curl by construction: it keeps a scalar potential
// phi on a 3-d mesh (the ScalarField base) and returns F = -grad phi.
//
// The potential is built from three component meshes by integrating along
// straight rays from the first node, so F reproduces a curl-free field and
// is a curl-free field derived from any other. phi is 0 at the first node.
// Through a ScalarField reference the object still answers phi and
// grad phi = -F. Geometry as in ScalarField: node (i, j, k) at
// (x0 + i hx, y0 + j hy, k hz), no z origin; zeros outside the mesh.
#ifndef VIRELOC_NUMTOOLS_VECTORFIELD_CURLFREE_HH
#define VIRELOC_NUMTOOLS_VECTORFIELD_CURLFREE_HH

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/ScalarField.hh"
#include "vireloc/numtools/StaticMatrix.hh"
#include "vireloc/runtime/StaticVector.hh"

class VectorField_curlFree : public ScalarField {
public:
  VectorField_curlFree(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double x0, double y0, double hx, double hy, double hz);
  VectorField_curlFree *clone() const override;

  // Replaces the potential by that of the given components (the node counts
  // of Vx), on the origin and spacings already held.
  void set_Vx_Vy_Vz(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz);

  StaticVector<3> operator()(double x, double y, double z) const;
  // -d2 phi / dx_r dx_c: symmetric.
  StaticMatrix<3, 3> jacobian(double x, double y, double z) const;
};

#endif
