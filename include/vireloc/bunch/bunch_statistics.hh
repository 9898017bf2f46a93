// Numerical kernels of the bunch statistics (Bunch6d::get_info,
// Bunch6dT::get_info): a weighted covariance with the normalisation of GSL's
// weighted variance, the order statistics of a list of radii or half-widths,
// the determinant of a covariance matrix, the rms areas and volumes taken
// from it, and the chunked parallel sums that keep the results reproducible
// for a given thread count, with the steps both get_info share around them.
#ifndef VIRELOC_BUNCH_BUNCH_STATISTICS_HH
#define VIRELOC_BUNCH_BUNCH_STATISTICS_HH

#ifndef SWIG
#include <array>
#include <cmath>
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

// sqrt(V(a, a) V(b, b) - V(a, b)^2): the rms area of the plane (a, b) of a
// covariance matrix.
double rms_area(const MatrixNd &V, int a, int b);
// The rms area of the plane (a, ap) once the correlations with the variable e
// are taken out (the dispersion-free emittance); V(e, e) must not be 0.
double dispersion_free_area(const MatrixNd &V, int a, int ap, int e);
// |det|^(1/k) of the leading k x k block of a covariance matrix (k >= 1).
double root_volume(const MatrixNd &V, size_t k);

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

// Adds d[u] d[v] to acc[upper6(u, v)] for u <= v.
template <size_t K>
inline void add_products_upper6(Sums<K> &acc, const double (&d)[6])
{
  static_assert(K >= 21);
  for (size_t u = 0, q = 0; u < 6; ++u)
    for (size_t v = u; v < 6; ++v, ++q)
      acc[q] += d[u] * d[v];
}

// The symmetric 6 x 6 matrix of the sums s[upper6(u, v)] times f; the row
// and column scaled (when below 6) are further multiplied by k.
template <size_t K>
MatrixNd covariance6(const Sums<K> &s, double f, size_t scaled = 6, double k = 1.0)
{
  MatrixNd V(6, 6);
  for (size_t u = 0; u < 6; ++u)
    for (size_t v = u; v < 6; ++v) {
      double value = s[upper6(u, v)] * f;
      if (u == scaled)
        value *= k;
      if (v == scaled)
        value *= k;
      V(u, v) = V(v, u) = value;
    }
  return V;
}

// Where each chunk of a second pass starts writing its selected particles:
// offsets[j] is the sum of partial[i][count] over the chunks i < j of the
// first pass (same chunking).
template <size_t K>
void chunk_offsets(const std::vector<Sums<K>> &partial, size_t count, std::vector<size_t> &offsets)
{
  offsets.resize(partial.size());
  for (size_t j = 0, offset = 0; j < partial.size(); ++j) {
    offsets[j] = offset;
    offset += size_t(partial[j][count]);
  }
}

// The transverse extents of the selected particle at list position k: its
// squared radius in r2, |x| in ax and |y| in ay.
inline void put_extents(double *r2, double *ax, double *ay, size_t k, double x, double y)
{
  r2[k] = x * x + y * y;
  ax[k] = std::fabs(x);
  ay[k] = std::fabs(y);
}

// rmax..., xmax... and ymax... of a statistics record from the three lists of
// count extents (reordered), one list per task.
template <typename Info>
void set_extents(Info &info, size_t nthreads, double *r2, double *ax, double *ay, size_t count)
{
  Percentiles pr, px, py;
  parallel_for(nthreads, 0, 3, [&](size_t, int b, int e) {
    for (int f = b; f < e; ++f) {
      if (f == 0)
        pr = radius_percentiles(r2, r2 + count);
      else if (f == 1)
        px = radius_percentiles(ax, ax + count);
      else
        py = radius_percentiles(ay, ay + count);
    }
  });
  info.rmax = std::sqrt(pr.max);
  info.rmax90 = std::sqrt(pr.q90);
  info.rmax99 = std::sqrt(pr.q99);
  info.rmax99p9 = std::sqrt(pr.q999);
  info.xmax = px.max;
  info.xmax90 = px.q90;
  info.xmax99 = px.q99;
  info.ymax = py.max;
  info.ymax90 = py.q90;
  info.ymax99 = py.q99;
}

}  // namespace bunch_statistics_detail
#endif

#endif
