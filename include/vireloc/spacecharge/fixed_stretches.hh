// Reductions over particles whose rounding does not depend on the thread
// count: [0, n) is cut into stretches of a fixed length, each stretch is
// reduced on its own (in parallel) and the stretch results are combined in
// stretch order.
//
// The stretches go to the threads as they come free (each thread takes the
// next one nobody has taken yet), not in fixed shares: a thread slowed down,
// by a late start or by another program on its core, takes fewer, and the
// others do the rest. Which thread does a stretch never changes its result.
#ifndef VIRELOC_SPACECHARGE_FIXED_STRETCHES_HH
#define VIRELOC_SPACECHARGE_FIXED_STRETCHES_HH

#ifndef SWIG
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace fixed_stretches {

constexpr size_t length = 8192;

// body(task, s) once for every s in [0, count), on at most as many tasks as
// the current thread count, each taking the next untaken s until none is
// left. task < VRL::effective_number_of_threads(): it may index each task's
// own scratch. The body of one s must not depend on what another s did.
template <typename Body>
void each(size_t count, Body body)
{
  if (count == 0)
    return;
  dynamic_for(VRL::number_of_threads, count, [&](size_t task, DynamicItems &items) {
    for (size_t s; items.take(s);)
      body(task, s);
  });
}

// body(b, e) for the stretches [b, e) of [0, n) of the given length, as each.
template <typename Body>
void each_stretch(size_t n, size_t stretch, Body body)
{
  each((n + stretch - 1) / stretch, [&](size_t, size_t s) { body(s * stretch, std::min(n, (s + 1) * stretch)); });
}

// body(acc, b, e) reduces [b, e) into a value-initialised acc; Acc::add
// combines two results.
template <typename Acc, typename Body>
Acc reduce(size_t n, Body body)
{
  const size_t count = (n + length - 1) / length;
  std::vector<Acc> part(count);
  // Each stretch sums on its thread's stack: neighbouring stretches, done at
  // the same time on two threads, would share the cache lines of part.
  each(count, [&](size_t, size_t s) {
    Acc acc{};
    body(acc, s * length, std::min(n, (s + 1) * length));
    part[s] = acc;
  });
  Acc total{};
  for (const Acc &p : part)
    total.add(p);
  return total;
}

}  // namespace fixed_stretches
#endif

#endif
