#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/bunch/ExtentWindows.hh"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Eigenvalues>

double stats_wcovariance_m(const double *w, size_t wstride, const double *x, size_t xstride, const double *y, size_t ystride, size_t n, double mean_x, double mean_y)
{
  if (n == 0)
    return std::numeric_limits<double>::quiet_NaN();
  double W = 0.0, W2 = 0.0, sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double wi = w[i * wstride];
    // As in GSL's weighted statistics: entries without positive weight take
    // no part, so whatever they hold (NaN included) cannot leak in.
    if (!(wi > 0.0))
      continue;
    W += wi;
    W2 += wi * wi;
    sum += wi * (x[i * xstride] - mean_x) * (y[i * ystride] - mean_y);
  }
  return sum * W / (W * W - W2);
}

Percentiles radius_percentiles(double *first, double *last)
{
  Percentiles r;
  const size_t n = size_t(last - first);
  if (n == 0)
    return r;
  r.max = *std::max_element(first, last);
  const double m = double(n - 1);
  const size_t k99 = size_t(std::floor(0.99 * m));
  const size_t k90 = size_t(std::floor(0.9 * m));
  const size_t k999 = size_t(std::floor(0.999 * m));
  // Position k99 first; the two other ranks then lie on either side of it.
  // The upper selection starts after k99, so that it cannot move the value
  // found there.
  std::nth_element(first, first + k99, last);
  r.q99 = first[k99];
  if (k90 < k99)
    std::nth_element(first, first + k90, first + k99);
  if (k999 > k99)
    std::nth_element(first + k99 + 1, first + k999, last);
  r.q90 = first[k90];
  r.q999 = first[k999];
  return r;
}

double symmetric_determinant(const MatrixNd &M)
{
  if (M.rows() == 0 || M.rows() != M.cols())
    return 0.0;
  // NaN moments (one selected particle) give a NaN determinant, not the 0 of
  // a solver that gave up on them.
  if (M.hasNaN())
    return std::numeric_limits<double>::quiet_NaN();
  const Eigen::MatrixXd A = M;
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(A, Eigen::EigenvaluesOnly);
  if (solver.info() != Eigen::Success)
    return 0.0;
  return solver.eigenvalues().prod();
}

double rms_area(const MatrixNd &V, int a, int b) { return std::sqrt(V(a, a) * V(b, b) - V(a, b) * V(a, b)); }

double dispersion_free_area(const MatrixNd &V, int a, int ap, int e)
{
  const double Vee = V(e, e);
  return std::sqrt((Vee * (V(a, a) * V(ap, ap) - V(a, ap) * V(a, ap)) - V(a, a) * V(ap, e) * V(ap, e) + 2.0 * V(a, ap) * V(a, e) * V(ap, e) - V(ap, ap) * V(a, e) * V(a, e)) / Vee);
}

FixedEnergyPlane fixed_energy_plane(const MatrixNd &V, int a, int ap, int e)
{
  const double Vee = V(e, e);
  if (Vee == 0.0)
    return {rms_area(V, a, ap), V(a, a), V(a, ap), 0.0, 0.0};
  const double d = V(a, e) / Vee, dp = V(ap, e) / Vee;
  return {dispersion_free_area(V, a, ap, e), V(a, a) - V(a, e) * d, V(a, ap) - V(a, e) * dp, d, dp};
}

double root_volume(const MatrixNd &V, size_t k)
{
  // A variable without spread spans no volume: its row of the covariance is
  // zero, and the determinant exactly 0, where the eigen-solver would leave
  // rounding noise in the smallest eigenvalue.
  for (size_t i = 0; i < k && i < V.size1(); ++i)
    if (V(Eigen::Index(i), Eigen::Index(i)) == 0.0)
      return 0.0;
  const double det = k == V.size1() ? symmetric_determinant(V) : symmetric_determinant(MatrixNd(V.topLeftCorner(Eigen::Index(k), Eigen::Index(k))));
  return std::pow(std::fabs(det), 1.0 / double(k));
}

