// Order statistics of the radius and half-widths of a bunch (those of
// get_info) without keeping the values: a sample of the bunch (the pilot)
// tells where each wanted rank lies, to within a margin; a pass over the
// bunch then counts the values below each such window and keeps those
// inside it, and the exact value of the rank is selected among the kept
// ones. When a rank falls outside its window after all (a pilot that was
// not representative), select() says so and the caller takes the values
// again the ordinary way. The values equal to the bounds of a window are
// counted, not kept, so that many equal values (all y = 0, say) cost
// nothing.
//
// Several records can be collected at once (one per sample of a run), each
// with its own windows; every chunk of the pass keeps its own tallies.
#ifndef VIRELOC_BUNCH_EXTENTWINDOWS_HH
#define VIRELOC_BUNCH_EXTENTWINDOWS_HH

#ifndef SWIG
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vireloc/bunch/bunch_statistics.hh"

namespace bunch_statistics_detail {

// At most 3 ranks of the radius and 2 of each half-width.
constexpr size_t max_windows = 7;

// The windows of one record: window w covers the keys [lo[w], hi[w]] of
// list list[w] (ExtentList).
struct WindowBounds {
  size_t count = 0;
  uint64_t lo[max_windows] = {}, hi[max_windows] = {};
  uint8_t list[max_windows] = {};
  uint8_t rank[max_windows] = {};     // 0, 1, 2: the 90, 99 or 99.9 % rank
  size_t expected[max_windows] = {};  // keys expected strictly inside, over the whole bunch
};

// Keys kept by a pass: [0, size) of keys, the rest room to write into.
struct KeyList {
  std::vector<uint64_t> keys;
  size_t size = 0;
  // Room for more keys behind the ones held.
  void make_room(size_t more)
  {
    if (keys.size() < size + more + 8)
      keys.resize(std::max(2 * keys.size(), size + more + 8));
  }
};

// What one chunk saw of one record's windows.
struct WindowTally {
  uint64_t below[max_windows] = {}, at_lo[max_windows] = {}, at_hi[max_windows] = {};
  uint64_t max_key[extent_lists] = {};
  KeyList inside[max_windows];  // keys strictly between the bounds
  size_t cap[max_windows] = {};               // more inside than this: the window failed
  bool overflow = false;

  void reset(const WindowBounds &bounds, size_t chunks);
};

class ExtentWindows {
public:
  // The margin of the windows around the pilot's ranks: this many standard
  // deviations of a sample quantile, and this many ranks more. Tests narrow
  // it to make windows miss.
  static inline double margin_sigmas = 6.0, margin_ranks = 4.0;

  // records records, chunks chunks of the pass, over a bunch of n particles.
  void prepare(size_t records, size_t chunks, size_t n);
  // The windows of record r from the pilot's values: the keys of each list
  // (r^2, |x|, |y|) of the selected pilot particles.
  void set_pilot(size_t r, std::array<std::vector<uint64_t>, extent_lists> &pilot_keys);
  WindowTally &tally(size_t r, size_t chunk) { return tallies_[r * chunks_ + chunk]; }
  const WindowBounds &bounds(size_t r) const { return bounds_[r]; }
  // The order statistics of record r over count selected particles; false
  // when a rank lay outside its window. scratch holds the kept keys.
  bool select(size_t r, size_t count, std::array<Percentiles, extent_lists> &out, std::vector<uint64_t> &scratch) const;

private:
  // The pilot's values at the given ranks (0 below the first, the largest
  // key past the last); keys is left as it is.
  void pilot_values(std::vector<uint64_t> &keys, const long *ranks, size_t count, uint64_t *values);

  size_t chunks_ = 0, n_ = 0;
  std::vector<size_t> histogram_;
  std::vector<uint64_t> in_bin_;
  std::vector<WindowBounds> bounds_;
  std::vector<WindowTally> tallies_;
};

// The ranks of the 90, 99 and 99.9 % statistics of n > 0 values.
std::array<size_t, 3> percentile_ranks(size_t n);

}  // namespace bunch_statistics_detail
#endif

#endif
