/*
 * Checks how a transport table collects snapshots of beams and bunches and turns them into one
 * matrix per bunch, with a row per snapshot and a column per identifier of the format. The tests
 * use S as a label for each snapshot, so the rows show which snapshot they came from and in what
 * order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "vireloc/elements/TransportTable.hh"

namespace {

// The positions run from x0 to x0 + n - 1, so the mean x is x0 + (n - 1) / 2: for three particles,
// 1 from x0 = 0 and 11 from x0 = 10.
Bunch6d bunch_at(double S, int n, double x0)
{
  Bunch6d b{size_t(n)};
  for (int i = 0; i < n; ++i) {
    Particle &p = b.particles[size_t(i)];
    p.mass = 938.272;
    p.Q = 1;
    p.N = 1;
    p.x = x0 + i;
    p.Pc = 1000;
  }
  b.S = S;
  return b;
}

}  // namespace

TEST(TransportTable, OneMatrixPerBunchOneRowPerSnapshot)
{
  TransportTable tt;
  EXPECT_TRUE(tt.get_transport_table().empty());
  for (int r = 0; r < 3; ++r) {
    Beam beam;
    beam.push_back(bunch_at(r, 3, 0.0));
    beam.push_back(bunch_at(r, 3, 10.0));
    tt.append(beam);
  }
  const auto M = tt.get_transport_table();
  ASSERT_EQ(M.size(), 2u);
  for (const auto &m : M) {
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m.cols(), 5);
  }
  EXPECT_EQ(M[0](2, 0), 2.0);
  EXPECT_DOUBLE_EQ(M[0](1, 1), 1.0);
  EXPECT_DOUBLE_EQ(M[1](1, 1), 11.0);
  // A format without identifiers: rows but no columns.
  const auto E = tt.get_transport_table("nothing");
  ASSERT_EQ(E.size(), 2u);
  EXPECT_EQ(E[0].rows(), 3);
  EXPECT_EQ(E[0].cols(), 0);
}

TEST(TransportTable, LostBunchesAreSkippedOnlyAlone)
{
  Bunch6d lost = bunch_at(1, 2, 0);
  for (auto &p : lost.particles)
    p.S_lost = 0.5;
  TransportTable tt;
  tt.append(lost);
  EXPECT_EQ(tt.size_s(), 0u);
  // The same lost bunch inside a beam does count, as does the empty beam after it, so the rows
  // stay in step with the beams appended.
  tt.append(Beam(lost));
  EXPECT_EQ(tt.size_s(), 1u);
  tt.append(Beam());
  EXPECT_EQ(tt.size_s(), 2u);
  const auto M = tt.get_transport_table("%S");
  ASSERT_EQ(M.size(), 1u);
  EXPECT_EQ(M[0].rows(), 2);
  EXPECT_TRUE(std::isnan(M[0](1, 0)));  // the empty snapshot holds no record for bunch 0
}

TEST(TransportTable, AppendingATableMovesItsSnapshots)
{
  TransportTable a, b;
  a.append(bunch_at(1, 2, 0));
  b.append(bunch_at(2, 2, 0));
  b.append(bunch_at(3, 2, 0));
  BeamT t;
  t.push_back(Bunch6dT());
  // A time-based snapshot is counted apart from those in S, even when its bunch is empty.
  b.append(t);
  // The snapshots of b go behind those of a, giving S = 1, 2, 3, and b is left empty.
  a.append(std::move(b));
  EXPECT_EQ(b.size_s(), 0u);
  EXPECT_EQ(a.size_s(), 3u);
  EXPECT_EQ(a.size_t_based(), 1u);
  const auto M = a.get_transport_table("%S");
  EXPECT_EQ(M[0](0, 0), 1.0);
  EXPECT_EQ(M[0](2, 0), 3.0);
  a.clear();
  EXPECT_TRUE(a.get_transport_table().empty());
}
