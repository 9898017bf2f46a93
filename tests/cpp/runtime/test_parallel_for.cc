#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

struct Chunk {
  size_t thread, begin, end;
};

// Runs a loop with the given thread count and records its chunks in order.
std::vector<Chunk> chunks_of(size_t nthreads, size_t n)
{
  std::mutex m;
  std::vector<Chunk> chunks;
  parallel_for(nthreads, size_t(0), n, [&](size_t t, size_t b, size_t e) {
    std::lock_guard<std::mutex> lock(m);
    chunks.push_back({t, b, e});
  });
  std::sort(chunks.begin(), chunks.end(), [](auto &a, auto &b) { return a.thread < b.thread; });
  return chunks;
}

}  // namespace

TEST(ParallelFor, ChunksAreContiguousAndBalanced)
{
  const size_t saved = VRL::number_of_threads;
  struct Case {
    size_t threads, n;
    std::vector<size_t> bounds;
  };
  // With few hardware threads the thread count is clamped; skip what cannot run.
  const size_t cap = std::max<size_t>(1, VRL::max_number_of_threads);
  for (const Case &c : {Case{4, 10, {0, 2, 5, 7, 10}}, Case{8, 3, {0, 1, 2, 3}}, Case{2, 7, {0, 3, 7}}, Case{0, 5, {0, 5}}, Case{1, 5, {0, 5}}}) {
    if (c.threads > cap && c.bounds.size() - 1 > cap)
      continue;
    const auto chunks = chunks_of(c.threads, c.n);
    ASSERT_EQ(chunks.size(), c.bounds.size() - 1) << "threads " << c.threads << " n " << c.n;
    for (size_t j = 0; j < chunks.size(); ++j) {
      EXPECT_EQ(chunks[j].thread, j);
      EXPECT_EQ(chunks[j].begin, c.bounds[j]);
      EXPECT_EQ(chunks[j].end, c.bounds[j + 1]);
    }
  }
  VRL::number_of_threads = saved;
}

