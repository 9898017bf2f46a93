// One space-charge computation of the particle-in-cell engine with its
// cathode mirror, 64 x 64 x 64 nodes, for a million electrons emitted from
// a 0.5 mm disk: 85 % of them 50 to 300 um from the cathode and 15 % either
// in the layer next to it (0 to 10 um: solved as a layer, with its own
// deposits) or just beyond the layer (40 to 50 um: on the mesh alone). Best
// of 5 after a warm-up at each thread count (the arguments; 1 and 2 when
// none are given), the two bunches taken in turn so that both see the same
// load, with the time of each phase, the ratio of the time with a layer to
// the time without (goal: at most 1.3) and whether the forces with a layer
// are the same bits at every thread count.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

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

void time_once(Engine &engine, const Bunch6dT &bunch, size_t threads, Best &best, MatrixNd &F)
{
  VRL::number_of_threads = threads;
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

int main(int argc, char **argv)
{
  std::vector<size_t> counts;
  for (int a = 1; a < argc; ++a)
    counts.push_back(size_t(std::max(1, std::atoi(argv[a]))));
  if (counts.empty())
    counts = {1, 2};
  init_fftw_threads();
  std::printf("cathode mirror, 64 x 64 x 64 nodes, %zu electrons, 15 %% of them in the layer next to the cathode or just beyond it\n", n);
  const Bunch6dT layer = emitted(0.0, 0.01), none = emitted(0.04, 0.05);
  Engine with(64, 64, 64), without(64, 64, 64);
  with.set_mirror(0.0);
  without.set_mirror(0.0);
  const size_t T = counts.size();
  std::vector<Best> b_with(T), b_without(T);
  std::vector<MatrixNd> F_with(T);
  MatrixNd F;
  for (size_t t = 0; t < T; ++t) {
    Best warm;
    time_once(with, layer, counts[t], warm, F_with[t]);
    time_once(without, none, counts[t], warm, F);
  }
  for (int r = 0; r < 5; ++r)
    for (size_t t = 0; t < T; ++t) {
      time_once(with, layer, counts[t], b_with[t], F);
      time_once(without, none, counts[t], b_without[t], F);
    }
  for (size_t t = 0; t < T; ++t) {
    print("with layer", counts[t], b_with[t]);
    print("without layer", counts[t], b_without[t]);
  }
  std::printf("with layer / without:");
  for (size_t t = 0; t < T; ++t)
    std::printf(" %.3f at %zu thread%s%s", b_with[t].seconds / b_without[t].seconds, counts[t], counts[t] == 1 ? "" : "s", t + 1 < T ? "," : "");
  std::printf(" (goal: at most 1.3)\n");
  bool same = true;
  for (size_t t = 1; t < T; ++t)
    same = same && F_with[t].size1() == F_with[0].size1() &&
           std::memcmp(F_with[t].data(), F_with[0].data(), sizeof(double) * F_with[0].size1() * F_with[0].size2()) == 0;
  std::printf("forces with a layer the same bits at every thread count: %s\n", same ? "yes" : "NO");
  return same ? 0 : 1;
}
