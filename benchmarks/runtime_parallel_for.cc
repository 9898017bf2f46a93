// Overhead of parallel_for and its scaling with threads.
//   runtime_parallel_for            prints the figures
#include "bench_timer.hh"
#include <cstdio>
#include <vector>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

int main()
{
  // At least 1, so that the warm-up and the loops have a thread even if the maximum reads 0.
  const size_t host = std::max<size_t>(1, VRL::max_number_of_threads);
  // Warm the pool up to the host size.
  parallel_for(host, size_t(0), host, [](size_t, size_t, size_t) {});

  for (size_t threads : {size_t(1), size_t(2), host}) {
    const double s = best_seconds(2000, [&] { parallel_for(threads, size_t(0), size_t(10000), [](size_t, size_t, size_t) {}); });
    std::printf("empty body over 1e4 items, %zu threads: %.2f us\n", threads, s * 1e6);
  }

  std::vector<double> a(10000000, 1.0);
  double t1 = 0;
  // Doubling can skip the host size: a host of 6 is measured at 1, 2 and 4.
  for (size_t threads = 1; threads <= host; threads *= 2) {
    const double s = best_seconds(10, [&] {
      parallel_for(threads, size_t(0), a.size(), [&](size_t, size_t b, size_t e) {
        // Each call writes only its own half-open range [b, e), so no lock is needed.
        for (size_t i = b; i < e; ++i)
          a[i] = a[i] * 1.000001 + 0.5;
      });
    });
    // The one-thread pass comes first and sets the base for the speed-ups, its own being 1.00.
    if (threads == 1)
      t1 = s;
    std::printf("trivial body over 1e7 doubles, %zu threads: %.2f ms (speed-up %.2f)\n", threads, s * 1e3, t1 / s);
  }
  return 0;
}
