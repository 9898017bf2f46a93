// A once-per-run warning: due once in each run of messages (every tracking
// call begins one with VRL::warning(0)), from whichever thread asks first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/WarningOnce.hh"

TEST(WarningOnce, IsDueOncePerRunAndAfreshInACopy)
{
  VRL::warning(0);
  WarningOnce w;
  EXPECT_TRUE(w.first());
  EXPECT_FALSE(w.first());
  const WarningOnce copy(w);
  EXPECT_TRUE(copy.first());
  EXPECT_FALSE(w.first());
  VRL::warning(0);
  EXPECT_TRUE(w.first());
  EXPECT_FALSE(w.first());
  VRL::error(0);  // forgets the filter's last line only: the run goes on
  EXPECT_FALSE(w.first());
}

TEST(WarningOnce, OneThreadOfManyGetsIt)
{
  VRL::warning(0);
  WarningOnce w;
  std::atomic<int> given{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        given += w.first() ? 1 : 0;
    });
  for (auto &t : threads)
    t.join();
  EXPECT_EQ(given.load(), 1);
}
