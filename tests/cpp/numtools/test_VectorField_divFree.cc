/*
 * Tests a field that is stored as a vector potential A and evaluated as its curl, which keeps it
 * free of divergence whatever components were passed in. Construction and set_Vx_Vy_Vz both turn
 * component meshes into the meshes Ax, Ay and Az, and point queries then read only those. Uniform
 * fields give potentials that are linear in position and so can be checked closely; smooth,
 * non-uniform ones are checked through the trace of the Jacobian and finite differences. The
 * remaining tests cover points outside, replaced and aliased meshes, and cloning.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "field_test_support.hh"
#include "vireloc/numtools/VectorField_divFree.hh"

using namespace field_test;

namespace {

const Geometry G{6, 7, 5, -0.75, 0.25, 0.25, 0.5, 0.125};

Mesh3d constant(const Geometry &g, double c)
{
  return sample(g, [c](double, double, double) { return c; });
}

}  // namespace

TEST(VectorField_divFree, UniformFieldHasPotentialHalfVCrossRAndComesBack)
{
  const StaticVector<3> V(-1.5, 0.25, 2.0);
  const VectorField_divFree F(constant(G, V[0]), constant(G, V[1]), constant(G, V[2]), G.x0, G.y0, G.hx, G.hy, G.hz);
  for (size_t i = 0; i < G.nx; ++i)
    for (size_t j = 0; j < G.ny; ++j)
      for (size_t k = 0; k < G.nz; ++k) {
        // The offset from the first node is used, without x0 and y0. For V = (-1.5, 0.25, 2) and
        // node (1, 0, 0), half the cross product with (0.25, 0, 0) is (0, 0.25, -0.03125).
        const StaticVector<3> A(F.get_Ax().elem(i, j, k), F.get_Ay().elem(i, j, k), F.get_Az().elem(i, j, k));
        expect_near(A, 0.5 * cross(V, StaticVector<3>(double(i) * G.hx, double(j) * G.hy, double(k) * G.hz)), 1e-14);
      }
  for (const auto &p : probe_nodes(G, 31)) {
    expect_near(F(G.x(p[0]), G.y(p[1]), G.z(p[2])), V, 1e-12, at(p));
    expect_near(F.jacobian(G.x(p[0]), G.y(p[1]), G.z(p[2])), StaticMatrix<3, 3>(), 1e-10, at(p));
  }
}

// The Jacobian of curl A has zero trace and is the derivative of the field
// (checked by central differences of the field).
TEST(VectorField_divFree, JacobianHasZeroTraceAndDifferentiatesTheField)
{
  const Geometry g{9, 8, 10, -1.0, 0.5, 0.5, 0.25, 0.5};
  auto smooth = [](int c) {
    // These components have a divergence of their own, so the field does not reproduce them; the
    // zero trace must come from taking the curl.
    return [c](double x, double y, double z) { return std::cos(0.6 * x - 0.2 * c) * std::sin(0.8 * y + 0.5 * z) + 0.3 * c * y * z; };
  };
  const VectorField_divFree F(sample(g, smooth(0)), sample(g, smooth(1)), sample(g, smooth(2)), g.x0, g.y0, g.hx, g.hy, g.hz);
  for (const auto &p : probe_nodes(g, 32, 30)) {
    const StaticMatrix<3, 3> J = F.jacobian(g.x(p[0]), g.y(p[1]), g.z(p[2]));
    // The diagonal terms cancel only up to rounding, which grows with their size, so the tolerance
    // does too. The added 1 keeps it from shrinking to nothing when all three are near zero.
    const double scale = std::fabs(J(0, 0)) + std::fabs(J(1, 1)) + std::fabs(J(2, 2)) + 1.0;
    EXPECT_NEAR(J(0, 0) + J(1, 1) + J(2, 2), 0.0, 1e-13 * scale) << at(p);
    expect_jacobian_matches_differences(F, g, p);
  }
}

TEST(VectorField_divFree, OutsideThePotentialMeshEverythingIsZero)
{
  const VectorField_divFree F(constant(G, 1), constant(G, 2), constant(G, 3), G.x0, G.y0, G.hx, G.hy, G.hz);
  // Each point is 1e-12 beyond one face: below z = 0, past the last x node, and past the last y
  // node.
  for (const auto &q : {StaticVector<3>(G.x(2), G.y(2), -1e-12), StaticVector<3>(G.x(5) + 1e-12, G.y(2), G.z(2)), StaticVector<3>(G.x(2), G.y(6) + 1e-12, G.z(2))}) {
    expect_near(F(q[0], q[1], q[2]), StaticVector<3>(), 0.0);
    expect_near(F.jacobian(q[0], q[1], q[2]), StaticMatrix<3, 3>(), 0.0);
  }
}

TEST(VectorField_divFree, NewComponentsChangeTheExtent)
{
  VectorField_divFree F(constant(G, 1), constant(G, 2), constant(G, 3), G.x0, G.y0, G.hx, G.hy, G.hz);
  const Geometry big{8, 9, 9, G.x0, G.y0, G.hx, G.hy, G.hz};
  // Node coordinates (6.5, 7.5, 7.5) lie beyond the last nodes (5, 6, 4) of G but within (7, 8, 8)
  // of the larger mesh.
  const double x = G.x(6.5), y = G.y(7.5), z = G.z(7.5);
  expect_near(F(x, y, z), StaticVector<3>(), 0.0);
  // Only the meshes change; origin and spacings stay as constructed, which is why big repeats
  // those of G.
  F.set_Vx_Vy_Vz(constant(big, 4), constant(big, 5), constant(big, 6));
  EXPECT_EQ(F.get_Ax().size1(), 8u);
  EXPECT_EQ(F.get_Az().size3(), 9u);
  expect_near(F(x, y, z), StaticVector<3>(4, 5, 6), 1e-12);
}

// A potential rebuilt from meshes that alias the stored ones must read them
// before they are replaced.
TEST(VectorField_divFree, PotentialMayBeRebuiltFromItsOwnMeshes)
{
  VectorField_divFree F(constant(G, 1), constant(G, 2), constant(G, 3), G.x0, G.y0, G.hx, G.hy, G.hz);
  VectorField_divFree expected = F;
  // The reference is rebuilt from separate copies of the meshes, so replacing the stored ones
  // cannot disturb its input.
  expected.set_Vx_Vy_Vz(Mesh3d(F.get_Ax()), Mesh3d(F.get_Ay()), Mesh3d(F.get_Az()));
  // Here the arguments are the object's own meshes. Overwriting Ax before the other potentials are
  // computed would feed new values into them.
  F.set_Vx_Vy_Vz(F.get_Ax(), F.get_Ay(), F.get_Az());
  for (size_t i = 0; i < G.nx; ++i)
    for (size_t j = 0; j < G.ny; ++j)
      for (size_t k = 0; k < G.nz; ++k)
        EXPECT_EQ(F.get_Az().elem(i, j, k), expected.get_Az().elem(i, j, k));
}

TEST(VectorField_divFree, CloneIsAnIndependentCopy)
{
  VectorField_divFree F(constant(G, 1), constant(G, 2), constant(G, 3), G.x0, G.y0, G.hx, G.hy, G.hz);
  std::unique_ptr<VectorField_divFree> c(F.clone());
  // With the original now zero everywhere, the clone can return (1, 2, 3) only from meshes of its
  // own.
  F.set_Vx_Vy_Vz(constant(G, 0), constant(G, 0), constant(G, 0));
  expect_near((*c)(G.x(2.5), G.y(3.5), G.z(1.5)), StaticVector<3>(1, 2, 3), 1e-12);
}
