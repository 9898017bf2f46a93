#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "../test_support.hh"
#include "vireloc/spacecharge/fixed_stretches.hh"

// Every stretch is done once, by a task whose index can pick its own
// scratch, whatever the thread count, also inside a loop's worker (where
// everything runs on that worker) and with more threads than stretches.
TEST(FixedStretches, EachDoesEveryStretchOnceOnATaskOfItsOwn)
{
  test_support::ThreadCount restore;
  for (size_t threads : {1, 2, 3, 8})
    for (size_t count : {0, 1, 2, 5, 97}) {
      VRL::number_of_threads = threads;
      const size_t tasks = VRL::effective_number_of_threads();
      std::vector<std::atomic<int>> done(count);
      std::atomic<bool> task_in_range{true};
      fixed_stretches::each(count, [&](size_t task, size_t s) {
        task_in_range = task_in_range && task < tasks;
        ++done[s];
      });
      for (size_t s = 0; s < count; ++s)
        EXPECT_EQ(done[s], 1) << "stretch " << s << " of " << count << " at " << threads << " threads";
      EXPECT_TRUE(task_in_range) << count << " stretches at " << threads << " threads";
      // Inside another loop's chunks.
      std::vector<std::atomic<int>> nested(4 * count);
      parallel_for(threads, size_t(0), size_t(4), [&](size_t, size_t b, size_t e) {
        for (size_t j = b; j < e; ++j)
          fixed_stretches::each(count, [&](size_t, size_t s) { ++nested[j * count + s]; });
      });
      for (size_t s = 0; s < 4 * count; ++s)
        EXPECT_EQ(nested[s], 1) << "nested stretch " << s << " at " << threads << " threads";
    }
}

// The stretches of a range cover it in order, the last one short; a
// failing stretch reaches the caller, once no task runs any more (the
// tasks share the count of the stretches taken, on the caller's stack).
TEST(FixedStretches, EachStretchCoversTheRangeAndPassesFailuresOn)
{
  test_support::ThreadCount restore;
  VRL::number_of_threads = 3;
  std::vector<std::atomic<int>> hits(1000);
  std::vector<std::atomic<size_t>> ends(1000 / 64 + 1);
  fixed_stretches::each_stretch(1000, 64, [&](size_t b, size_t e) {
    ends[b / 64] = e;
    for (size_t i = b; i < e; ++i)
      ++hits[i];
  });
  for (size_t i = 0; i < 1000; ++i)
    ASSERT_EQ(hits[i], 1) << i;
  for (size_t s = 0; s < ends.size(); ++s)
    EXPECT_EQ(ends[s], std::min<size_t>(1000, 64 * (s + 1)));
  std::atomic<int> calls{0};
  EXPECT_THROW(fixed_stretches::each(40, [&](size_t, size_t s) {
                 ++calls;
                 if (s == 7)
                   throw std::runtime_error("stretch 7");
               }),
               std::runtime_error);
  EXPECT_GE(calls, 8);  // the failing task takes no more, the others go on
  EXPECT_LE(calls, 40);
}
