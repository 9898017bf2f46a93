// Numerical kernels of the bunch statistics (Bunch6d::get_info,
// Bunch6dT::get_info): a weighted covariance with the normalisation of GSL's
// weighted variance, the order statistics of a list of radii or half-widths,
// the determinant of a covariance matrix, the rms areas and volumes taken
// from it, and the stretched parallel sums that make the results the same at
// every thread count, with the steps both get_info share around them: one
// pass over the particles for the sums of every mean and second moment and
// for the coarse histograms of the order statistics, then an exact parallel
// selection among the few values of the bins that hold the ranks.
//
// Every sum runs over fixed stretches of sum_stretch particles: each stretch
// is summed on its own, whichever thread takes it, and the stretch sums are
// added in stretch order. The rounding thus depends on the particles and
// their order alone.
//
// Second moments come from sums of deviations from a reference value (the
// first selected particle's): Sum d_u d_v - Sum d_u Sum d_v / n. Identical
// values thus give exactly 0, and the sums keep the accuracy of a centred
// pass while the reference lies within a few rms of the mean, as a particle
// of the bunch does.
#ifndef VIRELOC_BUNCH_BUNCH_STATISTICS_HH
#define VIRELOC_BUNCH_BUNCH_STATISTICS_HH

#ifndef SWIG
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <utility>
#include <vector>

#include "vireloc/bunch/KahanSum.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/StatisticsScratch.hh"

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
// The plane (a, ap) of the beam at fixed e (its betatron part): the rms
// area, the covariances <a a> and <a ap> with the correlations with e taken
// out, and the dispersions V(a, e) / V(e, e), V(ap, e) / V(e, e). When V(e, e)
// is 0, the plain plane and dispersions 0.
struct FixedEnergyPlane {
  double area, aa, aap, d, dp;
};
FixedEnergyPlane fixed_energy_plane(const MatrixNd &V, int a, int ap, int e);
// |det|^(1/k) of the leading k x k block of a covariance matrix (k >= 1);
// exactly 0 when one of its variances is 0.
double root_volume(const MatrixNd &V, size_t k);

