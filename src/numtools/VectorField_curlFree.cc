/*
 * Represents a field as minus the gradient of a single potential, held in the mesh inherited from
 * ScalarField. The component meshes serve only to compute that potential; values and Jacobian come
 * from its first and second derivatives.
 */
#include "vireloc/numtools/VectorField_curlFree.hh"

#include "vireloc/numtools/field_kernels.hh"
#include "vireloc/numtools/ray_quadrature.hh"

VectorField_curlFree::VectorField_curlFree(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double x0_, double y0_, double hx_, double hy_, double hz_)
  : ScalarField(Mesh3d(), x0_, y0_, hx_, hy_, hz_)
{
  // Must follow the base constructor, which sets the spacings used in the integration.
  set_Vx_Vy_Vz(Vx, Vy, Vz);
}

VectorField_curlFree *VectorField_curlFree::clone() const { return new VectorField_curlFree(*this); }

void VectorField_curlFree::set_Vx_Vy_Vz(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz)
{
  // The stored potential is the negative of the anti-gradient, so that the
  // field is -grad phi.
  ray_quadrature::scalar_potential(Vx, Vy, Vz, hx, hy, hz, -1.0, mesh);
}

StaticVector<3> VectorField_curlFree::operator()(double x, double y, double z) const
{
  // The inherited grad() lacks this minus sign and so returns the opposite of the field.
  return field_kernels::query<StaticVector<3>>(mesh, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return -field_kernels::gradient(mesh, u, v, w, hx, hy, hz); });
}

StaticMatrix<3, 3> VectorField_curlFree::jacobian(double x, double y, double z) const
{
  return field_kernels::query<StaticMatrix<3, 3>>(mesh, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return -field_kernels::hessian(mesh, u, v, w, hx, hy, hz); });
}
