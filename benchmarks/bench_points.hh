// Query points of the field-map benchmarks: uniform in a box, in random
// order or sorted by the cells they fall in (the order in which the
// particles of a bunch meet a map), and the time of get_field over them.
#ifndef VIRELOC_BENCHMARKS_BENCH_POINTS_HH
#define VIRELOC_BENCHMARKS_BENCH_POINTS_HH

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/runtime/parallel_for.hh"

struct BoxPoints {
  std::vector<double> x, y, z;
};

// n points uniform in [lo, hi) per axis, drawn x, y, z point by point.
inline BoxPoints random_box_points(size_t n, const double lo[3], const double hi[3], std::mt19937 &gen)
{
  std::uniform_real_distribution<double> X(lo[0], hi[0]), Y(lo[1], hi[1]), Z(lo[2], hi[2]);
  BoxPoints p{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  for (size_t i = 0; i < n; ++i) {
    p.x[i] = X(gen);
    p.y[i] = Y(gen);
    p.z[i] = Z(gen);
  }
  return p;
}

// The same points ordered by their cells of the given sizes from lo.
inline BoxPoints sorted_by_cell(const BoxPoints &p, const double lo[3], const double cell[3])
{
  const size_t n = p.x.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i)
    order[i] = i;
  auto key = [&](size_t i) { return std::make_tuple(int((p.x[i] - lo[0]) / cell[0]), int((p.y[i] - lo[1]) / cell[1]), int((p.z[i] - lo[2]) / cell[2])); };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  BoxPoints s{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
  for (size_t i = 0; i < n; ++i) {
    s.x[i] = p.x[order[i]];
    s.y[i] = p.y[order[i]];
    s.z[i] = p.z[order[i]];
  }
  return s;
}

// Best time of field.get_field over all points on the given number of
// threads, in ns per point per thread.
template <typename Field>
double ns_per_point_per_thread(const Field &field, const BoxPoints &p, size_t threads)
{
  const size_t n = p.x.size();
  std::vector<double> sink(threads, 0.0);
  const double s = best_seconds(3, [&] {
    parallel_for(threads, size_t(0), n, [&](size_t t, size_t b, size_t e) {
      double acc = 0;
      for (size_t i = b; i < e; ++i) {
        const auto [E, B] = field.get_field(p.x[i], p.y[i], p.z[i], double(i));
        acc += E[0] + E[2] + B[1];
      }
      sink[t] += acc;
    });
  });
  return s * 1e9 * double(threads) / double(n);
}

#endif
