// The resistive wall against what it cannot avoid, measured in the same
// run: the kick on one bunch (nbins 63, its 128 wake samples included)
// against a plain parallel pass over the same particles, and the train form
// on 100 bunches 1 m apart against a parallel loop making the same number
// of far-behind (asymptotic) w_long and w_transv evaluations; and the time
// of one wake evaluation by quadrature.
//   wakes_resistive [particles [threads]]     default: 1e6 2
#include <cstdio>
#include <cstdlib>
#include <valarray>
#include <vector>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/wakes/ResistiveWallWake.hh"

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : 1000000;
  VRL::number_of_threads = argc > 2 ? size_t(std::atoi(argv[2])) : 2;
  parallel_for(VRL::number_of_threads, size_t(0), size_t(1000), [](size_t, size_t, size_t) {});
  // 0.2 mm long, within 10 s0 of a 1 cm copper pipe: every one of the 128
  // wake samples is a quadrature.
  Bunch6d b = bench::make_bunch(n);
  for (Particle &p : b.particles)
    p.t *= 0.1;
  ResistiveWallWake w(0.01, 5.8e7);
  const ParticleSelector good;
  MatrixNd F;
  std::printf("%zu threads\n", VRL::effective_number_of_threads());

  const auto [kick, pass] = best_seconds_interleaved(15, [&] { w.compute_force(F, b, 0.0, 0.0, good); },
                                                     [&] { bench::plain_pass(b); });
  std::printf("  one bunch of %zu, 63 bins        %8.2f ms   plain pass %6.2f ms   %5.2f x\n", n, kick * 1e3,
              pass * 1e3, kick / pass);

  const size_t bunches = 100, per_bunch = 10000;
  Beam beam;
  const Bunch6d one = bench::make_bunch(per_bunch);
  for (size_t i = 0; i < bunches; ++i)
    beam.append(one, 1000.0);
  std::valarray<MatrixNd> forces;
  // The witnesses of bunch k each see the k bunches ahead: two wakes a pair.
  std::vector<double> sums(VRL::effective_number_of_threads());
  const auto asymptotic = [&] {
    parallel_for(VRL::number_of_threads, size_t(0), bunches * per_bunch, [&](size_t j, size_t lo, size_t hi) {
      double sum = 0.0;
      for (size_t i = lo; i < hi; ++i)
        for (size_t k = 0; k < i / per_bunch; ++k) {
          const double s = -1.0 - 1e-6 * double(i % per_bunch) - double(k);
          sum += w.w_transv(s) + w.w_long(s);
        }
      sums[j] = sum;
    });
  };
  const auto [train, loop] = best_seconds_interleaved(3, [&] { w.compute_force(forces, beam, 0.0, 0.0, good); },
                                                      asymptotic);
  std::printf("  train of %zu bunches of %zu        %8.2f ms   wake loop  %6.2f ms   %5.2f x\n", bunches,
              per_bunch, train * 1e3, loop * 1e3, train / loop);

  const double s0 = 2.0918175952854638e-5;
  const int evaluations = 2000;
  volatile double sink = 0.0;
  const double quad = best_seconds(5, [&] {
    for (int i = 0; i < evaluations; ++i)
      sink = sink + w.w_long(-s0 * (0.5 + 9.0 * i / evaluations)) + w.w_transv(-s0 * (0.5 + 9.0 * i / evaluations));
  });
  std::printf("  one wake evaluation by quadrature        %8.2f us\n", quad / (2 * evaluations) * 1e6);
  return 0;
}
