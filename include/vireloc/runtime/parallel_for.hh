// Data-parallel loop over an index range on the process-wide thread pool.
//
// parallel_for(nthreads, begin, end, body) splits [begin, end) into
// n = min(N, P) contiguous chunks, P being nthreads clamped to
// [1, max(1, VRL::max_number_of_threads)], and calls body(j, b, e) for chunk j.
// It runs inline when there is one chunk or when called from a pool worker;
// otherwise the calling thread runs chunk 0 itself, as a pool worker would
// (nested loops inline, message lines held, no interruption checks), while
// the pool runs the others: one worker fewer to wake, and none waits for a
// processor the calling thread keeps busy. It rethrows the exception of the
// lowest-numbered failed chunk after every chunk has finished. The chunk index j is smaller than
// VRL::effective_number_of_threads() read at the start of the loop, so it can
// index per-thread state sized by that count.
//
// Small work stays on the calling thread. Waking the workers costs tens to
// hundreds of microseconds whatever the loop's size, more than a loop over a
// few thousand particles takes; so a loop whose work is expected to take
// less than twice that hand-off (serial_budget()) runs its n chunks on the
// calling thread one after the other, as a pool worker, with the same
// chunks and chunk indices as on the pool, so that its results are the same
// bits. The expectation comes from the loop's last call (each loop keeps
// the time per item its calling thread measured) and from the loop's own
// chunk 0, which the calling thread runs first: when chunk 0 shows the loop
// is larger than expected, the remaining chunks go to the pool. Bodies that
// hand out their items to whichever task is free must use dynamic_for,
// which grows the same way item by item.
//
// While a CallingThreadOnly object lives on a thread, every loop that thread
// starts runs as one chunk on that thread and effective_number_of_threads()
// answers 1 there: for work that must not leave the calling thread, such as
// a field computed by an interpreter whose lock the caller holds.
//
// Message lines written by the workers are held and written by the calling
// thread when the loop ends (MessageSink.hh).
#ifndef VIRELOC_RUNTIME_PARALLEL_FOR_HH
#define VIRELOC_RUNTIME_PARALLEL_FOR_HH

#ifndef SWIG
#include <algorithm>
#include <atomic>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <vector>

#include "vireloc/runtime/MessageSink.hh"
#include "vireloc/runtime/VRL.hh"

namespace parallel_for_detail {
std::mutex &get_parallel_for_mutex();
// Grows the pool to n workers (never shrinks); the caller holds the resize mutex.
void resize_thread_pool(size_t n);
std::future<void> enqueue_task(std::function<void()> task);
bool is_pool_worker();
// While it lives, this thread counts as a pool worker (is_pool_worker()).
class WorkerScope {
public:
  WorkerScope();
  ~WorkerScope();
  WorkerScope(const WorkerScope &) = delete;
  WorkerScope &operator=(const WorkerScope &) = delete;

private:
  bool was;
};
// True while a CallingThreadOnly object lives on this thread.
bool calling_thread_only();
// nthreads clamped to [1, max(1, VRL::max_number_of_threads)].
size_t clamp_thread_count(size_t nthreads);
}  // namespace parallel_for_detail

