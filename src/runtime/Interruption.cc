/*
 * Holds one process-wide callback that running work can poll for a request to stop.
 */
#include "vireloc/runtime/Interruption.hh"

namespace {
std::atomic<VRL::InterruptionCheck> interruption_check{nullptr};
}  // namespace

void VRL::set_interruption_check(InterruptionCheck check) { interruption_check.store(check, std::memory_order_release); }

bool VRL::interruption_checks_on() { return interruption_check.load(std::memory_order_acquire) != nullptr; }

bool VRL::interruption_requested()
{
  const InterruptionCheck check = interruption_check.load(std::memory_order_acquire);
  // Pool workers get false without the callback being run; so does everyone while none is set.
  return check && !parallel_for_detail::is_pool_worker() && check();
}

void VRL::check_for_interruption()
{
  if (interruption_requested())
    throw VRL::EXCEPTION_TRACKING;
}
