/*
 * Keeps a per-thread stack of requests for exit records, of which tracking finds and fills the
 * innermost.
 */
#include "vireloc/elements/ExitSample.hh"

#include <atomic>

namespace {

thread_local ExitSample *current_request = nullptr;
std::atomic<bool> exit_samples_on{true};

}  // namespace

ExitSample::ExitSample(const Beam &beam, bool wanted) : beam_(&beam), wanted_(wanted), previous_(current_request) { current_request = this; }

// Requests must end in reverse order, on their own thread, or current_request dangles.
ExitSample::~ExitSample() { current_request = previous_; }

ExitSample *ExitSample::wanted_for(const Beam &beam)
{
  ExitSample *r = current_request;
  // Beams match by address; an outer request is not searched.
  return r && r->wanted_ && r->beam_ == &beam && exit_samples_on.load(std::memory_order_relaxed) ? r : nullptr;
}

void ExitSample::fill(std::vector<Bunch6d_info> &records)
{
  records_.swap(records);
  filled_ = true;
}

void ExitSample::set_enabled(bool on) { exit_samples_on.store(on, std::memory_order_relaxed); }
