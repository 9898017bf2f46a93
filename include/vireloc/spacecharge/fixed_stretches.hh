// Reductions over particles whose rounding does not depend on the thread
// count: [0, n) is cut into stretches of a fixed length, each stretch is
// reduced on its own (in parallel) and the stretch results are combined in
// stretch order.
#ifndef VIRELOC_SPACECHARGE_FIXED_STRETCHES_HH
#define VIRELOC_SPACECHARGE_FIXED_STRETCHES_HH

#ifndef SWIG
#include <algorithm>
#include <cstddef>
#include <vector>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace fixed_stretches {

constexpr size_t length = 8192;

// body(acc, b, e) reduces [b, e) into a value-initialised acc; Acc::add
// combines two results.
template <typename Acc, typename Body>
Acc reduce(size_t n, Body body)
{
  const size_t count = (n + length - 1) / length;
  std::vector<Acc> part(count);
  parallel_for(VRL::number_of_threads, size_t(0), count, [&](size_t, size_t s0, size_t s1) {
    for (size_t s = s0; s < s1; ++s)
      body(part[s], s * length, std::min(n, (s + 1) * length));
  });
  Acc total{};
  for (const Acc &p : part)
    total.add(p);
  return total;
}

}  // namespace fixed_stretches
#endif

#endif
