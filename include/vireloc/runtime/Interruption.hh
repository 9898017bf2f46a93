// Stopping a long call on request (Ctrl-C under an interpreter).
//
// A front end whose users stop calls from outside (the Python module:
// SIGINT, a notebook's interrupt) installs a check. The long roads ask it on
// the calling thread between units of work (elements, time steps, blocks of
// particles, force computations), never inside a particle loop nor on a pool
// worker; once it answers true they stop the way an element that cannot go
// on stops them (VRL::EXCEPTION_TRACKING, "tracking is interrupted", the
// beam and the tables as far as tracked). The check keeps answering true
// until the front end has dealt with the request, so that every road of the
// call stops. Without a check (a C++ program) nothing is asked and the loops
// run as they always did.
//
// interruptible_for is parallel_for for loops whose items do not depend on
// the chunk that runs them (no per-task random streams): the items go in
// blocks to whichever task is free, and the calling thread asks the check
// between them; it answers false when it stopped with items left undone.
#ifndef VIRELOC_RUNTIME_INTERRUPTION_HH
#define VIRELOC_RUNTIME_INTERRUPTION_HH

#ifndef SWIG
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace VRL {
// True when the user asked the running call to stop. Called on the thread
// that called the library; must be cheap.
using InterruptionCheck = bool (*)();
// Installs the check (nullptr: none).
void set_interruption_check(InterruptionCheck check);
// Whether a check is installed.
bool interruption_checks_on();
// Asks the check; false on a pool worker and without a check.
bool interruption_requested();
// Throws VRL::EXCEPTION_TRACKING when interruption_requested().
void check_for_interruption();
}  // namespace VRL

namespace interruption_detail {

// The blocks of [begin, end), handed out in order; each task sizes its own
// blocks so that one takes a few milliseconds.
class Blocks {
public:
  Blocks(size_t begin, size_t end, size_t tasks) : next_(begin), end_(end), tasks_(tasks) {}
  // The next block of at most size items: false when none is left.
  bool take(size_t size, size_t &b, size_t &e)
  {
    if (stop.load(std::memory_order_relaxed))
      return false;
    b = next_.fetch_add(size, std::memory_order_relaxed);
    if (b >= end_)
      return false;
    e = std::min(end_, b + size);
    return true;
  }
  // The size of a task's next block after one of size items took seconds:
  // a few milliseconds each, and no more than a share of what is left.
  size_t next_size(size_t size, double seconds) const
  {
    constexpr double target = 0.004;
    if (seconds < 0.5 * target)
      size *= 2;
    else if (seconds > 4.0 * target && size > 1)
      size /= 2;
    const size_t at = next_.load(std::memory_order_relaxed);
    const size_t left = at < end_ ? end_ - at : 0;
    return std::clamp<size_t>(std::min(size, left / (2 * tasks_) + 1), 1, size_t(1) << 16);
  }
  std::atomic<bool> stop{false};

private:
  std::atomic<size_t> next_;
  const size_t end_, tasks_;
};

// One task: its blocks, each sized from the last.
template <typename F>
void run_blocks(Blocks &blocks, size_t task, F &body, bool ask)
{
  size_t size = 1, b, e;
  while (blocks.take(size, b, e)) {
    const auto start = std::chrono::steady_clock::now();
    body(task, b, e);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    size = blocks.next_size(size, took.count());
    if (ask && VRL::interruption_requested())
      blocks.stop = true;
  }
}

// Blocks on the calling thread as task 0 (a pool worker while it runs one),
// asking the check between them, until none is left (false) or the time
// they took says the whole loop of count items would take longer than
// serial_budget() (true: the rest is for the pool).
template <typename F>
bool run_blocks_alone(Blocks &blocks, F &body, size_t count)
{
  struct Deliver {
    ~Deliver() { VRL::deliver_held_messages(); }
  } deliver;
  const double budget = parallel_for_detail::serial_budget(), start = parallel_for_detail::seconds_now();
  size_t size = 1, b, e, done = 0;
  while (blocks.take(size, b, e)) {
    const double t = parallel_for_detail::seconds_now();
    {
      parallel_for_detail::WorkerScope as_worker;
      body(size_t(0), b, e);
    }
    const double now = parallel_for_detail::seconds_now();
    size = blocks.next_size(size, now - t);
    done += e - b;
    if (VRL::interruption_requested())
      blocks.stop = true;
    else if ((now - start) * double(count) >= budget * double(done))
      return true;
  }
  return false;
}

}  // namespace interruption_detail

template <typename F>
bool interruptible_for(size_t nthreads, size_t begin, size_t end, F body)
{
  if (end <= begin)
    return true;
  if (!VRL::interruption_checks_on() || parallel_for_detail::is_pool_worker()) {
    parallel_for(nthreads, begin, end, body);
    return true;
  }
  if (VRL::interruption_requested())
    return false;
  const size_t P = parallel_for_detail::clamp_thread_count(nthreads);
  const size_t n = std::min(end - begin, P);
  interruption_detail::Blocks blocks(begin, end, n);
  if (n == 1) {
    interruption_detail::run_blocks(blocks, 0, body, true);
    return !blocks.stop.load();
  }
  // The calling thread starts alone, as task 0, while the blocks it did say
  // the loop is too small to pay for the pool.
  if (!interruption_detail::run_blocks_alone(blocks, body, end - begin))
    return !blocks.stop.load();
  // The calling thread waits, asking the check now and then.
  bool interrupted = false;
  parallel_for_detail::run_tasks(
      P, n,
      [&](size_t j) {
        return [&blocks, &body, j]() {
          try {
            interruption_detail::run_blocks(blocks, j, body, false);
          } catch (...) {
            blocks.stop = true;  // the others end too; the failure goes on
            throw;
          }
        };
      },
      [&] {
        if (!interrupted && VRL::interruption_requested()) {
          interrupted = true;
          blocks.stop = true;
        }
      });
  return !interrupted;
}
#endif

#endif
