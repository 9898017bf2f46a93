// A scalar function of position tabulated on a regular 3-d mesh and
// interpolated by the tricubic B-spline: value and gradient anywhere.
//
// Node (i, j, k) sits at (x0 + i hx, y0 + j hy, k hz): there is no z origin,
// the first z-plane is at z = 0. Lengths are in the caller's unit (the field
// stores none); the gradient is in value units per that unit. Outside the
// mesh (bounds inclusive) the value is 0 and the gradient the zero vector.
// Queries are const and allocation-free: any number of threads may query.
#ifndef VIRELOC_NUMTOOLS_SCALARFIELD_HH
#define VIRELOC_NUMTOOLS_SCALARFIELD_HH

#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/runtime/StaticVector.hh"

class ScalarField {
protected:
  TMesh3d_CINT<double> mesh;
  double x0 = 0.0, y0 = 0.0;
  double hx = 1.0, hy = 1.0, hz = 1.0;

public:
  // A 4 x 4 x 4 mesh of zeros at the origin with unit spacings: a placeholder.
  ScalarField() = default;
  // Copies the mesh; validates nothing.
  ScalarField(const Mesh3d &mesh, double x0, double y0, double hx, double hy, double hz);
  virtual ~ScalarField() = default;
  virtual ScalarField *clone() const;

  double operator()(double x, double y, double z) const;
  StaticVector<3> grad(double x, double y, double z) const;

  const Mesh3d &get_mesh() const { return mesh; }
  double get_x0() const { return x0; }
  double get_y0() const { return y0; }
  double get_hx() const { return hx; }
  double get_hy() const { return hy; }
  double get_hz() const { return hz; }
};

#endif