namespace bunch_statistics_detail {

template <size_t K>
using Sums = std::array<double, K>;

// Particles per stretch of the sums. A constant, so that the stretches, and
// with them every rounding, do not follow the thread count; a multiple of
// the 512 particles the lane kernels take at a time.
constexpr size_t sum_stretch = 4096;
inline size_t sum_stretches(size_t n) { return (n + sum_stretch - 1) / sum_stretch; }
inline size_t stretch_begin(size_t k) { return k * sum_stretch; }
inline size_t stretch_end(size_t k, size_t n) { return std::min(n, (k + 1) * sum_stretch); }

// Runs chunk(j, kb, ke) on the pool over the stretches of [0, n): chunk j
// (an index for per-thread state) takes the stretches [kb, ke), in order.
template <typename F>
void for_stretch_chunks(size_t nthreads, size_t n, F chunk)
{
  parallel_for(nthreads, size_t(0), sum_stretches(n), chunk);
}

template <size_t K>
inline void add_sums(Sums<K> &total, const Sums<K> &part)
{
  for (size_t k = 0; k < K; ++k)
    total[k] += part[k];
}
template <typename Acc>
inline void add_sums(Acc &total, const Acc &part)
{
  total.add(part);
}

// Runs body(j, b, e, acc) for every stretch [b, e) of [0, n), each into an
// accumulator of its own (chunk j's thread), and adds the stretch
// accumulators in stretch order; partial keeps them.
template <typename Acc, typename Body>
Acc stretch_reduce(size_t nthreads, size_t n, std::vector<Acc> &partial, Body body)
{
  partial.assign(sum_stretches(n), Acc{});
  for_stretch_chunks(nthreads, n, [&](size_t j, size_t kb, size_t ke) {
    for (size_t k = kb; k < ke; ++k)
      body(j, stretch_begin(k), stretch_end(k, n), partial[k]);
  });
  Acc total{};
  for (const Acc &p : partial)
    add_sums(total, p);
  return total;
}

// Compensated sums of the two terms f(p) gives (a std::pair) over the
// valid particles of a stretch [b, e), particle i into lane i mod 4
// (independent chains, which the latency of a compensated add would
// otherwise serialise); the lane sums, with their pending corrections, are
// added to acc in lane order. Stretch sums added in stretch order
// (stretch_reduce) keep their accuracy at every bunch size and do not
// depend on the thread count.
struct CompensatedPair {
  KahanSum a, b;
  void add(const CompensatedPair &o)
  {
    a += o.a;
    b += o.b;
  }
};
template <typename P, typename F>
void add_compensated(const std::vector<P> &particles, size_t b, size_t e, CompensatedPair &acc, F f)
{
  constexpr size_t lanes = 4;
  static_assert(sum_stretch % lanes == 0);
  CompensatedPair lane[lanes];
  for (size_t i = b; i < e; ++i)
    if (particles[i].is_valid()) {
      const auto [u, v] = f(particles[i]);
      lane[i % lanes].a += u;
      lane[i % lanes].b += v;
    }
  for (const CompensatedPair &l : lane)
    acc.add(l);
}

// Index of entry (k, l), k <= l, of the upper triangle of a 6 x 6 matrix
// stored row by row (21 entries).
constexpr size_t upper6(size_t k, size_t l) { return k * 6 - k * (k + 1) / 2 + l; }

// Adds d[u] d[v] to q[upper6(u, v)] for u <= v.
inline void add_products_upper6(double (&q)[21], const double (&d)[6])
{
  for (size_t u = 0, k = 0; u < 6; ++u)
    for (size_t v = u; v < 6; ++v, ++k)
      q[k] += d[u] * d[v];
}

// A variance that rounding took below 0 is 0; NaN stays NaN.
inline double nonnegative(double v) { return v < 0.0 ? 0.0 : v; }

// The symmetric 6 x 6 covariance matrix from the sums of products q and of
// deviations S of n values, times f; the row and column scaled (when below
// 6) are further multiplied by k.
MatrixNd shifted_covariance6(const double (&q)[21], const double (&S)[6], double n, double f, size_t scaled = 6, double k = 1.0);

// Asks for the record a few ahead of particles[i] (within [.., e)): the
// sums spend long enough on each record that the hardware alone would not
// keep enough of them in flight to read at the speed of memory.
template <typename P>
inline void prefetch_ahead(const std::vector<P> &particles, size_t i, size_t e)
{
  constexpr size_t ahead = 8;
  if (i + ahead < e) {
    const char *next = reinterpret_cast<const char *>(&particles[i + ahead]);
    for (size_t line = 0; line < sizeof(P); line += 64)
      __builtin_prefetch(next + line);
  }
}

// Calls f(takes) with a predicate equal to the selector: the base rule
// inlined when the selector is the base itself, the virtual call otherwise.
template <typename P>
struct BaseRule {
  static constexpr bool base_rule = true;
  bool operator()(const P &p) const { return p.is_valid(); }
};
template <typename P>
struct SelectorRule {
  static constexpr bool base_rule = false;
  const ParticleSelector &selector;
  bool operator()(const P &p) const { return selector(p); }
};
template <typename P, typename F>
void with_predicate(const ParticleSelector &selector, F &&f)
{
  if (typeid(selector) == typeid(ParticleSelector))
    f(BaseRule<P>{});
  else
    f(SelectorRule<P>{selector});
}

// The first particle that takes accepts, or nullptr; each chunk stops at its
// first hit, so this costs next to nothing when a selected particle comes
// early.
template <typename P, typename Takes>
const P *first_selected(size_t nthreads, const std::vector<P> &particles, const Takes &takes)
{
  if (particles.empty())
    return nullptr;
  if (takes(particles[0]))
    return &particles[0];
  const size_t none = particles.size();
  std::vector<size_t> first(VRL::effective_number_of_threads(), none);
  parallel_for(nthreads, size_t(1), particles.size(), [&](size_t j, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i)
      if (takes(particles[i])) {
        first[j] = i;
        return;
      }
  });
  for (size_t i : first)
    if (i != none)
      return &particles[i];
  return nullptr;
}

