#include "vireloc/runtime/WarningOnce.hh"

namespace {

// Runs are numbered from 1, so that a fresh warning (run 0) is due in the first.
std::atomic<unsigned long long> present_run{1};

}  // namespace

bool WarningOnce::first() const
{
  const unsigned long long now = present_run.load(std::memory_order_relaxed);
  unsigned long long last = run_.load(std::memory_order_relaxed);
  while (last != now)
    if (run_.compare_exchange_weak(last, now, std::memory_order_relaxed))
      return true;
  return false;
}

void WarningOnce::new_run() { present_run.fetch_add(1, std::memory_order_relaxed); }
