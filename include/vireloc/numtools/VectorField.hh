// A vector function of position tabulated as three component meshes on one
// regular 3-d geometry and interpolated by the tricubic B-spline: the vector,
// its Jacobian and its curl anywhere, and potentials built from the table.
//
// Node (i, j, k) sits at (x0 + i hx, y0 + j hy, k hz); there is no z origin.
// The node counts of Vx set the field's extent; a component whose mesh is
// smaller gives 0 outside its own mesh. Outside the extent every query gives
// zeros. Lengths are in the caller's unit.
//
// anti_curl returns A with curl A = V for a divergence-free V (radial gauge
// about the first node: A = 0 there and A . R = 0 at every node), anti_grad a
// potential phi with grad phi = V for a curl-free V (phi = 0 at the first
// node). Both integrate along straight rays from the first node and run on
// the thread pool. Queries are const and allocation-free.
#ifndef VIRELOC_NUMTOOLS_VECTORFIELD_HH
#define VIRELOC_NUMTOOLS_VECTORFIELD_HH

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/numtools/ScalarField.hh"
#include "vireloc/numtools/StaticMatrix.hh"
#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/VectorNd.hh"

class VectorField {
protected:
  TMesh3d_CINT<double> Vx, Vy, Vz;
  double x0 = 0.0, y0 = 0.0;
  double hx = 1.0, hy = 1.0, hz = 1.0;

public:
  // Three 4 x 4 x 4 meshes of zeros at the origin with unit spacings: a placeholder.
  VectorField() = default;
  // Copies the meshes; validates nothing.
  VectorField(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double x0, double y0, double hx, double hy, double hz);
  virtual ~VectorField() = default;
  virtual VectorField *clone() const;

  StaticVector<3> operator()(double x, double y, double z) const;
  // Element (r, c) = dV_r/dx_c.
  StaticMatrix<3, 3> jacobian(double x, double y, double z) const;
  StaticVector<3> curl(double x, double y, double z) const;

  VectorField anti_curl() const;
  ScalarField anti_grad() const;

  const Mesh3d &get_Vx() const { return Vx; }
  const Mesh3d &get_Vy() const { return Vy; }
  const Mesh3d &get_Vz() const { return Vz; }
  double get_x0() const { return x0; }
  double get_y0() const { return y0; }
  double get_hx() const { return hx; }
  double get_hy() const { return hy; }
  double get_hz() const { return hz; }
};

#ifndef SWIG
// A one-element vector kept for callers that need a default vector argument.
extern VectorNd DefaultVectorNd;
#endif

#endif
