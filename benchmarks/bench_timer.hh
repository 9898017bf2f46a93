// Timing helper shared by the benchmark programs.
#ifndef VIRELOC_BENCHMARKS_BENCH_TIMER_HH
#define VIRELOC_BENCHMARKS_BENCH_TIMER_HH

#include <algorithm>
#include <chrono>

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

#endif
