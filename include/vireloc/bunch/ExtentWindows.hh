// Order statistics of the radius and half-widths of a bunch (those of
// get_info) without keeping the values: a sample of the bunch (the pilot)
// tells where each wanted rank lies, to within a margin; a pass over the
// bunch then counts the values below each such window and keeps those
// inside it, and the exact value of the rank is selected among the kept
// ones. When a rank falls outside its window after all (a pilot that was
// not representative), select() says so and the caller takes the values
// again the ordinary way. A window of a single value only counts the
// values equal to it, so that many equal values (all y = 0, say) cost
// nothing.
//
// Several records can be collected at once (one per sample of a run), each
// with its own windows; every chunk of the pass keeps its own tallies.
#ifndef VIRELOC_BUNCH_EXTENTWINDOWS_HH
#define VIRELOC_BUNCH_EXTENTWINDOWS_HH

#ifndef SWIG
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// Keys kept by a pass: [0, size) of keys, the rest room to write into
// (never cleared: it is written before it is read).
struct KeyList {
  std::unique_ptr<uint64_t[]> keys;
  size_t size = 0, room = 0;
  // Room for more keys behind the ones held.
  void make_room(size_t more)
  {
    if (room >= size + more + 8)
      return;
    const size_t n = std::max(2 * room, size + more + 8);
    std::unique_ptr<uint64_t[]> grown(new uint64_t[n]);
    std::copy(keys.get(), keys.get() + size, grown.get());
    keys = std::move(grown);
    room = n;
  }
};

// What one chunk saw of one record's windows.
struct WindowTally {
  // Keys below the window, and equal to it when it is a single value.
  uint64_t below[max_windows] = {}, at_lo[max_windows] = {};
  uint64_t max_key[extent_lists] = {};
  KeyList inside[max_windows];  // keys within the bounds of a window of several values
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
  // The windows of record r from the pilot's values: keys[l][0, m) are the
  // keys of list l (r^2, |x|, |y|) of the selected pilot particles. Calls
  // for different records may run at the same time.
  void set_pilot(size_t r, const uint64_t *const (&keys)[extent_lists], size_t m);
  WindowTally &tally(size_t r, size_t chunk) { return tallies_[r * chunks_ + chunk]; }
  const WindowBounds &bounds(size_t r) const { return bounds_[r]; }
  // The order statistics of record r over count selected particles; false
  // when a rank lay outside its window. scratch holds the kept keys.
  bool select(size_t r, size_t count, std::array<Percentiles, extent_lists> &out, std::vector<uint64_t> &scratch) const;

private:
  size_t chunks_ = 0, n_ = 0;
  std::vector<WindowBounds> bounds_;
  std::vector<WindowTally> tallies_;
};

// The order-statistics keys of a particle: those of r^2, |x| and |y|.
inline void extent_keys(double x, double y, uint64_t (&keys)[extent_lists])
{
  const double ax = std::fabs(x), ay = std::fabs(y);
  keys[list_r2] = order_key(radius2(ax, ay));
  keys[list_x] = order_key(ax);
  keys[list_y] = order_key(ay);
}

// The ranks of the 90, 99 and 99.9 % statistics of n > 0 values.
std::array<size_t, 3> percentile_ranks(size_t n);

}  // namespace bunch_statistics_detail
#endif

#endif
