// 1e6 particles through 100 drifts of 1 m on 2 threads (VIRELOC_NUMBER_OF_THREADS
// or the first argument changes that), against one plain parallel pass per
// drift over the same particles.
//   elements_drift [threads [particles]]
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/elements/Drift.hh"

int main(int argc, char **argv)
{
  VRL::number_of_threads = argc > 1 ? size_t(std::atoi(argv[1])) : 2;
  const size_t n = argc > 2 ? size_t(std::atof(argv[2])) : 1000000;
  const int ndrifts = 100;
  std::vector<std::shared_ptr<Element>> line;
  for (int i = 0; i < ndrifts; ++i)
    line.push_back(std::make_shared<Drift>(1.0));
  Beam beam(bench::make_bunch(n));
  // One drift against one pass, in turn, over the line of drifts.
  double pass = 1e30, per = 1e30;
  for (int round = 0; round < 3; ++round)
    for (auto &e : line) {
      const auto [p, d] = best_seconds_interleaved(1, [&] { bench::plain_pass(beam[0]); },
                                                   [&] { e->track_beam(beam, false); });
      pass = std::min(pass, p);
      per = std::min(per, d);
    }
  std::printf("drifts, %zu particles, %d drifts of 1 m, %zu threads\n", n, ndrifts, VRL::effective_number_of_threads());
  std::printf("  plain read+write pass  %8.2f ms\n", pass * 1e3);
  std::printf("  one drift              %8.2f ms  %.3f ns per particle-element  ratio to the pass %.2f\n", per * 1e3,
              per / double(n) * 1e9, per / pass);
  return 0;
}
