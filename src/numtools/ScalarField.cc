/*
 * Evaluates a scalar mesh and its gradient at a point: field_kernels::query gets the position,
 * origin and spacings, and calls back with the mesh coordinates u, v, w.
 */
#include "vireloc/numtools/ScalarField.hh"

#include "vireloc/numtools/field_kernels.hh"

ScalarField::ScalarField(const Mesh3d &mesh_, double x0_, double y0_, double hx_, double hy_, double hz_)
  : mesh(mesh_), x0(x0_), y0(y0_), hx(hx_), hy(hy_), hz(hz_)
{
}

// The caller owns the copy and must delete it.
ScalarField *ScalarField::clone() const { return new ScalarField(*this); }

double ScalarField::operator()(double x, double y, double z) const
{
  return field_kernels::query<double>(mesh, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return mesh(u, v, w); });
}

StaticVector<3> ScalarField::grad(double x, double y, double z) const
{
  return field_kernels::query<StaticVector<3>>(mesh, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return field_kernels::gradient(mesh, u, v, w, hx, hy, hz); });
}
