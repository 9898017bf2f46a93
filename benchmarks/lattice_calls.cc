// The fixed cost of a tracking call, measured in plain read+write passes
// over the particle records in the same run.
//   lattice_calls [particles]   default: 1e6
// At 2 threads unless VIRELOC_NUMBER_OF_THREADS is set:
//  - an empty Lattice().track(bunch), default table and table off;
//  - 100 Drift(1) in a Lattice, table off, through track(bunch): passes per
//    element, the copy of the call included;
//  - one Bunch6d::drift(1.0) call;
//  - the copy of a bunch (what track makes of its argument).
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  VRL::number_of_threads = 2;
  if (const char *t = std::getenv("VIRELOC_NUMBER_OF_THREADS"))
    if (std::atoi(t) > 0)
      VRL::number_of_threads = size_t(std::atoi(t));
  parallel_for(VRL::number_of_threads, size_t(0), size_t(1000), [](size_t, size_t, size_t) {});
  const int repeats = 7;
  Bunch6d bunch = bench::make_bunch(n);

  Lattice empty_default, empty_off;
  empty_off.set_tt_nsteps(0);
  Lattice drifts;
  for (int i = 0; i < 100; ++i)
    drifts.append(std::make_shared<Drift>(1.0));
  drifts.set_tt_nsteps(0);

  double pass = 1e30, t_default = 1e30, t_off = 1e30, t_copy = 1e30, t_drift = 1e30;
  for (int r = 0; r < repeats; ++r) {
    pass = std::min(pass, best_seconds(1, [&] { bench::plain_pass(bunch); }));
    t_default = std::min(t_default, best_seconds(1, [&] { const Bunch6d out = empty_default.track(bunch); }));
    t_off = std::min(t_off, best_seconds(1, [&] { const Bunch6d out = empty_off.track(bunch); }));
    t_copy = std::min(t_copy, best_seconds(1, [&] { const Bunch6d out(bunch); }));
    t_drift = std::min(t_drift, best_seconds(1, [&] { bunch.drift(1.0); }));
  }
  const double t_drifts = best_seconds(3, [&] { const Bunch6d out = drifts.track(bunch); });

  std::printf("lattice_calls: %zu particles, %zu threads\n", n, VRL::effective_number_of_threads());
  std::printf("  plain pass                              %8.2f ms\n", 1e3 * pass);
  std::printf("  copy of the bunch                       %8.2f ms  %5.2f passes\n", 1e3 * t_copy, t_copy / pass);
  std::printf("  empty Lattice().track, default table    %8.2f ms  %5.2f passes\n", 1e3 * t_default,
              t_default / pass);
  std::printf("  empty Lattice().track, table off        %8.2f ms  %5.2f passes (goal <= 3)\n", 1e3 * t_off,
              t_off / pass);
  std::printf("  100 Drift(1), table off, per element    %8.2f ms  %5.2f passes (goal <= 1.1)\n",
              1e3 * t_drifts / 100, t_drifts / 100 / pass);
  std::printf("  Bunch6d::drift(1.0)                     %8.2f ms  %5.2f passes (goal <= 1.3)\n", 1e3 * t_drift,
              t_drift / pass);
  return 0;
}
