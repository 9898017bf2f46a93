/*
 * Tests a field that is stored as a scalar potential instead of as its three components. The
 * component meshes passed in are integrated to a potential, and the field is then evaluated as
 * minus its gradient and the Jacobian from its second derivatives. The class is also usable as the
 * scalar field it derives from, and several tests take that view to look at the potential
 * directly. Because only the potential is kept, components that are not a gradient do not come
 * back unchanged, but the result is still curl-free.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "field_test_support.hh"
#include "vireloc/numtools/VectorField_curlFree.hh"

using namespace field_test;

namespace {

const Geometry G{7, 6, 8, 0.5, -0.375, 0.25, 0.125, 0.5};

// Its gradient is (2x, z, y) and its second derivatives are constant, so expected values are
// simple at any point.
double f(double x, double y, double z) { return x * x + y * z; }

// The gradient of f, a curl-free field.
VectorField_curlFree gradient_field()
{
  return VectorField_curlFree(sample(G, [](double x, double, double) { return 2 * x; }), sample(G, [](double, double, double z) { return z; }),
                              sample(G, [](double, double y, double) { return y; }), G.x0, G.y0, G.hx, G.hy, G.hz);
}

// Node coordinates p mapped into the interior cells 1 <= u < n - 2, where the
// spline of a quadratic has the quadratic's slopes and curvatures.
StaticVector<3> interior(const StaticVector<3> &p)
{
  // For nx = 7 the coordinates 0 and 6 become 1 and 4. The subtraction is unsigned, so the mesh
  // needs at least four nodes per axis.
  return StaticVector<3>(1 + p[0] * (G.nx - 4) / (G.nx - 1), 1 + p[1] * (G.ny - 4) / (G.ny - 1), 1 + p[2] * (G.nz - 4) / (G.nz - 1));
}

}  // namespace

// The stored potential is -(f - f at the first node), and the field is
// -grad of it: the gradient of f again.
TEST(VectorField_curlFree, GradientFieldComesBackThroughItsPotential)
{
  const VectorField_curlFree F = gradient_field();
  // Through the base class, grad() is that of the stored potential and so has the opposite sign to
  // the field.
  const ScalarField &phi = F;
  const double f0 = f(G.x0, G.y0, 0);
  for (size_t i = 0; i < G.nx; ++i)
    for (size_t j = 0; j < G.ny; ++j)
      for (size_t k = 0; k < G.nz; ++k)
        EXPECT_NEAR(phi.get_mesh().elem(i, j, k), -(f(G.x(double(i)), G.y(double(j)), G.z(double(k))) - f0), 1e-13);
  // Row by row: d(2x)/dx = 2, and the yz term gives 1 at (1, 2) and (2, 1).
  const StaticMatrix<3, 3> hessian(2, 0, 0, 0, 0, 1, 0, 1, 0);
  for (const auto &p : probe_nodes(G, 21, 30)) {
    const StaticVector<3> q = interior(p);
    const double x = G.x(q[0]), y = G.y(q[1]), z = G.z(q[2]);
    const StaticVector<3> grad_f(2 * x, z, y);
    expect_near(F(x, y, z), grad_f, 1e-11, at(q));
    expect_near(phi.grad(x, y, z), -grad_f, 1e-11, at(q));
    expect_near(F.jacobian(x, y, z), hessian, 1e-10, at(q));
  }
}

// On any potential the Jacobian is symmetric and is the derivative of the
// field (checked by central differences of the field).
TEST(VectorField_curlFree, JacobianIsSymmetricAndDifferentiatesTheField)
{
  const Geometry g{9, 8, 10, -1.0, 0.5, 0.5, 0.25, 0.5};
  auto smooth = [](int c) {
    // The three components are not derivatives of one function, so the symmetry below has to come
    // from the potential and not from the input.
    return [c](double x, double y, double z) { return std::sin(0.7 * x + 0.3 * c) * std::cos(0.9 * y - 0.4 * z) + 0.2 * c * x * z; };
  };
  const VectorField_curlFree F(sample(g, smooth(0)), sample(g, smooth(1)), sample(g, smooth(2)), g.x0, g.y0, g.hx, g.hy, g.hz);
  for (const auto &p : probe_nodes(g, 22, 30)) {
    const StaticMatrix<3, 3> J = F.jacobian(g.x(p[0]), g.y(p[1]), g.z(p[2]));
    // Exact equality: both mixed entries must come out with the same bits, not merely agree to
    // rounding.
    for (size_t r = 0; r < 3; ++r)
      for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(J(r, c), J(c, r)) << at(p);
    expect_jacobian_matches_differences(F, g, p);
  }
}

TEST(VectorField_curlFree, CurvatureVanishesAlongAnAxisAtItsLastNode)
{
  const Geometry g{5, 6, 7, 0.0, 0.0, 1.0, 1.0, 1.0};
  // With zero origin and unit spacing, coordinates are node numbers, so 4, 5 and 6 are the last
  // nodes in x, y and z. The final check at an inner point shows that the zeros above are not
  // there for every random potential.
  const VectorField_curlFree F(random_mesh(5, 6, 7, 23), random_mesh(5, 6, 7, 24), random_mesh(5, 6, 7, 25), g.x0, g.y0, g.hx, g.hy, g.hz);
  EXPECT_EQ(F.jacobian(4.0, 2.5, 3.25)(0, 0), 0.0);
  EXPECT_EQ(F.jacobian(1.5, 5.0, 3.25)(1, 1), 0.0);
  EXPECT_EQ(F.jacobian(1.5, 2.5, 6.0)(2, 2), 0.0);
  EXPECT_NE(F.jacobian(1.5, 2.5, 3.25)(0, 0), 0.0);
}

TEST(VectorField_curlFree, OutsideThePotentialMeshEverythingIsZero)
{
  const VectorField_curlFree F = gradient_field();
  for (const auto &q : {StaticVector<3>(G.x(2), G.y(2), -1e-12), StaticVector<3>(G.x(6) + 1e-12, G.y(2), G.z(2)), StaticVector<3>(G.x(2), G.y0 - 1e-12, G.z(2))}) {
    expect_near(F(q[0], q[1], q[2]), StaticVector<3>(), 0.0);
    expect_near(F.jacobian(q[0], q[1], q[2]), StaticMatrix<3, 3>(), 0.0);
  }
  // A NaN coordinate is not treated as outside; it comes through as NaN instead of turning into a
  // plausible zero.
  EXPECT_TRUE(std::isnan(F(std::nan(""), G.y(2), G.z(2))[0]));
}

TEST(VectorField_curlFree, NewComponentsReplaceThePotentialAndItsExtent)
{
  VectorField_curlFree F = gradient_field();
  // Inside the 7 x 6 x 8 mesh, but past node 3, the last one on each axis after the replacement.
  const double x = G.x(5.5), y = G.y(4.5), z = G.z(6.5);
  EXPECT_NE(F(x, y, z)[0], 0.0);
  // Uniform (1, 0, 0) on 4 x 4 x 4 nodes: the point now lies outside.
  const Mesh3d one = sample(Geometry{4, 4, 4, G.x0, G.y0, G.hx, G.hy, G.hz}, [](double, double, double) { return 1.0; });
  // The empty meshes count as zero components, and the origin and spacings set earlier stay in
  // force.
  F.set_Vx_Vy_Vz(one, Mesh3d(), Mesh3d());
  expect_near(F(x, y, z), StaticVector<3>(), 0.0);
  expect_near(F(G.x(1.5), G.y(2.5), G.z(0.5)), StaticVector<3>(1, 0, 0), 1e-12);
  EXPECT_EQ(F.get_x0(), G.x0);
}

TEST(VectorField_curlFree, CloneKeepsTheMostDerivedType)
{
  const VectorField_curlFree F = gradient_field();
  const ScalarField &base = F;
  std::unique_ptr<ScalarField> c(base.clone());
  auto *cf = dynamic_cast<VectorField_curlFree *>(c.get());
  // Stops the test here on failure, because the pointer is dereferenced below.
  ASSERT_NE(cf, nullptr);
  const double x = G.x(2.5), y = G.y(2.5), z = G.z(3.5);
  EXPECT_EQ((*cf)(x, y, z), F(x, y, z));
}