// The value a deviation is taken from: v itself when finite, else 0 (a
// deviation from an infinite reference would be NaN).
inline double shift_of(double v) { return std::isfinite(v) ? v : 0.0; }

// Second moment from sums of deviations: (Sum d_u d_v - Sum d_u Sum d_v / n) f.
inline double shifted_moment(double suv, double su, double sv, double n, double f) { return (suv - su * sv / n) * f; }

// ---- order statistics: radius, |x| and |y| of the selected particles ----

enum ExtentList : size_t { list_r2, list_x, list_y, extent_lists };

// Non-negative doubles (and NaN, above +Inf) ordered as unsigned integers.
inline uint64_t order_key(double v)
{
  uint64_t k;
  std::memcpy(&k, &v, sizeof k);
  return k & 0x7fffffffffffffffULL;
}

inline double key_value(uint64_t k)
{
  double v;
  std::memcpy(&v, &k, sizeof v);
  return v;
}

// 32 bins per octave from 2^-64 to 2^64; smaller values (0 among them) fall
// into the first bin, larger ones, infinities and NaN into the last.
constexpr size_t coarse_bins = 4096;
inline size_t coarse_bin(uint64_t key)
{
  constexpr uint64_t low = uint64_t(1023 - 64) << 5;
  const uint64_t b = key >> 47;  // exponent and five leading mantissa bits
  return b < low ? 0 : size_t(std::min<uint64_t>(b - low, coarse_bins - 1));
}

// The transverse coordinates whose extents the records give.
inline double transverse_x(const Particle &p) { return p.x; }
inline double transverse_y(const Particle &p) { return p.y; }
inline double transverse_x(const ParticleT &p) { return p.X; }
inline double transverse_y(const ParticleT &p) { return p.Y; }

// The squared radius, computed in one place so that every pass bins it alike.
inline double radius2(double ax, double ay) { return ax * ax + ay * ay; }

// Sizes the scratch for a pass over n particles; every chunk starts empty,
// whether the pass runs it or not. A pass over a few thousand particles
// keeps no histograms (s.histograms is left empty): its order statistics
// are selected from all the keys, which costs less than clearing and
// reading the histograms and gives the same values.
void prepare_extents(StatisticsScratch &s, size_t n);

// Collects the extents of the selected particles of chunk j (first index b)
// during the moments pass: |x| and |y| into the chunk's own part of the
// half-width lists, and the coarse histograms and largest keys of the lists.
class ChunkExtents {
public:
  ChunkExtents(StatisticsScratch &s, size_t j, size_t b, size_t n)
      : s_(s), j_(j), ax_(s.half_widths.data() + b), ay_(s.half_widths.data() + n + b),
        hist_(s.histograms.empty() ? nullptr : s.histograms.data() + j * extent_lists * coarse_bins)
  {
    if (hist_)
      std::fill_n(hist_, extent_lists * coarse_bins, uint64_t(0));
    s.chunk_begin[j] = b;
  }
  ~ChunkExtents()
  {
    s_.chunk_count[j_] = k_;
    for (size_t l = 0; l < extent_lists; ++l)
      s_.max_keys[j_ * extent_lists + l] = max_[l];
  }
  void add(double x, double y)
  {
    const double ax = std::fabs(x), ay = std::fabs(y);
    ax_[k_] = ax;
    ay_[k_] = ay;
    ++k_;
    count(list_r2, order_key(radius2(ax, ay)));
    count(list_x, order_key(ax));
    count(list_y, order_key(ay));
  }

private:
  void count(size_t l, uint64_t key)
  {
    if (hist_)
      ++hist_[l * coarse_bins + coarse_bin(key)];
    max_[l] = std::max(max_[l], key);
  }
  StatisticsScratch &s_;
  size_t j_, k_ = 0;
  double *ax_, *ay_;
  uint64_t *hist_;
  uint64_t max_[extent_lists] = {0, 0, 0};
};