TEST(ParallelFor, EmptyRangeNeverCallsTheBody)
{
  int calls = 0;
  parallel_for(size_t(4), size_t(0), size_t(0), [&](size_t, size_t, size_t) { ++calls; });
  parallel_for(size_t(4), 5, 3, [&](size_t, int, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(ParallelFor, HugeThreadCountIsClampedToTheHost)
{
  std::atomic<size_t> max_thread{0};
  std::atomic<size_t> covered{0};
  parallel_for(size_t(1) << 40, size_t(0), size_t(100000), [&](size_t t, size_t b, size_t e) {
    size_t cur = max_thread.load();
    while (t > cur && !max_thread.compare_exchange_weak(cur, t)) {
    }
    covered += e - b;
  });
  EXPECT_EQ(covered.load(), 100000u);
  EXPECT_LT(max_thread.load(), std::max<size_t>(1, VRL::max_number_of_threads));
}

TEST(ParallelFor, NestedLoopRunsInlineWithItsOwnChunkIndices)
{
  if (VRL::max_number_of_threads < 2)
    GTEST_SKIP() << "needs two hardware threads";
  std::mutex m;
  std::set<std::thread::id> inner_threads_per_outer[2];
  std::vector<size_t> inner_indices[2];
  parallel_for(size_t(2), size_t(0), size_t(2), [&](size_t t, size_t, size_t) {
    const auto me = std::this_thread::get_id();
    parallel_for(size_t(2), size_t(0), size_t(4), [&](size_t j, size_t, size_t) {
      std::lock_guard<std::mutex> lock(m);
      inner_threads_per_outer[t].insert(std::this_thread::get_id());
      inner_indices[t].push_back(j);
      EXPECT_EQ(std::this_thread::get_id(), me);
    });
  });
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(inner_threads_per_outer[t].size(), 1u);
    EXPECT_EQ(inner_indices[t], (std::vector<size_t>{0, 1}));
  }
}

TEST(ParallelFor, LowestNumberedFailureIsRethrownAfterAllChunksFinish)
{
  if (VRL::max_number_of_threads < 4)
    GTEST_SKIP() << "needs four hardware threads";
  std::atomic<int> finished{0};
  try {
    parallel_for(size_t(4), size_t(0), size_t(4), [&](size_t t, size_t, size_t) {
      if (t == 3)
        throw std::runtime_error("chunk 3");
      if (t == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        throw std::runtime_error("chunk 1");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      ++finished;
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "chunk 1");
  }
  EXPECT_EQ(finished.load(), 2);
}

// The calling thread takes chunk 0 itself, as a pool worker would take it,
// and is itself again once the loop is over; the other chunks go to the
// pool. A failure of either kind of chunk comes back after all have ended.
TEST(ParallelFor, CallingThreadRunsTheFirstChunkAsAPoolWorker)
{
  if (VRL::max_number_of_threads < 2)
    GTEST_SKIP() << "needs two hardware threads";
  const parallel_for_detail::SerialBudget to_the_pool(0.0);
  const auto me = std::this_thread::get_id();
  std::thread::id ran[3];
  bool as_worker[3] = {false, false, false};
  parallel_for(size_t(3), size_t(0), size_t(3), [&](size_t t, size_t, size_t) {
    ran[t] = std::this_thread::get_id();
    as_worker[t] = parallel_for_detail::is_pool_worker();
  });
  EXPECT_FALSE(parallel_for_detail::is_pool_worker());
  EXPECT_EQ(ran[0], me);
  for (size_t t = 0; t < 3; ++t)
    EXPECT_TRUE(as_worker[t]) << "chunk " << t;
  EXPECT_NE(ran[1], me);
  EXPECT_NE(ran[2], me);

  for (size_t failing : {0, 1}) {
    std::atomic<int> finished{0};
    try {
      parallel_for(size_t(2), size_t(0), size_t(2), [&](size_t t, size_t, size_t) {
        if (t == failing)
          throw std::runtime_error("chunk " + std::to_string(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ++finished;
      });
      ADD_FAILURE() << "no exception from chunk " << failing;
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), "chunk " + std::to_string(failing));
    }
    EXPECT_EQ(finished.load(), 1) << "chunk " << failing << " failed";
    EXPECT_FALSE(parallel_for_detail::is_pool_worker());
  }
}

// Below the budget a loop runs its chunks on the calling thread, in order,
// as a pool worker, with the chunks and indices the pool would give them; a
// failure comes back after every chunk has run, the lowest-numbered one.
// A chunk 0 that shows the loop to be larger than the budget sends the
// other chunks to the pool.
TEST(ParallelFor, SmallWorkRunsItsChunksOnTheCallingThread)
{
  if (VRL::max_number_of_threads < 4)
    GTEST_SKIP() << "needs four hardware threads";
  const auto me = std::this_thread::get_id();
  struct Ran {
    size_t thread, begin, end;
    std::thread::id on;
    bool as_worker;
  };
  auto run = [&](double budget, auto &&work) {
    const parallel_for_detail::SerialBudget b(budget);
    std::mutex m;
    std::vector<Ran> ran;
    parallel_for(size_t(4), size_t(0), size_t(10), [&](size_t t, size_t b, size_t e) {
      work(t);
      std::lock_guard<std::mutex> lock(m);
      ran.push_back({t, b, e, std::this_thread::get_id(), parallel_for_detail::is_pool_worker()});
    });
    EXPECT_FALSE(parallel_for_detail::is_pool_worker());
    std::sort(ran.begin(), ran.end(), [](auto &a, auto &b) { return a.thread < b.thread; });
    return ran;
  };
  auto nothing = [](size_t) {};
  const auto pool = run(0.0, nothing), alone = run(1e9, nothing);
  ASSERT_EQ(pool.size(), 4u);
  ASSERT_EQ(alone.size(), 4u);
  for (size_t j = 0; j < 4; ++j) {
    EXPECT_EQ(alone[j].thread, j);
    EXPECT_EQ(alone[j].begin, pool[j].begin);
    EXPECT_EQ(alone[j].end, pool[j].end);
    EXPECT_EQ(alone[j].on, me) << "chunk " << j;
    EXPECT_TRUE(alone[j].as_worker);
  }
  EXPECT_NE(pool[3].on, me);
  // 10 ms in chunk 0 against a budget of 1 ms: the others go to the pool.
  const auto grown = run(1e-3, [](size_t t) {
    if (t == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  EXPECT_EQ(grown[0].on, me);
  size_t elsewhere = 0;
  for (size_t j = 1; j < 4; ++j)
    elsewhere += grown[j].on != me;
  EXPECT_GE(elsewhere, 2u);

  const parallel_for_detail::SerialBudget alone_always(1e9);
  std::atomic<int> finished{0};
  try {
    parallel_for(size_t(4), size_t(0), size_t(4), [&](size_t t, size_t, size_t) {
      if (t == 1 || t == 3)
        throw std::runtime_error("chunk " + std::to_string(t));
      ++finished;
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error &e) {
    EXPECT_STREQ(e.what(), "chunk 1");
  }
  EXPECT_EQ(finished.load(), 2);
  EXPECT_FALSE(parallel_for_detail::is_pool_worker());
}

// dynamic_for hands every item out once; below the budget all of them go
// to task 0 on the calling thread, above it the pool's tasks join in.
TEST(ParallelFor, DynamicItemsGoToTheCallingThreadUntilTheLoopPaysForThePool)
{
  if (VRL::max_number_of_threads < 4)
    GTEST_SKIP() << "needs four hardware threads";
  const auto me = std::this_thread::get_id();
  for (const double budget : {1e9, 1e-3}) {
    const parallel_for_detail::SerialBudget b(budget);
    std::vector<int> seen(40, 0);
    std::vector<std::thread::id> on(40);
    std::vector<size_t> task(40);
    dynamic_for(size_t(4), seen.size(), [&](size_t t, DynamicItems &items) {
      for (size_t k; items.take(k);) {
        if (budget < 1.0)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++seen[k];
        on[k] = std::this_thread::get_id();
        task[k] = t;
      }
    });
    size_t away = 0;
    for (size_t k = 0; k < seen.size(); ++k) {
      EXPECT_EQ(seen[k], 1) << "item " << k;
      EXPECT_EQ(task[k] == 0, on[k] == me) << "item " << k;
      away += on[k] != me;
    }
    if (budget > 1.0)
      EXPECT_EQ(away, 0u);
    else
      EXPECT_GT(away, 10u);
    EXPECT_FALSE(parallel_for_detail::is_pool_worker());
  }
}

TEST(ParallelFor, InlineFailurePropagatesDirectly)
{
  EXPECT_THROW(parallel_for(size_t(1), size_t(0), size_t(3), [](size_t, size_t, size_t) { throw std::logic_error("x"); }),
               std::logic_error);
}

TEST(ParallelFor, EffectiveThreadCountStaysInRange)
{
  const size_t saved = VRL::number_of_threads;
  for (size_t n : {size_t(0), size_t(1), size_t(1000000)}) {
    VRL::number_of_threads = n;
    const size_t eff = VRL::effective_number_of_threads();
    EXPECT_GE(eff, 1u);
    EXPECT_LE(eff, std::max<size_t>(1, VRL::max_number_of_threads));
  }
  VRL::number_of_threads = saved;
}

// fork() copies the pool's memory but none of its worker threads: a child
// must get workers of its own, and hand them on when it forks in turn.
TEST(ParallelFor, ForkedChildRunsLoopsOnItsOwnPool)
{
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator is not fork-safe: a worker freeing its finished
  // task while the parent forks can leave the child waiting on that lock.
  GTEST_SKIP() << "fork() after threads is not supported by the address sanitizer's allocator";
#endif
  const size_t saved = VRL::number_of_threads;
  VRL::number_of_threads = 4;
  ASSERT_EQ(chunks_of(4, 8).size(), 4u);  // the parent's pool has workers
  auto loop_in_child = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(20);  // a child whose loop never returns dies instead of hanging the test
      const bool ok = chunks_of(4, 8).size() == 4 && chunks_of(4, 100).back().end == 100;
      _exit(ok ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
  };
  EXPECT_EQ(loop_in_child(), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(40);
    _exit(chunks_of(4, 8).size() == 4 && loop_in_child() == 0 ? 0 : 1);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  VRL::number_of_threads = saved;
}
