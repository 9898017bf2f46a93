/*
 * Checks frames made of an origin and a rotation: their axes, how they combine, and how points map
 * to the parent and back. The product places the right frame in the axes of the left one, while
 * division re-expresses the left frame in the right one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vireloc/runtime/Frame.hh"

namespace {

void expect_vec(const StaticVector<3> &v, double x, double y, double z)
{
  // The tolerance is needed because cos(M_PI / 2) is not exactly zero in floating point.
  EXPECT_NEAR(v[0], x, 1e-14);
  EXPECT_NEAR(v[1], y, 1e-14);
  EXPECT_NEAR(v[2], z, 1e-14);
}

}  // namespace

TEST(Frame, AxesOfEulerFrames)
{
  const Frame I;
  expect_vec(I.get_nx(), 1, 0, 0);
  expect_vec(I.get_ny(), 0, 1, 0);
  expect_vec(I.get_nz(), 0, 0, 1);
  // The fourth argument turns about z, the sixth about x.
  const Frame A(0, 0, 0, M_PI / 2, 0, 0);
  expect_vec(A.get_nx(), 0, 1, 0);
  expect_vec(A.get_ny(), -1, 0, 0);
  expect_vec(Frame(0, 0, 0, 0, 0, M_PI / 2).get_ny(), 0, 0, 1);
  // b turns about y: x goes to -z.
  expect_vec(Frame(0, 0, 0, 0, M_PI / 2, 0).get_nx(), 0, 0, -1);
}

TEST(Frame, CompositionAndReexpression)
{
  Frame A(1, 0, 0, M_PI / 2, 0, 0);
  const Rotation before = A.rotation;
  A *= Frame(Vector3d(1, 0, 0));
  expect_vec(A.get_origin(), 1, 1, 0);
  // Compared exactly: a pure translation must not change the rotation at all.
  EXPECT_EQ(A.rotation.w, before.w);
  EXPECT_EQ(A.rotation.z, before.z);

  Frame C(Vector3d(2, 0, 0));
  // The origins differ by (1, 0, 0); turned by -90 degrees about z, that is (0, -1, 0).
  C /= Frame(1, 0, 0, M_PI / 2, 0, 0);
  expect_vec(C.get_origin(), 0, -1, 0);
  const Rotation q = Rotation::qz(-M_PI / 2);
  EXPECT_NEAR(C.rotation.w, q.w, 1e-15);
  EXPECT_NEAR(C.rotation.z, q.z, 1e-15);
}

TEST(Frame, MultiplyThenDivideIsNotAnInverse)
{
  // After A *= B, A /= B gives B^-1 (A B): A again only when rotations commute.
  const Frame A0(0, 0, 0, M_PI / 2, 0, 0), B(0, 0, 0, 0, 0, M_PI / 2);
  Frame A = A0;
  A *= B;
  A /= B;
  const Rotation expected = B.rotation.conjugate() * (A0.rotation * B.rotation);
  EXPECT_NEAR(A.rotation.w, expected.w, 1e-15);
  EXPECT_NEAR(A.rotation.x, expected.x, 1e-15);
  EXPECT_NEAR(A.rotation.y, expected.y, 1e-15);
  EXPECT_NEAR(A.rotation.z, expected.z, 1e-15);
  // The quarter turn about z has become one about y, so the sum is near 1.41.
  EXPECT_GT(std::abs(A.rotation.z - A0.rotation.z) + std::abs(A.rotation.y - A0.rotation.y), 0.1);
}

TEST(Frame, PointsRoundTripThroughTheParent)
{
  const Frame F(10, -5, 3, 0.3, -0.7, 1.1);
  const StaticVector<3> p(1.5, 2.5, -4.0);
  const StaticVector<3> back = F.from_parent(F.to_parent(p));
  expect_vec(back, p[0], p[1], p[2]);
}