// The order statistics of the three lists collected by ChunkExtents (count
// selected particles in all): each rank is located in the summed coarse
// histograms, the values of its bin are gathered in parallel and the exact
// value of the rank selected among them. The same ranks as radius_percentiles
// (q999 of the half-widths is left 0).
std::array<Percentiles, extent_lists> select_extents(StatisticsScratch &s, size_t nthreads, size_t n, size_t count);

// The pass of get_info may first bring the particles it reads up to date:
// advance(chunk, b, e) is called for pieces [b, e) of at most pass_block
// particles of the chunk, in order, each just before the pass reads it.
constexpr size_t pass_block = 512;
static_assert(sum_stretch % pass_block == 0);
struct NoAdvance {
  void operator()(size_t, size_t, size_t) const {}
};

// The one pass of get_info over particles (either record type): body(acc,
// p) for every particle that takes accepts, with its transverse extents
// recorded for the order statistics; the stretch accumulators (Acc::add)
// are added in stretch order.
template <typename Acc, typename P, typename Takes, typename Body>
Acc statistics_pass(StatisticsScratch &work, size_t nthreads, const std::vector<P> &particles, const Takes &takes, Body body)
{
  const size_t n = particles.size();
  prepare_extents(work, n);
  std::vector<Acc> partial(sum_stretches(n));
  for_stretch_chunks(nthreads, n, [&](size_t j, size_t kb, size_t ke) {
    ChunkExtents extents(work, j, stretch_begin(kb), n);
    const size_t end = stretch_end(ke - 1, n);
    for (size_t k = kb; k < ke; ++k)
      for (size_t i = stretch_begin(k), e = stretch_end(k, n); i < e; ++i) {
        prefetch_ahead(particles, i, end);
        const P &p = particles[i];
        if (!takes(p))
          continue;
        body(partial[k], p);
        extents.add(transverse_x(p), transverse_y(p));
      }
  });
  Acc total{};
  for (const Acc &p : partial)
    total.add(p);
  return total;
}

// Sums of the spin components, as deviations from those of a reference
// particle (ref, set by reference()).
struct SpinSums {
  double S[3] = {0.0, 0.0, 0.0};
  template <typename P>
  static void reference(const P &p, double (&ref)[3])
  {
    ref[0] = shift_of(p.Sx);
    ref[1] = shift_of(p.Sy);
    ref[2] = shift_of(p.Sz);
  }
  template <typename P>
  void add(const P &p, const double (&ref)[3])
  {
    S[0] += p.Sx - ref[0];
    S[1] += p.Sy - ref[1];
    S[2] += p.Sz - ref[2];
  }
  void add(const SpinSums &c)
  {
    for (size_t k = 0; k < 3; ++k)
      S[k] += c.S[k];
  }
  // mean_Sx, mean_Sy, mean_Sz of a statistics record over n particles.
  template <typename Info>
  void set_means(Info &info, const double (&ref)[3], double n) const
  {
    info.mean_Sx = ref[0] + S[0] / n;
    info.mean_Sy = ref[1] + S[1] / n;
    info.mean_Sz = ref[2] + S[2] / n;
  }
};

// rmax..., xmax... and ymax... of a statistics record from the order
// statistics of r^2, |x| and |y|.
template <typename Info>
void apply_extents(Info &info, const std::array<Percentiles, extent_lists> &p)
{
  const Percentiles &pr = p[list_r2], &px = p[list_x], &py = p[list_y];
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

// The same from the extents collected by a pass (select_extents).
template <typename Info>
void set_extents(Info &info, StatisticsScratch &s, size_t nthreads, size_t n, size_t count)
{
  apply_extents(info, select_extents(s, nthreads, n, count));
}

}  // namespace bunch_statistics_detail
#endif

#endif
