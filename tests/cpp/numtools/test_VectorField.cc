/*
 * Tests a vector field sampled on a regular 3D mesh: its value, curl and Jacobian at a point, and
 * the two integral operations built from its nodes, anti_curl for a vector potential and anti_grad
 * for a scalar one. Analytic functions are sampled into component meshes, and the results are
 * compared with calculus or with sums worked by hand. The mesh starts at x0 and y0 in the first
 * two axes but at zero in z. Both potentials are measured from the first node, where they vanish.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "field_test_support.hh"
#include "vireloc/numtools/VectorField.hh"
#include "vireloc/runtime/VRL.hh"

using namespace field_test;

namespace {

// Dyadic spacings and origins, so node positions map back to exact node
// coordinates and the last nodes are reached exactly.
const Geometry G{6, 7, 5, 0.375, -0.875, 0.25, 0.125, 0.5};

// dV_r/dx_c of the linear field below.
const double L[3][3] = {{1.0, -2.0, 0.5}, {0.25, 3.0, -1.5}, {-0.75, 2.0, 1.25}};

// Row r of L is the gradient of component r, and the offsets 0, 0.1 and 0.2 make the components
// differ even at the origin, so that swapped components show up.
VectorField linear_field(const Geometry &g)
{
  auto comp = [&](int r) {
    return sample(g, [&, r](double x, double y, double z) { return 0.1 * r + L[r][0] * x + L[r][1] * y + L[r][2] * z; });
  };
  return VectorField(comp(0), comp(1), comp(2), g.x0, g.y0, g.hx, g.hy, g.hz);
}

StaticVector<3> node_vector(const VectorField &f, size_t i, size_t j, size_t k)
{
  return StaticVector<3>(f.get_Vx().elem(i, j, k), f.get_Vy().elem(i, j, k), f.get_Vz().elem(i, j, k));
}

// Offset from the first node, not the absolute position: x0 and y0 are left out on purpose,
// because the vector potential is built about that node.
StaticVector<3> node_position(const Geometry &g, size_t i, size_t j, size_t k)
{
  return StaticVector<3>(double(i) * g.hx, double(j) * g.hy, double(k) * g.hz);
}

}  // namespace

TEST(VectorField, JacobianAndCurlOfALinearFieldAreExactEverywhereInside)
{
  const VectorField f = linear_field(G);
  const StaticMatrix<3, 3> J(L[0][0], L[0][1], L[0][2], L[1][0], L[1][1], L[1][2], L[2][0], L[2][1], L[2][2]);
  // Built from the antisymmetric part of L: (2 + 1.5, 0.5 + 0.75, 0.25 + 2) = (3.5, 1.25, 2.25).
  const StaticVector<3> curl(L[2][1] - L[1][2], L[0][2] - L[2][0], L[1][0] - L[0][1]);
  for (const auto &p : probe_nodes(G, 3)) {
    const double x = G.x(p[0]), y = G.y(p[1]), z = G.z(p[2]);
    expect_near(f.jacobian(x, y, z), J, 1e-11, at(p));
    expect_near(f.curl(x, y, z), curl, 1e-11, at(p));
    expect_near(f(x, y, z), StaticVector<3>(L[0][0] * x + L[0][1] * y + L[0][2] * z, 0.1 + L[1][0] * x + L[1][1] * y + L[1][2] * z, 0.2 + L[2][0] * x + L[2][1] * y + L[2][2] * z), 1e-12, at(p));
  }
}

TEST(VectorField, QueriesOutsideGiveZerosAndZBelowZeroIsOutside)
{
  const VectorField f = linear_field(G);
  // Each point misses the mesh by 1e-12 on one side: below z = 0, before x0, and past the last y
  // node. The tolerance of 0 then demands exact zeros, not small extrapolated values.
  for (const auto &q : {StaticVector<3>(G.x(2), G.y(3), -1e-12), StaticVector<3>(G.x0 - 1e-12, G.y(3), G.z(2)), StaticVector<3>(G.x(2), G.y(6) + 1e-12, G.z(2))}) {
    expect_near(f(q[0], q[1], q[2]), StaticVector<3>(), 0.0);
    expect_near(f.curl(q[0], q[1], q[2]), StaticVector<3>(), 0.0);
    expect_near(f.jacobian(q[0], q[1], q[2]), StaticMatrix<3, 3>(), 0.0);
  }
  // The last node of every axis is inside.
  EXPECT_NE(f(G.x(5), G.y(6), G.z(4))[0], 0.0);
}

// A = 1/2 V x R for a uniform V, and the curl of that linear A is V again.
// Thin meshes (axes of one or two nodes) take the same rule.
TEST(VectorField, UniformFieldGivesHalfVCrossRAndItsCurlGivesVBack)
{
  const StaticVector<3> V(0.7, -1.3, 2.1);
  // Beside the full mesh, axes of one or two nodes are covered, including the case where only z
  // has any extent.
  for (const Geometry &g : {G, Geometry{5, 2, 1, G.x0, G.y0, G.hx, G.hy, G.hz}, Geometry{1, 1, 9, G.x0, G.y0, G.hx, G.hy, G.hz}, Geometry{2, 2, 2, G.x0, G.y0, G.hx, G.hy, G.hz}}) {
    const VectorField f(sample(g, [&](double, double, double) { return V[0]; }), sample(g, [&](double, double, double) { return V[1]; }),
                        sample(g, [&](double, double, double) { return V[2]; }), g.x0, g.y0, g.hx, g.hy, g.hz);
    const VectorField A = f.anti_curl();
    ASSERT_EQ(A.get_Vx().size1(), g.nx);
    ASSERT_EQ(A.get_Vz().size3(), g.nz);
    for (size_t i = 0; i < g.nx; ++i)
      for (size_t j = 0; j < g.ny; ++j)
        for (size_t k = 0; k < g.nz; ++k)
          expect_near(node_vector(A, i, j, k), 0.5 * cross(V, node_position(g, i, j, k)), 1e-14, std::to_string(g.nx) + "x" + std::to_string(g.ny) + "x" + std::to_string(g.nz));
  }
  const VectorField A = VectorField(sample(G, [&](double, double, double) { return V[0]; }), sample(G, [&](double, double, double) { return V[1]; }),
                                    sample(G, [&](double, double, double) { return V[2]; }), G.x0, G.y0, G.hx, G.hy, G.hz)
                          .anti_curl();
  for (const auto &p : probe_nodes(G, 4))
    expect_near(A.curl(G.x(p[0]), G.y(p[1]), G.z(p[2])), V, 1e-12, at(p));
}

TEST(VectorField, VectorPotentialIsInTheRadialGaugeAboutTheFirstNode)
{
  // The components are random, so A being perpendicular to the offset from the first node must
  // come from the construction and not from a property of the field.
  const VectorField f(random_mesh(G.nx, G.ny, G.nz, 5), random_mesh(G.nx, G.ny, G.nz, 6), random_mesh(G.nx, G.ny, G.nz, 7), G.x0, G.y0, G.hx, G.hy, G.hz);
  const VectorField A = f.anti_curl();
  expect_near(node_vector(A, 0, 0, 0), StaticVector<3>(), 0.0);
  for (size_t i = 0; i < G.nx; ++i)
    for (size_t j = 0; j < G.ny; ++j)
      for (size_t k = 0; k < G.nz; ++k)
        EXPECT_NEAR(dot(node_vector(A, i, j, k), node_position(G, i, j, k)), 0.0, 1e-14);
}

// Vy = x^2 on unit spacings: the trapezoid sums worked by hand. Nodes at
// distance up to 3 use two intervals (one inner sample at s = 1/2), node
// (4, 0, 0) three; the inner samples are trilinear between nodes.
TEST(VectorField, RaysAreCutIntoCeilDistanceIntervalsAtLeastTwo)
{
  const Geometry g{6, 3, 3, 0.0, 0.0, 1.0, 1.0, 1.0};
  const VectorField f(Mesh3d(6, 3, 3), sample(g, [](double x, double, double) { return x * x; }), Mesh3d(6, 3, 3), 0, 0, 1, 1, 1);
  const VectorField A = f.anti_curl();
  // With r the node's offset, Ax sums s Vy z and Az sums -s Vy x along the ray s r. For (4, 0, 0)
  // the samples at x = 4/3 and 8/3 read 2 and 22/3 between the nodes, and the end point reads 16
  // with half weight: Az = -[4/3 * 2 + 8/3 * 22/3 + 16 * 4 / 2] / 3 = -976/54.
  const struct {
    size_t i, j, k;
    double Ax, Az;
  } nodes[] = {
    {1, 1, 1, 0.375, -0.375},  // [2 (0.5 * 0.5) + 1] / 4
    {3, 0, 0, 0.0, -8.625},    // -[2 (2.5 * 1.5) + 9 * 3] / 4
    {4, 0, 0, 0.0, -976.0 / 54.0},
    {2, 2, 0, 0.0, -2.5},      // distance 2.83: -[2 (1 * 1) + 4 * 2] / 4
  };
  for (const auto &n : nodes) {
    EXPECT_NEAR(A.get_Vx().elem(n.i, n.j, n.k), n.Ax, 1e-14) << n.i << n.j << n.k;
    EXPECT_NEAR(A.get_Vz().elem(n.i, n.j, n.k), n.Az, 1e-14) << n.i << n.j << n.k;
  }
}

TEST(VectorField, SmallerComponentMeshesContributeZeroBeyondThemselves)
{
  Mesh3d Vy(3, 3, 3);
  for (size_t i = 0; i < 3; ++i)
    for (size_t j = 0; j < 3; ++j)
      for (size_t k = 0; k < 3; ++k)
        Vy.elem(i, j, k) = 1.0;
  const VectorField f(Mesh3d(5, 5, 5), Vy, Mesh3d(5, 5, 5), 0, 0, 1, 1, 1);
  const VectorField A = f.anti_curl();
  // The potential keeps the five nodes of the larger meshes, although Vy has only three per axis.
  EXPECT_EQ(A.get_Vy().size1(), 5u);
  EXPECT_EQ(A.get_Vz().size3(), 5u);
  // Node (4, 0, 0): samples at u = 4/3 (inside Vy) and 8/3 (beyond it), and
  // the node itself beyond it: Az = -[2 (1 * 4/3)] / 6.
  EXPECT_NEAR(A.get_Vz().elem(4, 0, 0), -4.0 / 9.0, 1e-15);
  // The y component is read only where its own mesh reaches.
  EXPECT_EQ(f(3.5, 1.0, 1.0)[1], 0.0);
  EXPECT_NEAR(f(1.5, 1.0, 1.0)[1], 1.0, 1e-14);
}

// phi of grad(x^2 + y z) at the nodes is the function less its value at the
// first node; in interior cells the spline of that quadratic has its slope.
TEST(VectorField, AntiGradRecoversThePotentialUpToAConstant)
{
  const Geometry g{7, 6, 8, 0.5, -0.375, 0.25, 0.125, 0.5};
  auto f = [](double x, double y, double z) { return x * x + y * z; };
  const VectorField V(sample(g, [](double x, double, double) { return 2 * x; }), sample(g, [](double, double, double z) { return z; }),
                      sample(g, [](double, double y, double) { return y; }), g.x0, g.y0, g.hx, g.hy, g.hz);
  const ScalarField phi = V.anti_grad();
  // The integration constant is fixed by the first node, so its value is taken off before
  // comparing.
  const double f0 = f(g.x0, g.y0, 0.0);
  for (size_t i = 0; i < g.nx; ++i)
    for (size_t j = 0; j < g.ny; ++j)
      for (size_t k = 0; k < g.nz; ++k)
        EXPECT_NEAR(phi.get_mesh().elem(i, j, k), f(g.x(double(i)), g.y(double(j)), g.z(double(k))) - f0, 1e-13) << i << j << k;
  for (const auto &p : probe_nodes(g, 8, 30)) {
    // Squeezes node coordinates 0 to n-1 into 1 to n-3, away from the end cells; for nx = 7, 6
    // becomes 4. Needs more than three nodes per axis, as n - 4 is unsigned.
    const StaticVector<3> q(1 + p[0] * (g.nx - 4) / (g.nx - 1), 1 + p[1] * (g.ny - 4) / (g.ny - 1), 1 + p[2] * (g.nz - 4) / (g.nz - 1));
    const double x = g.x(q[0]), y = g.y(q[1]), z = g.z(q[2]);
    expect_near(phi.grad(x, y, z), StaticVector<3>(2 * x, z, y), 1e-11, at(q));
  }
}

TEST(VectorField, PotentialsDoNotDependOnTheThreadCount)
{
  const VectorField f(random_mesh(9, 5, 6, 11), random_mesh(9, 5, 6, 12), random_mesh(9, 5, 6, 13), 0.1, 0.2, 0.3, 0.4, 0.5);
  // The thread count is global, so it is saved here and put back before the checks, leaving other
  // tests unaffected.
  const size_t saved = VRL::number_of_threads;
  VRL::number_of_threads = 1;
  const VectorField A1 = f.anti_curl();
  const ScalarField p1 = f.anti_grad();
  VRL::number_of_threads = 4;
  const VectorField A4 = f.anti_curl();
  const ScalarField p4 = f.anti_grad();
  VRL::number_of_threads = saved;
  for (size_t i = 0; i < 9; ++i)
    for (size_t j = 0; j < 5; ++j)
      for (size_t k = 0; k < 6; ++k) {
        // Compared exactly: how the nodes are shared among threads must not alter the arithmetic
        // done for any one of them.
        EXPECT_EQ(node_vector(A1, i, j, k), node_vector(A4, i, j, k));
        EXPECT_EQ(p1.get_mesh().elem(i, j, k), p4.get_mesh().elem(i, j, k));
      }
}

TEST(VectorField, EmptyMeshGivesEmptyPotentials)
{
  // Only the x axis is empty, so there is no first node to integrate from even though the other
  // sizes are not zero.
  const VectorField f(Mesh3d(0, 3, 3), Mesh3d(0, 3, 3), Mesh3d(0, 3, 3), 0, 0, 1, 1, 1);
  EXPECT_EQ(f.anti_curl().get_Vx().size1(), 0u);
  EXPECT_EQ(f.anti_grad().get_mesh().size1(), 0u);
  expect_near(f(0, 0, 0), StaticVector<3>(), 0.0);
}

TEST(VectorField, CloneIsAnIndependentCopy)
{
  VectorField f = linear_field(G);
  std::unique_ptr<VectorField> c(f.clone());
  // Replacing the original shows that the clone does not depend on its meshes. The unique_ptr
  // takes ownership of the raw pointer from clone().
  f = VectorField();
  const double x = G.x(2.2), y = G.y(3.1), z = G.z(1.4);
  EXPECT_NEAR((*c)(x, y, z)[0], L[0][0] * x + L[0][1] * y + L[0][2] * z, 1e-12);
}
