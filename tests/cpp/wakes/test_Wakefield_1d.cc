// Tabulated wakes: the table lookup of both interpolations, the
// two-particle sums with the halved own-bin term, and trains in which
// every bunch feels itself and the centroids ahead of it.
#include <gtest/gtest.h>

#include <valarray>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/wakes/Wakefield_1d.hh"
#include "wake_test_support.hh"

using wake_test::Placed;
using wake_test::charge_pC;
using wake_test::expect_row;

namespace {

Mesh1d table(std::initializer_list<double> v)
{
  Mesh1d m(v.size());
  size_t i = 0;
  for (double x : v)
    m.elem(i++) = x;
  return m;
}

template <class MESH>
struct Wakefield_1dTables : testing::Test {};
using Instances = testing::Types<Mesh1d_LINT, Mesh1d_CINT>;
TYPED_TEST_SUITE(Wakefield_1dTables, Instances);

TYPED_TEST(Wakefield_1dTables, LookupMeetsBothEndsAndIsZeroOutside)
{
  const Mesh1d Wt = table({4.0, 3.0, 2.0, 1.5, 1.0}), Wl = table({-8.0, -6.0, -1.0, 0.5, 2.0});
  const double hz = 2e-4;
  Wakefield_1d<TypeParam> w(Wt, Wl, hz);
  EXPECT_EQ(w.w_transv(0.0), 4.0);
  EXPECT_EQ(w.w_long(0.0), -8.0);
  EXPECT_EQ(w.w_transv(-4 * hz), 1.0);
  EXPECT_EQ(w.w_long(-4 * hz), 2.0);
  EXPECT_EQ(w.w_transv(-4.0001 * hz), 0.0);
  EXPECT_EQ(w.w_long(1e-9), 0.0);
  const bool cubic = std::is_same_v<TypeParam, Mesh1d_CINT>;
  EXPECT_NEAR(w.w_long(-2 * hz), cubic ? (-6.0 + 4 * -1.0 + 0.5) / 6 : -1.0, 1e-14);
  EXPECT_EQ(Wakefield_1d<TypeParam>(Wt, hz).w_long(-hz), 0.0);  // one table: transverse only
  EXPECT_EQ(Wakefield_1d<TypeParam>(Wt, hz).w_transv(-hz), w.w_transv(-hz));
}

// Both particles feel half of their own bin through the first nodes.
TYPED_TEST(Wakefield_1dTables, TwoParticlesGetTheClosedFormSums)
{
  Wakefield_1d<TypeParam> w(table({4.0, 3.0, 2.0, 1.5, 1.0}), table({8.0, 6.0, 1.0, 0.5, 2.0}), 1e-3, 31);
  const Placed head{0.5, 0.7, -0.3, 3e7}, tail{3.2, -0.2, 0.5, 3e7};
  const double q = charge_pC(head), D = tail.c - head.c;
  MatrixNd F;
  w.compute_force(F, wake_test::bunch_of({head, tail}), 0.0, 0.0, ParticleSelector());
  // Each particle sees half of its own first nodes (its share of its own
  // bin), the head nothing more.
  expect_row(F, 0, -q * head.x * 2.0 / 1e6, -q * head.y * 2.0 / 1e6, -q * 4.0 / 1e6);
  const double wt = w.w_transv(-D / 1000), wl = w.w_long(-D / 1000);
  expect_row(F, 1, -q * (head.x * wt + tail.x * 2.0) / 1e6, -q * (head.y * wt + tail.y * 2.0) / 1e6,
             -q * (wl + 4.0) / 1e6);
  // One particle: half of its own first node.
  w.compute_force(F, wake_test::bunch_of({head}), 0.0, 0.0, ParticleSelector());
  expect_row(F, 0, 0.0, 0.0, -q * 4.0 / 1e6, 1e-15);
  // All at one t: zero rows.
  w.compute_force(F, wake_test::bunch_of({head, head}), 0.0, 0.0, ParticleSelector());
  EXPECT_EQ(F.cwiseAbs().maxCoeff(), 0.0);
}

// The leading bunch's rows are its own; the trailing bunch adds the leading
// centroid's wake, at each particle's own distance, to its own.
TYPED_TEST(Wakefield_1dTables, EveryBunchOfATrainFeelsItselfAndTheBunchesAhead)
{
  const double hz = 0.1;
  Wakefield_1d<TypeParam> w(table({4.0, 3.0, 2.0, 1.5, 1.0, 0.5}), table({8.0, 6.0, 1.0, 0.5, 2.0, 1.0}), hz, 15);
  const Bunch6d lead = wake_test::bunch_of({{0.0, 1.0, 0.2, 2e7}, {2.0, 0.4, -0.6, 3e7}});
  const Bunch6d trail = wake_test::bunch_of({{300.0, 0.5, 0.5, 1e7}, {301.5, -0.5, 0.1, 4e7}, {1.0, 0.0, 0.0, 1e7}});
  std::valarray<MatrixNd> forces;
  const Beam created = w.compute_force(forces, wake_test::train_of({lead, trail}), 0.0, 0.0, ParticleSelector());
  EXPECT_TRUE(created.empty());
  ASSERT_EQ(forces.size(), 2u);
  const MatrixNd own_lead = wake_test::own_rows(w, lead), own_trail = wake_test::own_rows(w, trail);
  EXPECT_TRUE(forces[0] == own_lead);

  const double N = 5e7, q = N / VRL::pC;
  const double xc = (1.0 + 0.4) / 2, yc = (0.2 - 0.6) / 2, tc = 1.0;
  for (size_t k = 0; k < 3; ++k) {
    const Particle &p = trail.particles[k];
    double fx = own_trail(k, 0), fy = own_trail(k, 1), fz = own_trail(k, 2);
    if (p.t > tc) {  // the third particle sits level with the centroid: nothing
      const double s = (tc - p.t) / 1000;
      fx -= q * xc * w.w_transv(s) / 1e6;
      fy -= q * yc * w.w_transv(s) / 1e6;
      fz -= q * w.w_long(s) / 1e6;
    }
    expect_row(forces[1], k, fx, fy, fz, 1e-13);
  }
  EXPECT_NE(forces[1](0, 2), own_trail(0, 2));
}

TEST(Wakefield_1d, BadSpacingsAndBinCountsAreRefused)
{
  Wakefield_1d<Mesh1d_LINT> w(table({1.0, 2.0}), 1e-3);
  for (double hz : {0.0, -1e-3, std::nan(""), HUGE_VAL})
    EXPECT_THROW(w.set_hz(hz), std::invalid_argument);
  EXPECT_THROW(w.set_nbins(0), std::invalid_argument);
  EXPECT_THROW(Wakefield_1d<Mesh1d_CINT>(table({1.0}), 0.0), std::invalid_argument);
  EXPECT_EQ(w.get_hz(), 1e-3);
  EXPECT_EQ(w.w_transv(-1e-3), 2.0);
}

}  // namespace
