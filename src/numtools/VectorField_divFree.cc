/*
 * Represents a field as the curl of a vector potential, integrated once from the component meshes.
 * Values and Jacobian are then derived from Ax, Ay and Az, and the input components are not
 * stored.
 */
#include "vireloc/numtools/VectorField_divFree.hh"

#include "vireloc/numtools/field_kernels.hh"
#include "vireloc/numtools/ray_quadrature.hh"

VectorField_divFree::VectorField_divFree(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz, double x0_, double y0_, double hx_, double hy_, double hz_)
  : x0(x0_), y0(y0_), hx(hx_), hy(hy_), hz(hz_)
{
  // Needs hx, hy and hz, which the initializer list has already set.
  set_Vx_Vy_Vz(Vx, Vy, Vz);
}

VectorField_divFree *VectorField_divFree::clone() const { return new VectorField_divFree(*this); }

void VectorField_divFree::set_Vx_Vy_Vz(const Mesh3d &Vx, const Mesh3d &Vy, const Mesh3d &Vz)
{
  ray_quadrature::vector_potential(Vx, Vy, Vz, hx, hy, hz, Ax, Ay, Az);
}

StaticVector<3> VectorField_divFree::operator()(double x, double y, double z) const
{
  // Ax stands for all three potential meshes in query, as they are sampled at the same u, v, w.
  return field_kernels::query<StaticVector<3>>(Ax, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return field_kernels::curl(Ax, Ay, Az, u, v, w, hx, hy, hz); });
}

StaticMatrix<3, 3> VectorField_divFree::jacobian(double x, double y, double z) const
{
  return field_kernels::query<StaticMatrix<3, 3>>(Ax, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return field_kernels::curl_jacobian(Ax, Ay, Az, u, v, w, hx, hy, hz); });
}
