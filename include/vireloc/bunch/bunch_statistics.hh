// Numerical kernels of the bunch statistics (Bunch6d::get_info,
// Bunch6dT::get_info): a weighted covariance with the normalisation of GSL's
// weighted variance, the order statistics of a list of radii or half-widths,
// the determinant of a covariance matrix, and the chunked parallel sums that
// keep the results reproducible for a given thread count.
#ifndef VIRELOC_BUNCH_BUNCH_STATISTICS_HH
#define VIRELOC_BUNCH_BUNCH_STATISTICS_HH

#ifndef SWIG
#include <array>
#include <cstddef>
#include <vector>

#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

// Sum w (x - mean_x)(y - mean_y) W / (W^2 - W2) over the entries of positive
// weight, W = Sum w, W2 = Sum w^2: unit weights give the n - 1 sample
// covariance, and x = y gives gsl_stats_wvariance_m. NaN for n = 0.
double stats_wcovariance_m(const double *w, size_t wstride, const double *x, size_t xstride, const double *y, size_t ystride, size_t n, double mean_x, double mean_y);

// The largest value and the values of ascending rank floor(q (n - 1)) for
// q = 0.9, 0.99, 0.999 of [first, last), found by selection; the range is
// reordered. All zero for an empty range.
struct Percentiles {
  double max = 0.0, q90 = 0.0, q99 = 0.0, q999 = 0.0;
};
Percentiles radius_percentiles(double *first, double *last);
inline Percentiles radius_percentiles(std::vector<double> &values) { return radius_percentiles(values.data(), values.data() + values.size()); }

// Product of the eigenvalues of a symmetric matrix (its lower triangle is
// read); 0 for an empty or non-square matrix or when the solver fails, NaN
// when an entry is NaN.
double symmetric_determinant(const MatrixNd &M);

namespace bunch_statistics_detail {

template <size_t K>
using Sums = std::array<double, K>;

// Runs body(chunk, b, e, sums) over the chunks of [0, n) and adds the chunk
// sums in chunk order. partial[j] keeps the sums of chunk j. The chunking,
// hence every rounding, depends only on n and nthreads.
template <size_t K, typename Body>
Sums<K> chunked_sums(size_t nthreads, size_t n, std::vector<Sums<K>> &partial, Body body)
{
  partial.assign(VRL::effective_number_of_threads(), Sums<K>{});
  parallel_for(nthreads, size_t(0), n, [&](size_t j, size_t b, size_t e) {
    Sums<K> acc{};
    body(j, b, e, acc);
    partial[j] = acc;
  });
  Sums<K> total{};
  for (const Sums<K> &p : partial)
    for (size_t k = 0; k < K; ++k)
      total[k] += p[k];
  return total;
}

// Index of entry (k, l), k <= l, of the upper triangle of a 6 x 6 matrix
// stored row by row (21 entries).
constexpr size_t upper6(size_t k, size_t l) { return k * 6 - k * (k + 1) / 2 + l; }

}  // namespace bunch_statistics_detail
#endif

#endif
