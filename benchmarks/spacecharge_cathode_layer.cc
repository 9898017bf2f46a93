// One space-charge computation of the particle-in-cell engine with its
// cathode mirror, 64 x 64 x 64 nodes, for a million electrons emitted from
// a 0.5 mm disk: 85 % of them 50 to 300 um from the cathode and 15 % either
// in the layer next to it (0 to 10 um: solved as a layer, with its own
// deposits) or just beyond the layer (40 to 50 um: on the mesh alone). Best
// of 5 after a warm-up at 1 and 2 threads, the two bunches taken in turn so
// that both see the same load, with the time of each phase and the ratio of
// the time with a layer to the time without (goal: at most 1.3).
#include <cmath>
#include <cstdio>
#include <random>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

namespace {

constexpr size_t n = 1000000;
using Engine = SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>;

// The emitted bunch; the young 15 % at heights [young_lo, young_hi] mm.
Bunch6dT emitted(double young_lo, double young_hi)
{
  Bunch6dT b(n);
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> u;
  for (size_t i = 0; i < n; ++i) {
    ParticleT &p = b.particles[i];
    const double r = 0.5 * std::sqrt(u(rng)), phi = 6.283185307179586 * u(rng), s = u(rng);
    p.X = r * std::cos(phi);
    p.Y = r * std::sin(phi);
    p.Z = i % 20 < 3 ? young_lo + (young_hi - young_lo) * s : 0.05 + 0.25 * s;
    p.Px = 1e-4 * (u(rng) - 0.5);
    p.Py = 1e-4 * (u(rng) - 0.5);
    p.Pz = 0.02 + 0.1 * p.Z;
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = 6241.5;  // 1 nC in all
  }
  return b;
}

struct Best {
  double seconds = 1e30;
  PICEngine::PhaseTimes phases;
};

void time_once(Engine &engine, const Bunch6dT &bunch, size_t threads, Best &best)
{
  VRL::number_of_threads = threads;
  MatrixNd F;
  const ParticleSelector good;
  const double t = best_seconds(1, [&] { engine.compute_force(F, bunch, good); });
  if (t < best.seconds) {
    best.seconds = t;
    best.phases = engine.get_phase_times();
  }
}

void print(const char *what, size_t threads, const Best &b)
{
  const PICEngine::PhaseTimes &p = b.phases;
  std::printf("%-13s %zu thread%s %7.4f s   frame %.4f  green %.4f  deposit %.4f  ffts %.4f  gather %.4f s\n", what, threads,
              threads == 1 ? " " : "s", b.seconds, p.frame, p.green, p.deposit, p.fft, p.gather);
}

}  // namespace

int main()
{
  init_fftw_threads();
  std::printf("cathode mirror, 64 x 64 x 64 nodes, %zu electrons, 15 %% of them in the layer next to the cathode or just beyond it\n", n);
  const Bunch6dT layer = emitted(0.0, 0.01), none = emitted(0.04, 0.05);
  Engine with(64, 64, 64), without(64, 64, 64);
  with.set_mirror(0.0);
  without.set_mirror(0.0);
  Best b[2][2];  // [layer or not][threads - 1]
  for (size_t threads : {1, 2}) {
    time_once(with, layer, threads, b[0][threads - 1]);  // warm-up
    time_once(without, none, threads, b[1][threads - 1]);
  }
  for (size_t threads : {1, 2})
    b[0][threads - 1] = b[1][threads - 1] = Best();
  for (int r = 0; r < 5; ++r)
    for (size_t threads : {1, 2}) {
      time_once(with, layer, threads, b[0][threads - 1]);
      time_once(without, none, threads, b[1][threads - 1]);
    }
  for (size_t threads : {1, 2}) {
    print("with layer", threads, b[0][threads - 1]);
    print("without layer", threads, b[1][threads - 1]);
  }
  std::printf("with layer / without: %.3f at 1 thread, %.3f at 2 threads (goal: at most 1.3)\n", b[0][0].seconds / b[1][0].seconds,
              b[0][1].seconds / b[1][1].seconds);
  return 0;
}