namespace bunch_statistics_detail {

MatrixNd shifted_covariance6(const double (&q)[21], const double (&S)[6], double n, double f, size_t scaled, double k)
{
  MatrixNd V(6, 6);
  for (size_t u = 0; u < 6; ++u)
    for (size_t v = u; v < 6; ++v) {
      double value = shifted_moment(q[upper6(u, v)], S[u], S[v], n, f);
      if (u == v)
        value = nonnegative(value);
      if (u == scaled)
        value *= k;
      if (v == scaled)
        value *= k;
      V(u, v) = V(v, u) = value;
    }
  return V;
}

namespace {

// Below this many values a serial selection is cheaper than another pass.
constexpr size_t serial_selection = size_t(1) << 15;

// The values of the ascending ranks ranks[0..m) (sorted) of keys[0, size),
// into out; keys is reordered. Large sets are narrowed in parallel: a
// histogram of the key range in 4096 equal bins, the bins of the ranks
// gathered, and the same again inside each, until a set is small or all its
// keys are equal.
void select_keys(size_t nthreads, uint64_t *keys, size_t size, const size_t *ranks, size_t m, uint64_t *out)
{
  if (size <= serial_selection) {
    size_t lo = 0;
    for (size_t r = 0; r < m; ++r) {
      std::nth_element(keys + lo, keys + ranks[r], keys + size);
      out[r] = keys[ranks[r]];
      lo = ranks[r];
    }
    return;
  }
  const size_t chunks = VRL::effective_number_of_threads();
  std::vector<uint64_t> lo_hi(2 * chunks, 0);
  for (size_t j = 0; j < chunks; ++j)
    lo_hi[2 * j] = ~uint64_t(0);
  parallel_for(nthreads, size_t(0), size, [&](size_t j, size_t b, size_t e) {
    uint64_t lo = ~uint64_t(0), hi = 0;
    for (size_t i = b; i < e; ++i) {
      lo = std::min(lo, keys[i]);
      hi = std::max(hi, keys[i]);
    }
    lo_hi[2 * j] = lo;
    lo_hi[2 * j + 1] = hi;
  });
  uint64_t kmin = ~uint64_t(0), kmax = 0;
  for (size_t j = 0; j < chunks; ++j) {
    kmin = std::min(kmin, lo_hi[2 * j]);
    kmax = std::max(kmax, lo_hi[2 * j + 1]);
  }
  if (kmin == kmax) {
    std::fill_n(out, m, kmin);
    return;
  }
  constexpr size_t bins = 4096;
  unsigned shift = 0;
  while (((kmax - kmin) >> shift) >= bins)
    ++shift;
  std::vector<uint64_t> hist(chunks * bins, 0);
  parallel_for(nthreads, size_t(0), size, [&](size_t j, size_t b, size_t e) {
    uint64_t *h = hist.data() + j * bins;
    for (size_t i = b; i < e; ++i)
      ++h[(keys[i] - kmin) >> shift];
  });
  // The bin of each rank and the rank within it.
  std::vector<size_t> bin_of(m), rank_in(m);
  size_t below = 0, r = 0;
  for (size_t bin = 0; bin < bins && r < m; ++bin) {
    size_t total = 0;
    for (size_t j = 0; j < chunks; ++j)
      total += hist[j * bins + bin];
    while (r < m && ranks[r] < below + total) {
      bin_of[r] = bin;
      rank_in[r] = ranks[r] - below;
      ++r;
    }
    below += total;
  }
  // Each distinct bin, in ascending order, with the ranks it holds.
  for (size_t first = 0; first < m;) {
    size_t last = first;
    while (last < m && bin_of[last] == bin_of[first])
      ++last;
    const size_t bin = bin_of[first];
    std::vector<size_t> offset(chunks);
    size_t total = 0;
    for (size_t j = 0; j < chunks; ++j) {
      offset[j] = total;
      total += hist[j * bins + bin];
    }
    std::vector<uint64_t> sub(total);
    parallel_for(nthreads, size_t(0), size, [&](size_t j, size_t b, size_t e) {
      size_t k = offset[j];
      for (size_t i = b; i < e; ++i)
        if (((keys[i] - kmin) >> shift) == bin)
          sub[k++] = keys[i];
    });
    select_keys(nthreads, sub.data(), total, rank_in.data() + first, last - first, out + first);
    first = last;
  }
}


}  // namespace

void prepare_extents(StatisticsScratch &s, size_t n)
{
  const size_t chunks = VRL::effective_number_of_threads();
  s.half_widths.resize(2 * n);
  // Up to here a selection among all the keys costs less than the
  // histograms (about 4 us a thousand particles against 25 us at any size).
  constexpr size_t direct_extents = 2048;
  if (n <= direct_extents)
    s.histograms.clear();  // its memory kept for larger bunches
  else
    s.histograms.resize(chunks * extent_lists * coarse_bins);
  s.max_keys.assign(chunks * extent_lists, 0);
  s.chunk_begin.assign(chunks, 0);
  s.chunk_count.assign(chunks, 0);
}

std::array<Percentiles, extent_lists> select_extents(StatisticsScratch &s, size_t nthreads, size_t n, size_t count)
{
  std::array<Percentiles, extent_lists> result{};
  if (count == 0)
    return result;
  const size_t chunks = s.chunk_count.size();
  const std::array<size_t, 3> ranks = percentile_ranks(count);
  if (s.histograms.empty()) {
    // Few particles: every key of a list is a candidate.
    const double *ax = s.half_widths.data(), *ay = ax + n;
    s.candidates.resize(count);
    uint64_t *keys = s.candidates.data();
    for (size_t l = 0; l < extent_lists; ++l) {
      size_t k = 0;
      uint64_t max_key = 0;
      for (size_t j = 0; j < chunks; ++j)
        for (size_t i = s.chunk_begin[j], e = i + s.chunk_count[j]; i < e; ++i) {
          keys[k] = order_key(l == list_r2 ? radius2(ax[i], ay[i]) : l == list_x ? ax[i] : ay[i]);
          max_key = std::max(max_key, keys[k++]);
        }
      uint64_t values[3];
      const size_t wanted = l == list_r2 ? 3 : 2;
      select_keys(nthreads, keys, k, ranks.data(), wanted, values);
      result[l].max = key_value(max_key);
      result[l].q90 = key_value(values[0]);
      result[l].q99 = key_value(values[1]);
      if (wanted == 3)
        result[l].q999 = key_value(values[2]);
    }
    return result;
  }
  // A chunk without a selected particle, the pass may not even have run it:
  // its histograms and largest keys may be those of an earlier pass.
  auto histogram = [&](size_t j, size_t l, size_t bin) -> uint64_t {
    return s.chunk_count[j] == 0 ? 0 : s.histograms[(j * extent_lists + l) * coarse_bins + bin];
  };
  // Per list the wanted ranks (q999 for the radius only), their coarse bins
  // and the place of each bin's values among the candidates.
  struct Target {
    size_t list, bin, first_rank, ranks, start, size;
  };
  Target targets[7];  // at most 3 + 2 + 2
  size_t ntargets = 0;
  size_t rank_in[extent_lists][3];
  size_t candidates = 0;
  for (size_t l = 0; l < extent_lists; ++l) {
    const size_t wanted = l == list_r2 ? 3 : 2;
    size_t below = 0, r = 0;
    for (size_t bin = 0; bin < coarse_bins && r < wanted; ++bin) {
      size_t total = 0;
      for (size_t j = 0; j < chunks; ++j)
        total += histogram(j, l, bin);
      const size_t first = r;
      while (r < wanted && ranks[r] < below + total) {
        rank_in[l][r] = ranks[r] - below;
        ++r;
      }
      if (r > first) {
        targets[ntargets++] = {l, bin, first, r - first, candidates, total};
        candidates += total;
      }
      below += total;
    }
    uint64_t max_key = 0;
    for (size_t j = 0; j < chunks; ++j)
      if (s.chunk_count[j] > 0)
        max_key = std::max(max_key, s.max_keys[j * extent_lists + l]);
    result[l].max = key_value(max_key);
  }
  s.candidates.resize(candidates);
  // Where chunk j writes the values of each target bin.
  std::vector<size_t> &offsets = s.offsets;
  offsets.resize(chunks * ntargets);
  for (size_t t = 0; t < ntargets; ++t)
    for (size_t j = 0, k = targets[t].start; j < chunks; ++j) {
      offsets[j * ntargets + t] = k;
      k += histogram(j, targets[t].list, targets[t].bin);
    }
  const double *ax = s.half_widths.data(), *ay = ax + n;
  uint64_t *out = s.candidates.data();
  // The targets of list l are [list_first[l], list_first[l + 1]), in
  // ascending bin order; most values lie outside their bin range.
  size_t list_first[extent_lists + 1] = {0, 0, 0, ntargets};
  for (size_t l = 1; l < extent_lists; ++l) {
    list_first[l] = list_first[l - 1];
    while (list_first[l] < ntargets && targets[list_first[l]].list < l)
      ++list_first[l];
  }
  size_t lo[extent_lists], hi[extent_lists];
  for (size_t l = 0; l < extent_lists; ++l) {
    lo[l] = targets[list_first[l]].bin;
    hi[l] = targets[list_first[l + 1] - 1].bin;
  }
  parallel_for(nthreads, size_t(0), chunks, [&](size_t, size_t jb, size_t je) {
    for (size_t j = jb; j < je; ++j) {
      size_t *pos = offsets.data() + j * ntargets;
      auto take = [&](size_t l, uint64_t key) {
        const size_t bin = coarse_bin(key);
        if (bin < lo[l] || bin > hi[l])
          return;
        for (size_t t = list_first[l]; t < list_first[l + 1]; ++t)
          if (bin == targets[t].bin)
            out[pos[t]++] = key;
      };
      const size_t b = s.chunk_begin[j], e = b + s.chunk_count[j];
      for (size_t i = b; i < e; ++i) {
        take(list_r2, order_key(radius2(ax[i], ay[i])));
        take(list_x, order_key(ax[i]));
        take(list_y, order_key(ay[i]));
      }
    }
  });
  for (size_t k = 0; k < ntargets; ++k) {
    const Target &t = targets[k];
    uint64_t values[3];
    select_keys(nthreads, out + t.start, t.size, rank_in[t.list] + t.first_rank, t.ranks, values);
    for (size_t r = 0; r < t.ranks; ++r) {
      const double v = key_value(values[r]);
      const size_t rank = t.first_rank + r;
      (rank == 0 ? result[t.list].q90 : rank == 1 ? result[t.list].q99 : result[t.list].q999) = v;
    }
  }
  return result;
}

}  // namespace bunch_statistics_detail
