/*
 * Passes force matrices from one call to a later one on the same thread without copying them. The
 * outermost Scope creates the thread's handover and deletes it on exit, while nested ones reuse
 * it. keep stores the matrices, and take gives them back if engine, beam address and sizes match.
 */
#include "vireloc/elements/SpaceChargeHandover.hh"

#include <atomic>

namespace {

thread_local SpaceChargeHandover *open_handover = nullptr;
std::atomic<bool> handover_on{true};

}  // namespace

SpaceChargeHandover::Scope::Scope()
{
  if (!open_handover) {
    opened = new SpaceChargeHandover;
    open_handover = opened;
  }
}

SpaceChargeHandover::Scope::~Scope()
{
  if (opened) {
    open_handover = nullptr;
    delete opened;
  }
}

SpaceChargeHandover *SpaceChargeHandover::current() { return open_handover; }

void SpaceChargeHandover::set_enabled(bool on) { handover_on.store(on, std::memory_order_relaxed); }

void SpaceChargeHandover::keep(const SpaceCharge *engine_, const Beam &beam_, std::valarray<MatrixNd> &found)
{
  drop();
  if (!engine_ || !handover_on.load(std::memory_order_relaxed) || found.size() != beam_.size())
    return;
  const size_t n = beam_.size();
  sizes.resize(n);
  if (forces.size() != n)
    forces.resize(n);
  for (size_t i = 0; i < n; ++i) {
    sizes[i] = beam_[i].size();
    // The swap leaves the caller's found holding the former contents of forces.
    forces[i].swap(found[i]);
  }
  engine = engine_;
  beam = &beam_;
}

bool SpaceChargeHandover::take(const SpaceCharge *engine_, const Beam &beam_, std::valarray<MatrixNd> &out)
{
  const bool usable = engine && engine == engine_ && beam == &beam_ && sizes.size() == beam_.size() && out.size() == beam_.size();
  bool same = usable;
  for (size_t i = 0; same && i < beam_.size(); ++i)
    same = sizes[i] == beam_[i].size() && size_t(forces[i].rows()) == sizes[i];
  // Runs on a match or a mismatch alike. The matrices in forces must survive it, since the swaps
  // below still read them.
  drop();
  if (!same)
    return false;
  for (size_t i = 0; i < beam_.size(); ++i)
    out[i].swap(forces[i]);
  return true;
}
