// The work memory of get_info of either bunch kind: the half-widths |x| and
// |y| of the selected particles, each chunk's coarse histograms of the three
// order-statistics lists and the candidates of the exact selection. It is
// reused from call to call, so that sampling a table after every element
// does not allocate once the bunch size is stable, and it carries nothing
// from one call to the next: copying or moving a bunch leaves the copy's
// scratch empty instead of duplicating memory that only get_info reads.
#ifndef VIRELOC_BUNCH_STATISTICSSCRATCH_HH
#define VIRELOC_BUNCH_STATISTICSSCRATCH_HH

#ifndef SWIG
#include <cstddef>
#include <cstdint>
#include <vector>

struct StatisticsScratch {
  std::vector<double> half_widths;   // |x| of chunk j from its first index b on, |y| the same n later
  std::vector<uint64_t> histograms;  // per chunk: coarse histograms of r^2, |x|, |y|
  std::vector<uint64_t> max_keys;    // per chunk: the largest key of each list
  std::vector<size_t> chunk_begin;   // per chunk: its first particle index
  std::vector<size_t> chunk_count;   // per chunk: its number of selected particles
  std::vector<uint64_t> candidates;  // the keys of the bins that hold the wanted ranks
  std::vector<size_t> offsets;       // per chunk and bin: where its candidates go

  StatisticsScratch() = default;
  StatisticsScratch(const StatisticsScratch &) {}
  StatisticsScratch(StatisticsScratch &&) noexcept {}
  StatisticsScratch &operator=(const StatisticsScratch &) { return *this; }
  StatisticsScratch &operator=(StatisticsScratch &&) noexcept { return *this; }
};
#endif

#endif
