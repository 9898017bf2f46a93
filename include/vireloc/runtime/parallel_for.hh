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
// Runs the tasks make_task(j), j < n, on the pool grown to P workers and
// waits for them all, calling poll() every few milliseconds while it waits
// (unless poll is nullptr); then writes the lines the workers wrote, in
// their order, and rethrows the failure of the lowest-numbered task.
// Without poll the calling thread runs task 0 itself (as a pool worker) and
// then waits for the others.
template <typename MakeTask, typename Poll>
void run_tasks(size_t P, size_t n, MakeTask make_task, Poll poll)
{
  {
    std::lock_guard<std::mutex> lock(get_parallel_for_mutex());
    resize_thread_pool(P);
  }
  constexpr bool caller_runs_first = std::is_same_v<Poll, std::nullptr_t>;
  constexpr size_t first_queued = caller_runs_first ? 1 : 0;
  std::vector<std::future<void>> futures;
  futures.reserve(n);
  for (size_t j = first_queued; j < n; ++j)
    futures.push_back(enqueue_task(make_task(j)));
  std::exception_ptr failure;
  if constexpr (caller_runs_first) {
    WorkerScope as_worker;
    try {
      make_task(0)();
    } catch (...) {
      failure = std::current_exception();
    }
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
  parallel_for_detail::run_tasks(
      P, n,
      [&](size_t j) {
        const T b = chunk_begin(j), e = chunk_begin(j + 1);
        return [body, j, b, e]() mutable { body(j, b, e); };
      },
      nullptr);
  return n;
}

}  // namespace
#endif

#endif
