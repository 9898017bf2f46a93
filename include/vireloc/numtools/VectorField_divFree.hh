// A vector field free of divergence by construction: it keeps a vector
// potential A on three 3-d meshes and returns F = curl A.
//
// The potential is built from three component meshes by integrating along
// straight rays from the first node (radial gauge: A = 0 there and A . R = 0
// at every node), so F reproduces a divergence-free field and is a
// divergence-free field derived from any other. Geometry as in VectorField:
// node (i, j, k) at (x0 + i hx, y0 + j hy, k hz), no z origin; the node
// counts of Ax set the extent; zeros outside. Queries are const and
// allocation-free: any number of threads may query one field.
#ifndef VIRELOC_NUMTOOLS_VECTORFIELD_DIVFREE_HH
#define VIRELOC_NUMTOOLS_VECTORFIELD_DIVFREE_HH

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/numtools/StaticMatrix.hh"
#include "vireloc/runtime/StaticVector.hh"

class VectorField_divFree {
protected:
  TMesh3d_CINT<double> Ax, Ay, Az;
  double x0 = 0.0, y0 = 0.0;
  double hx = 1.0, hy = 1.0, hz = 1.0;

public:
  VectorField_divFree(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double x0, double y0, double hx, double hy, double hz);
  virtual ~VectorField_divFree() = default;
  virtual VectorField_divFree *clone() const;

  // Replaces the potential by that of the given components (the node counts
  // of Vx), on the origin and spacings already held.
  void set_Vx_Vy_Vz(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz);

  StaticVector<3> operator()(double x, double y, double z) const;
  // Element (r, c) = dF_r/dx_c; its trace cancels.
  StaticMatrix<3, 3> jacobian(double x, double y, double z) const;

  const Mesh3d &get_Ax() const { return Ax; }
  const Mesh3d &get_Ay() const { return Ay; }
  const Mesh3d &get_Az() const { return Az; }
  double get_x0() const { return x0; }
  double get_y0() const { return y0; }
  double get_hx() const { return hx; }
  double get_hy() const { return hy; }
  double get_hz() const { return hz; }
};

#endif
