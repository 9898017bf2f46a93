// The process-wide worker pool behind parallel_for.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

#include <pthread.h>

#include "vireloc/runtime/parallel_for.hh"

namespace {

thread_local bool pool_worker_flag = false;
thread_local int calling_thread_depth = 0;

class ThreadPool {
public:
  ~ThreadPool()
  {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    available.notify_all();
    for (auto &w : workers)
      if (w.joinable())
        w.join();
  }

  void resize(size_t n)
  {
    while (workers.size() < n)
      workers.emplace_back([this] { run(); });
  }

  std::future<void> enqueue(std::function<void()> task)
  {
    auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
    auto future = packaged->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex);
      tasks.emplace_back([packaged]() { (*packaged)(); });
    }
    available.notify_one();
    return future;
  }

  void lock_queue() { mutex.lock(); }
  void unlock_queue() { mutex.unlock(); }

private:
  // A condition variable under the queue's mutex: a wake-up can neither be
  // lost nor taken by a worker that then finds nothing to do and sleeps on.
  void run()
  {
    pool_worker_flag = true;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex);
        available.wait(lock, [this] { return stopping || !tasks.empty(); });
        if (stopping)
          break;
        task = std::move(tasks.front());
        tasks.pop_front();
      }
      task();
    }
  }

  std::vector<std::jthread> workers;
  std::deque<std::function<void()>> tasks;
  std::mutex mutex;
  std::condition_variable available;
  bool stopping = false;
};

std::mutex &resize_mutex()
{
  static std::mutex m;
  return m;
}

// The pool in use. A forked child inherits the pool's memory but none of its
// threads: its workers' queue, mutex and condition variable describe threads
// that no longer exist, so the child gets a fresh pool and the old one is
// left untouched (neither joined nor destroyed, which would wait for threads
// that will never answer).
class PoolHolder {
public:
  PoolHolder() { pthread_atfork(&PoolHolder::before_fork, &PoolHolder::after_fork_in_parent, &PoolHolder::after_fork_in_child); }
  ~PoolHolder() { delete current; }
  ThreadPool &get() { return *current; }
  static PoolHolder &instance();

private:
  // The queue is idle and consistent while both locks are held across fork().
  static void before_fork()
  {
    resize_mutex().lock();
    instance().current->lock_queue();
  }
  static void after_fork_in_parent()
  {
    instance().current->unlock_queue();
    resize_mutex().unlock();
  }
  static void after_fork_in_child()
  {
    instance().current = new ThreadPool;  // the inherited one is abandoned
    resize_mutex().unlock();
  }

  ThreadPool *current = new ThreadPool;
};

PoolHolder &PoolHolder::instance()
{
  static PoolHolder holder;
  return holder;
}

ThreadPool &pool() { return PoolHolder::instance().get(); }

}  // namespace

namespace parallel_for_detail {

std::mutex &get_parallel_for_mutex() { return resize_mutex(); }

void resize_thread_pool(size_t n) { pool().resize(n); }

std::future<void> enqueue_task(std::function<void()> task) { return pool().enqueue(std::move(task)); }

bool is_pool_worker() { return pool_worker_flag; }

WorkerScope::WorkerScope() : was(pool_worker_flag) { pool_worker_flag = true; }
WorkerScope::~WorkerScope() { pool_worker_flag = was; }

bool calling_thread_only() { return calling_thread_depth > 0; }

size_t clamp_thread_count(size_t nthreads)
{
  if (calling_thread_depth > 0)
    return 1;
  const size_t limit = std::max<size_t>(1, VRL::max_number_of_threads);
  return std::clamp<size_t>(nthreads, 1, limit);
}

}  // namespace parallel_for_detail

CallingThreadOnly::CallingThreadOnly() { ++calling_thread_depth; }
CallingThreadOnly::~CallingThreadOnly() { --calling_thread_depth; }

namespace {

// The hand-off as measured lately, and a budget set for a test.
std::atomic<double> handoff_seconds{50e-6};
std::atomic<double> budget_in_force{-1.0};

}  // namespace

namespace parallel_for_detail {

double seconds_now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double serial_budget()
{
  const double set = budget_in_force.load(std::memory_order_relaxed);
  return set >= 0.0 ? set : 2.0 * handoff_seconds.load(std::memory_order_relaxed);
}

// A moving average of the last few hand-offs; one that took far longer than
// the others (the calling thread or a worker preempted) moves it a little
// only, and it stays where a loop of a few thousand particles still pays
// for the pool and a large loop never stays alone.
void note_handoff(double seconds)
{
  const double was = handoff_seconds.load(std::memory_order_relaxed);
  const double sample = std::clamp(seconds, 0.0, 4.0 * was);
  handoff_seconds.store(std::clamp(was + (sample - was) / 8.0, 10e-6, 500e-6), std::memory_order_relaxed);
}

SerialBudget::SerialBudget(double seconds) : was(budget_in_force.load()) { budget_in_force.store(seconds); }
SerialBudget::~SerialBudget() { budget_in_force.store(was); }

}  // namespace parallel_for_detail
