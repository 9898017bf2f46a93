// The process-wide worker pool behind parallel_for.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include "vireloc/runtime/parallel_for.hh"

namespace {

thread_local bool pool_worker_flag = false;
thread_local int calling_thread_depth = 0;

class ThreadPool {
public:
  ~ThreadPool()
  {
    for (auto &w : workers)
      w.request_stop();
    available.release(std::ptrdiff_t(workers.size()));
    for (auto &w : workers)
      if (w.joinable())
        w.join();
  }

  void resize(size_t n)
  {
    while (workers.size() < n)
      workers.emplace_back([this](std::stop_token st) { run(st); });
  }

  std::future<void> enqueue(std::function<void()> task)
  {
    auto packaged = std::make_shared<std::packaged_task<void()>>(std::move(task));
    auto future = packaged->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex);
      tasks.emplace_back([packaged]() { (*packaged)(); });
    }
    available.release();
    return future;
  }

private:
  void run(std::stop_token st)
  {
    pool_worker_flag = true;
    for (;;) {
      available.acquire();
      if (st.stop_requested())
        break;
      std::function<void()> task;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (!tasks.empty()) {
          task = std::move(tasks.front());
          tasks.pop_front();
        }
      }
      if (task)
        task();
    }
  }

  std::vector<std::jthread> workers;
  std::deque<std::function<void()>> tasks;
  std::mutex mutex;
  std::counting_semaphore<> available{0};
};

ThreadPool &pool()
{
  static ThreadPool instance;
  return instance;
}

}  // namespace

namespace parallel_for_detail {

std::mutex &get_parallel_for_mutex()
{
  static std::mutex m;
  return m;
}

void resize_thread_pool(size_t n) { pool().resize(n); }

std::future<void> enqueue_task(std::function<void()> task) { return pool().enqueue(std::move(task)); }

bool is_pool_worker() { return pool_worker_flag; }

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
