// Field-query points of the field-map benchmarks (random in a cylinder or a
// box, or sorted by the cells they fall in: the order in which the particles
// of a bunch meet a map) and the time per point of get_field over them.
#ifndef VIRELOC_BENCHMARKS_BENCH_FIELD_POINTS_HH
#define VIRELOC_BENCHMARKS_BENCH_FIELD_POINTS_HH

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <tuple>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/runtime/parallel_for.hh"

struct FieldPoints {
  std::vector<double> x, y, z, t;
};

// n points uniform in a cylinder of radius r_max (mm) and length (mm); times
// uniform in [0, t_max) mm/c, or t = i for t_max = 0.
inline FieldPoints random_points(size_t n, double r_max, double length, unsigned seed, double t_max = 0.0)
{
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  FieldPoints p;
  for (size_t i = 0; i < n; ++i) {
    const double r = r_max * std::sqrt(U(gen)), th = 2.0 * M_PI * U(gen);
    p.x.push_back(r * std::cos(th));
    p.y.push_back(r * std::sin(th));
    p.z.push_back(length * U(gen));
    p.t.push_back(t_max > 0.0 ? t_max * U(gen) : double(i));
  }
  return p;
}

// n points uniform in [lo, hi) per axis, drawn x, y, z point by point; t = i.
inline FieldPoints random_box_points(size_t n, const double lo[3], const double hi[3], std::mt19937 &gen)
{
  std::uniform_real_distribution<double> X(lo[0], hi[0]), Y(lo[1], hi[1]), Z(lo[2], hi[2]);
  FieldPoints p;
  for (size_t i = 0; i < n; ++i) {
    p.x.push_back(X(gen));
    p.y.push_back(Y(gen));
    p.z.push_back(Z(gen));
    p.t.push_back(double(i));
  }
  return p;
}

// The same points ordered by their cells of the given sizes from lo; t = i.
inline FieldPoints sorted_by_cell(const FieldPoints &p, const double lo[3], const double cell[3])
{
  const size_t n = p.x.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i)
    order[i] = i;
  auto key = [&](size_t i) { return std::make_tuple(int((p.x[i] - lo[0]) / cell[0]), int((p.y[i] - lo[1]) / cell[1]), int((p.z[i] - lo[2]) / cell[2])); };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return key(a) < key(b); });
  FieldPoints s;
  for (size_t i = 0; i < n; ++i) {
    s.x.push_back(p.x[order[i]]);
    s.y.push_back(p.y[order[i]]);
    s.z.push_back(p.z[order[i]]);
    s.t.push_back(double(i));
  }
  return s;
}

// Best wall time per point and per thread of get_field over the points.
template <typename Field>
double seconds_per_point(const Field &f, const FieldPoints &p, size_t threads)
{
  const size_t n = p.x.size();
  std::vector<double> sink(threads, 0.0);
  const double s = best_seconds(3, [&] {
    parallel_for(threads, size_t(0), n, [&](size_t t, size_t b, size_t e) {
      double acc = 0;
      for (size_t i = b; i < e; ++i) {
        const auto [E, B] = f.get_field(p.x[i], p.y[i], p.z[i], p.t[i]);
        acc += E[0] + E[2] + B[1];
      }
      sink[t] += acc;
    });
  });
  return s * double(threads) / double(n);
}

template <typename Field>
double ns_per_point_per_thread(const Field &f, const FieldPoints &p, size_t threads)
{
  return 1e9 * seconds_per_point(f, p, threads);
}

template <typename Field>
void report_field_speed(const char *name, const Field &f, const FieldPoints &p)
{
  for (size_t threads : {size_t(1), size_t(2)})
    std::printf("%-34s %zu thread(s): %7.1f ns per point per thread\n", name, threads,
                1e9 * seconds_per_point(f, p, threads));
}

#endif
