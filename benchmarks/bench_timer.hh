// Timing helper shared by the benchmark programs.
#ifndef VIRELOC_BENCHMARKS_BENCH_TIMER_HH
#define VIRELOC_BENCHMARKS_BENCH_TIMER_HH

#include <algorithm>
#include <chrono>
#include <utility>

// Best wall-clock time of f over the given number of runs, in seconds.
template <typename F>
double best_seconds(int repeats, F f)
{
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// Best times of a and b over rounds that run them in turn, so that both see
// the same load of a shared machine.
template <typename A, typename B>
std::pair<double, double> best_seconds_interleaved(int rounds, A a, B b)
{
  double best_a = 1e30, best_b = 1e30;
  for (int r = 0; r < rounds; ++r) {
    best_a = std::min(best_a, best_seconds(1, a));
    best_b = std::min(best_b, best_seconds(1, b));
  }
  return {best_a, best_b};
}

#endif
