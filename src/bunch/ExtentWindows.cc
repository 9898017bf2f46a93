#include "vireloc/bunch/ExtentWindows.hh"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bunch_statistics_detail {

std::array<size_t, 3> percentile_ranks(size_t n)
{
  const double m = double(n - 1);
  return {size_t(std::floor(0.9 * m)), size_t(std::floor(0.99 * m)), size_t(std::floor(0.999 * m))};
}

namespace {

// The value of ascending rank k of keys[0, n), all within [lo, hi]; keys is
// reordered. The range is cut into 2048 bins and the keys of the rank's bin
// taken, until few are left.
uint64_t select_rank(uint64_t *keys, size_t n, size_t k, uint64_t lo, uint64_t hi)
{
  constexpr size_t bins = 2048;
  size_t count[bins];
  while (n > 4 * bins && hi > lo) {
    unsigned shift = 0;
    while (((hi - lo) >> shift) >= bins)
      ++shift;
    std::fill_n(count, bins, size_t(0));
    for (size_t i = 0; i < n; ++i)
      ++count[(keys[i] - lo) >> shift];
    size_t bin = 0, below = 0;
    while (below + count[bin] <= k)
      below += count[bin++];
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
      if (((keys[i] - lo) >> shift) == bin)
        keys[m++] = keys[i];
    n = m;
    k -= below;
    const uint64_t new_lo = lo + (uint64_t(bin) << shift);
    hi = std::min(hi, new_lo + ((uint64_t(1) << shift) - 1));
    lo = new_lo;
  }
  if (hi == lo)
    return lo;
  std::nth_element(keys, keys + k, keys + n);
  return keys[k];
}

}  // namespace

void WindowTally::reset(const WindowBounds &bounds, size_t chunks)
{
  for (size_t w = 0; w < max_windows; ++w) {
    below[w] = at_lo[w] = 0;
    inside[w].size = 0;
    // A chunk may hold all the keys of a window (a bunch ordered by x);
    // beyond twice the expected number the pilot was plainly wrong.
    cap[w] = 2 * bounds.expected[w] + 4096;
    const size_t likely = bounds.expected[w] / std::max<size_t>(chunks, 1);
    if (w < bounds.count)
      inside[w].make_room(likely + likely / 2 + 256);
  }
  for (uint64_t &k : max_key)
    k = 0;
  overflow = false;
}

void ExtentWindows::prepare(size_t records, size_t chunks, size_t n)
{
  chunks_ = chunks;
  n_ = n;
  bounds_.assign(records, WindowBounds{});
  if (tallies_.size() < records * chunks)
    tallies_.resize(records * chunks);
}

namespace {

// The values of the given ranks among keys[0, m) (0 below the first, the
// largest key past the last): the coarse bin of each rank, then the exact
// value among the keys of that bin.
void pilot_values(const uint64_t *keys, size_t m, const long *ranks, size_t count, uint64_t *values)
{
  std::vector<size_t> histogram(coarse_bins, 0);
  for (size_t i = 0; i < m; ++i)
    ++histogram[coarse_bin(keys[i])];
  size_t bin_of[6], rank_in[6];
  for (size_t i = 0; i < count; ++i) {
    values[i] = ranks[i] < 0 ? 0 : std::numeric_limits<uint64_t>::max();
    bin_of[i] = coarse_bins;
    if (ranks[i] < 0 || size_t(ranks[i]) >= m)
      continue;
    size_t below = 0, bin = 0;
    while (below + histogram[bin] <= size_t(ranks[i]))
      below += histogram[bin++];
    bin_of[i] = bin;
    rank_in[i] = size_t(ranks[i]) - below;
  }
  // The keys of the wanted bins, in one pass.
  std::vector<uint64_t> in_bin[6];
  size_t lo_bin = coarse_bins, hi_bin = 0;
  for (size_t i = 0; i < count; ++i)
    if (bin_of[i] < coarse_bins) {
      lo_bin = std::min(lo_bin, bin_of[i]);
      hi_bin = std::max(hi_bin, bin_of[i]);
    }
  if (lo_bin < coarse_bins)
    for (size_t j = 0; j < m; ++j) {
      const size_t bin = coarse_bin(keys[j]);
      if (bin < lo_bin || bin > hi_bin)
        continue;
      for (size_t i = 0; i < count; ++i)
        if (bin_of[i] == bin)
          in_bin[i].push_back(keys[j]);
    }
  for (size_t i = 0; i < count; ++i) {
    if (bin_of[i] == coarse_bins)
      continue;
    std::vector<uint64_t> &v = in_bin[i];
    std::nth_element(v.begin(), v.begin() + long(rank_in[i]), v.end());
    values[i] = v[rank_in[i]];
  }
}

}  // namespace