namespace parallel_for_detail {
// The steady clock in seconds.
double seconds_now();
// Seconds of work below which a loop stays on the calling thread: twice the
// hand-off to the pool as measured lately (within 20 us and 1 ms), or what a
// SerialBudget in force says.
double serial_budget();
// Notes the cost of one hand-off: how long the loop waited for the pool
// beyond the calling thread's own chunk.
void note_handoff(double seconds);
// While it lives, serial_budget() answers seconds: 0 sends every loop of
// several chunks to the pool, a large value keeps every loop on the calling
// thread. For tests and benchmarks that compare the two roads.
class SerialBudget {
public:
  explicit SerialBudget(double seconds);
  ~SerialBudget();
  SerialBudget(const SerialBudget &) = delete;
  SerialBudget &operator=(const SerialBudget &) = delete;

private:
  double was;
};

// Runs the tasks make_task(j), first <= j < n, on the pool grown to P workers
// and waits for them all, calling poll() every few milliseconds while it
// waits (unless poll is nullptr); then writes the lines the workers wrote,
// in their order, and rethrows the failure of the lowest-numbered task.
// Without poll the calling thread runs task first itself (as a pool worker)
// and then waits for the others; when first_seconds is given it receives
// how long that task took, and the wait beyond it is noted as a hand-off.
template <typename MakeTask, typename Poll>
void run_tasks(size_t P, size_t n, MakeTask make_task, Poll poll, size_t first = 0, double *first_seconds = nullptr)
{
  {
    std::lock_guard<std::mutex> lock(get_parallel_for_mutex());
    resize_thread_pool(P);
  }
  constexpr bool caller_runs_first = std::is_same_v<Poll, std::nullptr_t>;
  const size_t first_queued = caller_runs_first ? first + 1 : first;
  const double start = seconds_now();
  std::vector<std::future<void>> futures;
  futures.reserve(n - first);
  for (size_t j = first_queued; j < n; ++j)
    futures.push_back(enqueue_task(make_task(j)));
  std::exception_ptr failure;
  double own = 0.0;
  if constexpr (caller_runs_first) {
    WorkerScope as_worker;
    const double t = seconds_now();
    try {
      make_task(first)();
    } catch (...) {
      failure = std::current_exception();
    }
    own = seconds_now() - t;
    if (first_seconds)
      *first_seconds = own;
  }
  for (auto &f : futures) {
    if constexpr (!std::is_same_v<Poll, std::nullptr_t>)
      while (f.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        poll();
    try {
      f.get();
    } catch (...) {
      if (!failure)
        failure = std::current_exception();
    }
  }
  if (first_seconds && !futures.empty())
    note_handoff(seconds_now() - start - own);
  VRL::deliver_held_messages();
  if (failure)
    std::rethrow_exception(failure);
}
}  // namespace parallel_for_detail

class CallingThreadOnly {
public:
  CallingThreadOnly();
  ~CallingThreadOnly();
  CallingThreadOnly(const CallingThreadOnly &) = delete;
  CallingThreadOnly &operator=(const CallingThreadOnly &) = delete;
};

namespace {

template <typename F, typename T>
  requires std::integral<T>
size_t parallel_for(size_t nthreads, T begin, T end, F body)
{
  if (end <= begin)
    return 0;
  using U = std::make_unsigned_t<T>;
  const size_t N = size_t(U(end - begin));
  const size_t P = parallel_for_detail::clamp_thread_count(nthreads);
  const size_t n = std::min(N, P);
  auto chunk_begin = [&](size_t j) { return T(begin + T((j * N) / n)); };
  if (n == 1) {
    body(size_t(0), begin, end);
    return 1;
  }
  if (parallel_for_detail::is_pool_worker()) {
    for (size_t j = 0; j < n; ++j)
      body(j, chunk_begin(j), chunk_begin(j + 1));
    return n;
  }
  auto task = [&](size_t j) {
    const T b = chunk_begin(j), e = chunk_begin(j + 1);
    return [body, j, b, e]() mutable { body(j, b, e); };
  };
  // Seconds an item of this loop took on the calling thread last time.
  static std::atomic<double> seconds_per_item{0.0};
  const double budget = parallel_for_detail::serial_budget();
  const double expected = seconds_per_item.load(std::memory_order_relaxed);
  const double first_items = double(U(chunk_begin(1) - chunk_begin(0)));
  if (expected * double(N) < budget) {
    // Chunk 0 here first; the rest here too unless chunk 0 says otherwise.
    std::exception_ptr failure;
    size_t next = 1;
    {
      parallel_for_detail::WorkerScope as_worker;
      const double t = parallel_for_detail::seconds_now();
      try {
        body(size_t(0), chunk_begin(0), chunk_begin(1));
      } catch (...) {
        failure = std::current_exception();
      }
      const double took = parallel_for_detail::seconds_now() - t;
      seconds_per_item.store(took / first_items, std::memory_order_relaxed);
      if (took * double(N) < budget * first_items) {
        for (; next < n; ++next) {
          try {
            body(next, chunk_begin(next), chunk_begin(next + 1));
          } catch (...) {
            if (!failure)
              failure = std::current_exception();
          }
        }
      }
    }
    if (next < n) {
      try {
        parallel_for_detail::run_tasks(P, n, task, nullptr, next);
      } catch (...) {
        if (!failure)
          failure = std::current_exception();
      }
    } else {
      VRL::deliver_held_messages();
    }
    if (failure)
      std::rethrow_exception(failure);
    return n;
  }
  double took = -1.0;
  // Kept when the loop fails too.
  struct Note {
    double &took;
    double items;
    ~Note()
    {
      if (took >= 0.0)
        seconds_per_item.store(took / items, std::memory_order_relaxed);
    }
  } note{took, first_items};
  parallel_for_detail::run_tasks(P, n, task, nullptr, 0, &took);
  return n;
}

// Items handed out to whichever task of a dynamic_for asks first.
class DynamicItems {
public:
  DynamicItems(size_t count, double budget) : count_(count), budget_(budget), start_(parallel_for_detail::seconds_now()) {}
  // The next item nobody has taken yet, in k: false when none is left (and,
  // while the calling thread is alone, once the items it did show that the
  // loop is worth the pool).
  bool take(size_t &k)
  {
    if (alone_) {
      if (taken_alone_ > 0 && (parallel_for_detail::seconds_now() - start_) * double(count_) >= budget_ * double(taken_alone_))
        return false;
      ++taken_alone_;
    }
    k = next_.fetch_add(1, std::memory_order_relaxed);
    return k < count_;
  }
  bool done() const { return next_.load(std::memory_order_relaxed) >= count_; }
  void join() { alone_ = false; }

private:
  // Apart from what the tasks write.
  alignas(64) std::atomic<size_t> next_{0};
  const size_t count_;
  const double budget_, start_;
  bool alone_ = true;
  size_t taken_alone_ = 0;
};

// body(task, items) on at most min(count, nthreads) tasks, each taking the
// items of [0, count) one by one with items.take(k) until it answers false:
// for items whose results do not depend on the task that does them. task
// is smaller than VRL::effective_number_of_threads(), so it may index each
// task's own scratch. The calling thread starts alone, as task 0 and as a
// pool worker; once the items it did show that the loop will take longer
// than serial_budget(), take answers false, and body runs again on every
// task (task 0 on the calling thread again) for the items left. A failure
// leaves at once while the calling thread is alone, and after every task has
// ended once the others have joined.
template <typename Body>
void dynamic_for(size_t nthreads, size_t count, Body body)
{
  if (count == 0)
    return;
  const size_t P = parallel_for_detail::clamp_thread_count(nthreads);
  const size_t tasks = std::min(count, P);
  const bool alone = tasks == 1 || parallel_for_detail::is_pool_worker();
  DynamicItems items(count, alone ? 1e300 : parallel_for_detail::serial_budget());
  if (alone) {
    body(size_t(0), items);
    return;
  }
  {
    struct Deliver {
      ~Deliver() { VRL::deliver_held_messages(); }
    } deliver;
    parallel_for_detail::WorkerScope as_worker;
    body(size_t(0), items);
  }
  if (items.done())
    return;
  items.join();
  parallel_for_detail::run_tasks(
      P, tasks, [&](size_t j) { return [&body, &items, j]() { body(j, items); }; }, nullptr);
}

}  // namespace
#endif

#endif
