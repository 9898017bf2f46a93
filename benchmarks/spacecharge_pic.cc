// One space-charge computation of the free-space particle-in-cell engine on
// a 64 x 64 x 64 mesh for a 3-D Gaussian bunch of a million electrons,
// time-based and s-based, at 1 and 2 threads: best of 5 after a warm-up,
// with the time of each phase and the ratio to one plain pass over the same
// number of particles.
#include <cmath>
#include <cstdio>
#include <random>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

namespace {

constexpr size_t n = 1000000;
constexpr double P0 = 10.0;  // MeV/c

Bunch6dT gaussian_t()
{
  std::mt19937_64 rng(11);
  std::normal_distribution<double> g;
  Bunch6dT b(n);
  for (ParticleT &p : b.particles) {
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = 1e3;
    p.X = g(rng);
    p.Y = g(rng);
    p.Z = 3 * g(rng);
    p.Px = 0.01 * g(rng);
    p.Py = 0.01 * g(rng);
    p.Pz = P0 * (1 + 0.001 * g(rng));
  }
  return b;
}

Bunch6d gaussian_s()
{
  std::mt19937_64 rng(12);
  std::normal_distribution<double> g;
  Bunch6d b(n);
  for (Particle &p : b.particles) {
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = 1e3;
    p.x = g(rng);
    p.y = g(rng);
    p.t = 3 * g(rng);
    p.xp = g(rng);
    p.yp = g(rng);
    p.Pc = P0 * (1 + 0.001 * g(rng));
  }
  return b;
}

template <typename B>
void run(const char *kind, const B &bunch)
{
  for (size_t threads : {1, 2}) {
    VRL::number_of_threads = threads;
    SpaceCharge_PIC<GreensFunction::IntegratedCoulomb> engine(64, 64, 64);
    MatrixNd F;
    const ParticleSelector good;
    engine.compute_force(F, bunch, good);  // warm-up
    double best = 1e30;
    PICEngine::PhaseTimes phases;
    for (int r = 0; r < 5; ++r) {
      const double t = best_seconds(1, [&] { engine.compute_force(F, bunch, good); });
      if (t < best) {
        best = t;
        phases = engine.get_phase_times();
      }
    }
    Bunch6d plain = bench::make_bunch(n);
    const double pass = best_seconds(5, [&] { bench::plain_pass(plain); });
    std::printf("%-9s %zu thread%s  %7.4f s per compute_force  (%6.0f plain passes)   frame %.4f  green %.4f  deposit %.4f  ffts %.4f  gather %.4f s\n",
                kind, threads, threads == 1 ? " " : "s", best, best / pass, phases.frame, phases.green, phases.deposit, phases.fft,
                phases.gather);
  }
}

}  // namespace

int main()
{
  init_fftw_threads();
  std::printf("free-space particle-in-cell space charge, 64 x 64 x 64 nodes, %zu particles, one slice (goal: 0.15 s at 2 threads)\n", n);
  run("Bunch6dT", gaussian_t());
  run("Bunch6d", gaussian_s());
  return 0;
}