void ExtentWindows::set_pilot(size_t r, const uint64_t *const (&pilot_keys)[extent_lists], size_t m)
{
  static const double quantiles[3] = {0.9, 0.99, 0.999};
  WindowBounds &b = bounds_[r];
  b.count = 0;
  for (size_t l = 0; l < extent_lists; ++l) {
    const size_t wanted = l == list_r2 ? 3 : 2;
    // Ranks of the pilot around each wanted one.
    long ranks[6];
    for (size_t q = 0; q < wanted; ++q) {
      const double p = quantiles[q];
      const double centre = p * (double(m) - 1.0);
      const double margin = margin_sigmas * std::sqrt(double(m) * p * (1.0 - p)) + margin_ranks;
      ranks[2 * q] = long(std::floor(centre - margin));
      ranks[2 * q + 1] = long(std::ceil(centre + margin));
    }
    uint64_t values[6];
    pilot_values(pilot_keys[l], m, ranks, 2 * wanted, values);
    for (size_t q = 0; q < wanted; ++q) {
      const size_t w = b.count++;
      b.list[w] = uint8_t(l);
      b.rank[w] = uint8_t(q);
      b.lo[w] = values[2 * q];
      b.hi[w] = std::max(values[2 * q], values[2 * q + 1]);
      const long first = std::max(ranks[2 * q], 0L), last = std::min(ranks[2 * q + 1], long(m) - 1);
      const double fraction = m == 0 ? 1.0 : double(std::max(last - first + 1, 1L)) / double(m);
      b.expected[w] = size_t(fraction * double(n_)) + 1;
    }
  }
  for (size_t c = 0; c < chunks_; ++c)
    tally(r, c).reset(b, chunks_);
}

bool ExtentWindows::select(size_t r, size_t count, std::array<Percentiles, extent_lists> &out, std::vector<uint64_t> &scratch) const
{
  out = {};
  if (count == 0)
    return true;
  const WindowBounds &b = bounds_[r];
  const WindowTally *t = tallies_.data() + r * chunks_;
  for (size_t c = 0; c < chunks_; ++c)
    if (t[c].overflow)
      return false;
  for (size_t l = 0; l < extent_lists; ++l) {
    uint64_t m = 0;
    for (size_t c = 0; c < chunks_; ++c)
      m = std::max(m, t[c].max_key[l]);
    out[l].max = key_value(m);
  }
  const std::array<size_t, 3> ranks = percentile_ranks(count);
  for (size_t w = 0; w < b.count; ++w) {
    uint64_t below = 0, at_lo = 0, inside = 0;
    for (size_t c = 0; c < chunks_; ++c) {
      below += t[c].below[w];
      at_lo += t[c].at_lo[w];
      inside += t[c].inside[w].size;
    }
    const size_t R = ranks[b.rank[w]];
    if (R < below)
      return false;
    const uint64_t k = R - below;
    uint64_t key;
    if (b.lo[w] == b.hi[w]) {
      if (k >= at_lo)
        return false;
      key = b.lo[w];
    } else {
      if (k >= inside)
        return false;
      scratch.clear();
      for (size_t c = 0; c < chunks_; ++c)
        scratch.insert(scratch.end(), t[c].inside[w].keys.get(), t[c].inside[w].keys.get() + t[c].inside[w].size);
      key = select_rank(scratch.data(), scratch.size(), k, b.lo[w], b.hi[w]);
    }
    Percentiles &p = out[b.list[w]];
    (b.rank[w] == 0 ? p.q90 : b.rank[w] == 1 ? p.q99 : p.q999) = key_value(key);
  }
  return true;
}

}  // namespace bunch_statistics_detail
