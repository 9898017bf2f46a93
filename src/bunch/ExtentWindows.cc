#include "vireloc/bunch/ExtentWindows.hh"

#include <algorithm>
#include <cmath>
#include <limits>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_statistics_detail {

std::array<size_t, 3> percentile_ranks(size_t n)
{
  const double m = double(n - 1);
  return {size_t(std::floor(0.9 * m)), size_t(std::floor(0.99 * m)), size_t(std::floor(0.999 * m))};
}

namespace {

// The value of ascending rank k among the keys of the lists parts[0, count)
// (parts[j] holds size[j] keys), all within [lo, hi]; scratch receives
// keys. The range is cut into 2048 bins and the keys of the rank's bin
// taken, until few are left: the first round reads the lists themselves.
uint64_t select_rank(const uint64_t *const *parts, const size_t *size, size_t count_parts, size_t k, uint64_t lo, uint64_t hi, std::vector<uint64_t> &scratch)
{
  constexpr size_t bins = 2048;
  size_t count[bins];
  size_t n = 0;
  for (size_t j = 0; j < count_parts; ++j)
    n += size[j];
  // Keys of the round in parts (the first) or in scratch.
  bool in_scratch = false;
  const auto for_each_key = [&](auto f) {
    if (in_scratch)
      for (uint64_t key : scratch)
        f(key);
    else
      for (size_t j = 0; j < count_parts; ++j)
        for (size_t i = 0; i < size[j]; ++i)
          f(parts[j][i]);
  };
  while (n > 4 * bins && hi > lo) {
    unsigned shift = 0;
    while (((hi - lo) >> shift) >= bins)
      ++shift;
    std::fill_n(count, bins, size_t(0));
    for_each_key([&](uint64_t key) { ++count[(key - lo) >> shift]; });
    size_t bin = 0, below = 0;
    while (below + count[bin] <= k)
      below += count[bin++];
    std::vector<uint64_t> kept;
    kept.reserve(count[bin]);
    for_each_key([&](uint64_t key) {
      if (((key - lo) >> shift) == bin)
        kept.push_back(key);
    });
    scratch.swap(kept);
    in_scratch = true;
    n = scratch.size();
    k -= below;
    const uint64_t new_lo = lo + (uint64_t(bin) << shift);
    hi = std::min(hi, new_lo + ((uint64_t(1) << shift) - 1));
    lo = new_lo;
  }
  if (hi == lo)
    return lo;
  if (!in_scratch) {
    scratch.clear();
    for_each_key([&](uint64_t key) { scratch.push_back(key); });
  }
  std::nth_element(scratch.begin(), scratch.begin() + long(k), scratch.end());
  return scratch[k];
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
  constexpr size_t most = 6;
  uint32_t histogram[coarse_bins] = {};
  for (size_t i = 0; i < m; ++i)
    ++histogram[coarse_bin(keys[i])];
  // The bins of the ranks in one walk up the histogram, the ranks taken in
  // ascending order.
  size_t order[most], bin_of[most], rank_in[most];
  size_t wanted = 0;
  for (size_t i = 0; i < count; ++i) {
    values[i] = ranks[i] < 0 ? 0 : std::numeric_limits<uint64_t>::max();
    bin_of[i] = coarse_bins;
    if (ranks[i] >= 0 && size_t(ranks[i]) < m)
      order[wanted++] = i;
  }
  for (size_t o = 1; o < wanted; ++o)
    for (size_t q = o; q > 0 && ranks[order[q]] < ranks[order[q - 1]]; --q)
      std::swap(order[q], order[q - 1]);
  // Per bin, which ranks lie in it (bit i for rank i).
  unsigned char ranks_in_bin[coarse_bins] = {};
  size_t below = 0, bin = 0;
  for (size_t o = 0; o < wanted; ++o) {
    const size_t i = order[o], rank = size_t(ranks[i]);
    while (below + histogram[bin] <= rank)
      below += histogram[bin++];
    bin_of[i] = bin;
    rank_in[i] = rank - below;
    ranks_in_bin[bin] = static_cast<unsigned char>(ranks_in_bin[bin] | 1u << i);
  }
  // The keys of the wanted bins, in one pass.
  std::vector<uint64_t> in_bin[most];
  if (wanted > 0)
    for (size_t j = 0; j < m; ++j)
      if (unsigned bits = ranks_in_bin[coarse_bin(keys[j])])
        for (; bits; bits &= bits - 1)
          in_bin[__builtin_ctz(bits)].push_back(keys[j]);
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
  // Ranks of the pilot around each wanted one, and their values, list by
  // list (the lists on the pool's threads).
  long ranks[extent_lists][6];
  uint64_t values[extent_lists][6];
  const auto wanted_of = [](size_t l) -> size_t { return l == list_r2 ? 3 : 2; };
  for (size_t l = 0; l < extent_lists; ++l)
    for (size_t q = 0; q < wanted_of(l); ++q) {
      const double p = quantiles[q];
      const double centre = p * (double(m) - 1.0);
      const double margin = margin_sigmas * std::sqrt(double(m) * p * (1.0 - p)) + margin_ranks;
      ranks[l][2 * q] = long(std::floor(centre - margin));
      ranks[l][2 * q + 1] = long(std::ceil(centre + margin));
    }
  parallel_for(VRL::number_of_threads, size_t(0), size_t(extent_lists), [&](size_t, size_t lb, size_t le) {
    for (size_t l = lb; l < le; ++l)
      pilot_values(pilot_keys[l], m, ranks[l], 2 * wanted_of(l), values[l]);
  });
  for (size_t l = 0; l < extent_lists; ++l) {
    const size_t wanted = wanted_of(l);
    for (size_t q = 0; q < wanted; ++q) {
      const size_t w = b.count++;
      b.list[w] = uint8_t(l);
      b.rank[w] = uint8_t(q);
      b.lo[w] = values[l][2 * q];
      b.hi[w] = std::max(values[l][2 * q], values[l][2 * q + 1]);
      const long first = std::max(ranks[l][2 * q], 0L), last = std::min(ranks[l][2 * q + 1], long(m) - 1);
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
  // The windows on the pool's threads (inline when this runs on one of
  // them), each with a scratch list of its own.
  uint64_t keys[max_windows];
  char found[max_windows];
  parallel_for(VRL::number_of_threads, size_t(0), b.count, [&](size_t, size_t wb, size_t we) {
    std::vector<uint64_t> own;
    std::vector<uint64_t> &work = wb == 0 ? scratch : own;
    for (size_t w = wb; w < we; ++w) {
      uint64_t below = 0, at_lo = 0, inside = 0;
      for (size_t c = 0; c < chunks_; ++c) {
        below += t[c].below[w];
        at_lo += t[c].at_lo[w];
        inside += t[c].inside[w].size;
      }
      const size_t R = ranks[b.rank[w]];
      const uint64_t k = R - below;
      found[w] = R >= below && (b.lo[w] == b.hi[w] ? k < at_lo : k < inside);
      if (!found[w])
        continue;
      if (b.lo[w] == b.hi[w]) {
        keys[w] = b.lo[w];
        continue;
      }
      std::vector<const uint64_t *> parts(chunks_);
      std::vector<size_t> sizes(chunks_);
      for (size_t c = 0; c < chunks_; ++c) {
        parts[c] = t[c].inside[w].keys.get();
        sizes[c] = t[c].inside[w].size;
      }
      keys[w] = select_rank(parts.data(), sizes.data(), chunks_, k, b.lo[w], b.hi[w], work);
    }
  });
  for (size_t w = 0; w < b.count; ++w) {
    if (!found[w])
      return false;
    Percentiles &p = out[b.list[w]];
    (b.rank[w] == 0 ? p.q90 : b.rank[w] == 1 ? p.q99 : p.q999) = key_value(keys[w]);
  }
  return true;
}

}  // namespace bunch_statistics_detail
