/*
 * Checks KickSchedule without a beam: element lengths and a kick count go in, and the boundaries
 * where kicks fire come out, each with the length in metres it stands for. Boundary 0 is the
 * entrance and boundary i the exit of the i-th element, so five elements have boundaries 0 to 5.
 * Backwards the same boundaries serve with negative weights. The static table_samples is tested
 * separately and marks the boundaries where a table row is taken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>

#include "vireloc/lattice/KickSchedule.hh"

namespace {

struct ScheduleCase {
  const char *what;
  std::vector<double> lengths;
  int n;
  std::vector<size_t> points;
  std::vector<double> weights;
};

// In the 7 m line with 3 kicks, equal thirds end at 2.33, 4.67 and 7 m; the last element ends
// within them lie at 0.5, 4 and 7 m, hence points 1, 4 and 5 besides the entrance. Each weight is
// half the distance between the neighbouring points: 0.5/2 = 0.25, 4/2 = 2, 6.5/2 = 3.25 and 3/2 =
// 1.5.
const ScheduleCase schedule_cases[] = {
    {"two 1 m elements, 3 kicks", {1, 1}, 3, {0, 1, 2}, {0.5, 1, 0.5}},
    {"one kick: entrance and exit", {1, 1}, 1, {0, 2}, {1, 1}},
    {"uneven lengths, 3 kicks", {0.5, 2, 0.5, 1, 3}, 3, {0, 1, 4, 5}, {0.25, 2, 3.25, 1.5}},
    {"uneven lengths, one kick per element", {0.5, 2, 0.5, 1, 3}, 5, {0, 1, 2, 4, 5}, {0.25, 1.25, 1.75, 2.25, 1.5}},
    {"a thin element at the exit keeps the last kick at its place", {1, 1, 0}, 3, {0, 1, 2}, {0.5, 1, 0.5}},
    {"no element: the entrance alone", {}, 2, {0}, {0}},
    {"no length: points by record count", {0, 0, 0}, 2, {0, 1, 3}, {0, 0, 0}},
    {"no kick asked for", {1, 2}, 0, {}, {}},
};

TEST(KickSchedule, PointsAndTrapezoidWeights)
{
  for (const auto &c : schedule_cases) {
    SCOPED_TRACE(c.what);
    const KickSchedule schedule(c.lengths, c.n);
    EXPECT_EQ(schedule.points(), c.points);
    ASSERT_EQ(schedule.weights().size(), c.weights.size());
    for (size_t j = 0; j < c.weights.size(); ++j)
      EXPECT_DOUBLE_EQ(schedule.weights()[j], c.weights[j]) << "point " << j;
  }
}

TEST(KickSchedule, WeightsAddUpToTheLineLengthAndEndAtTheExit)
{
  // Lengths whose running sums are not exact in binary: the last end must
  // still take the last point, whatever the rounding of the quotients.
  const std::vector<std::vector<double>> lines = {
      std::vector<double>(10, 0.1), std::vector<double>(7, 0.3), {0.1, 0.2, 0.3, 0.4, 0.7, 1.1}, {1e-3, 5, 1e-3, 5}};
  for (const auto &lengths : lines)
    for (int n = 1; n <= int(lengths.size()); ++n) {
      SCOPED_TRACE(testing::Message() << lengths.size() << " records, " << n << " kicks");
      const KickSchedule schedule(lengths, n);
      const double Ltot = std::accumulate(lengths.begin(), lengths.end(), 0.0);
      const double sum = std::accumulate(schedule.weights().begin(), schedule.weights().end(), 0.0);
      // Trapezoid weights add up to the distance between the first and last points, so a schedule
      // that missed the exit would fall short of Ltot here. The tolerance grows with the record
      // count because rounding does.
      EXPECT_NEAR(sum, Ltot, 4e-16 * Ltot * double(lengths.size()));
      EXPECT_EQ(schedule.points().back(), lengths.size());
      if (std::adjacent_find(lengths.begin(), lengths.end(), std::not_equal_to<>()) == lengths.end()) {
        EXPECT_EQ(schedule.points().size(), size_t(n) + 1) << "equal elements: the entrance and n ends";
      }
    }
}

TEST(KickSchedule, BackwardsFiresTheSamePointsNegated)
{
  const KickSchedule schedule({0.5, 2, 0.5, 1, 3}, 3);
  size_t b;
  double w;
  ASSERT_TRUE(schedule.first_kick(true, b, w));
  EXPECT_EQ(b, 5u);
  EXPECT_DOUBLE_EQ(w, -1.5);
  ASSERT_TRUE(schedule.first_kick(false, b, w));
  EXPECT_EQ(b, 0u);
  EXPECT_DOUBLE_EQ(w, 0.25);
  ASSERT_TRUE(schedule.kick_at(4, true, w));
  EXPECT_DOUBLE_EQ(w, -3.25);
  // Boundary 2 exists but carries no kick and 99 lies past the end; both give false, so w is not
  // read after them.
  EXPECT_FALSE(schedule.kick_at(2, false, w));
  EXPECT_FALSE(schedule.kick_at(99, false, w));
}

}  // namespace

namespace {

std::vector<size_t> sampled(const std::vector<char> &marks)
{
  std::vector<size_t> b;
  for (size_t i = 0; i < marks.size(); ++i)
    if (marks[i])
      b.push_back(i);
  return b;
}

TEST(KickSchedule, TableSamplesForwardsAndBackwards)
{
  using V = std::vector<size_t>;
  // 0.1 + 0.2 is not 0.3: the exact grid must still be met in both directions.
  const std::vector<double> tenths(3, 0.1);
  EXPECT_EQ(sampled(KickSchedule::table_samples(tenths, 3, false)), (V{1, 2, 3}));
  EXPECT_EQ(sampled(KickSchedule::table_samples(tenths, 3, true)), (V{0, 1, 2}));
  const std::vector<double> four(4, 1.0);
  // The starting boundary is not sampled: forwards that leaves out 0, backwards 4. Only -1 marks
  // every boundary, the start included.
  EXPECT_EQ(sampled(KickSchedule::table_samples(four, 2, false)), (V{2, 4}));
  EXPECT_EQ(sampled(KickSchedule::table_samples(four, 2, true)), (V{0, 2}));
  EXPECT_EQ(sampled(KickSchedule::table_samples(four, -1, false)), (V{0, 1, 2, 3, 4}));
  EXPECT_TRUE(sampled(KickSchedule::table_samples(four, 0, false)).empty());
  // Screens only: by record count, never a division by the length 0.
  const std::vector<double> thin(3, 0.0);
  EXPECT_EQ(sampled(KickSchedule::table_samples(thin, 3, false)), (V{1, 2, 3}));
  EXPECT_EQ(sampled(KickSchedule::table_samples(thin, 3, true)), (V{0, 1, 2}));
}

}  // namespace
