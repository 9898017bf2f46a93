/*
 * Evaluates a vector field held as three component meshes, along with its Jacobian and curl, each
 * through a lambda that field_kernels::query calls with mesh coordinates. The potentials are
 * integrated from the same meshes and returned as new fields with the same origin and spacings.
 */
#include "vireloc/numtools/VectorField.hh"

#include "vireloc/numtools/field_kernels.hh"
#include "vireloc/numtools/ray_quadrature.hh"

VectorNd DefaultVectorNd(1, 0.0);

VectorField::VectorField(const Mesh3d &Vx_, const Mesh3d &Vy_, const Mesh3d &Vz_, double x0_, double y0_, double hx_, double hy_, double hz_)
  : Vx(Vx_), Vy(Vy_), Vz(Vz_), x0(x0_), y0(y0_), hx(hx_), hy(hy_), hz(hz_)
{
}

VectorField *VectorField::clone() const { return new VectorField(*this); }

StaticVector<3> VectorField::operator()(double x, double y, double z) const
{
  // Only Vx is handed to query, yet u, v, w index all three meshes, so their dimensions must
  // agree.
  return field_kernels::query<StaticVector<3>>(Vx, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return StaticVector<3>(Vx(u, v, w), Vy(u, v, w), Vz(u, v, w)); });
}

StaticMatrix<3, 3> VectorField::jacobian(double x, double y, double z) const
{
  return field_kernels::query<StaticMatrix<3, 3>>(Vx, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return field_kernels::jacobian(Vx, Vy, Vz, u, v, w, hx, hy, hz); });
}

StaticVector<3> VectorField::curl(double x, double y, double z) const
{
  return field_kernels::query<StaticVector<3>>(Vx, x, y, z, x0, y0, hx, hy, hz, [&](double u, double v, double w) { return field_kernels::curl(Vx, Vy, Vz, u, v, w, hx, hy, hz); });
}

// A curl has no divergence, so the result can reproduce only a divergence-free field.
VectorField VectorField::anti_curl() const
{
  Mesh3d Ax, Ay, Az;
  ray_quadrature::vector_potential(Vx, Vy, Vz, hx, hy, hz, Ax, Ay, Az);
  return VectorField(Ax, Ay, Az, x0, y0, hx, hy, hz);
}

ScalarField VectorField::anti_grad() const
{
  Mesh3d phi;
  // The factor 1.0 gives the potential whose gradient is the field; VectorField_curlFree passes
  // -1.0 for the opposite sign.
  ray_quadrature::scalar_potential(Vx, Vy, Vz, hx, hy, hz, 1.0, phi);
  return ScalarField(phi, x0, y0, hx, hy, hz);
}
