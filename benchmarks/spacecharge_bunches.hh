// Gaussian electron bunches for the space-charge benchmarks, and the best
// time of one engine's force computation with the phases of that run.
#ifndef VIRELOC_BENCHMARKS_SPACECHARGE_BUNCHES_HH
#define VIRELOC_BENCHMARKS_SPACECHARGE_BUNCHES_HH

#include <random>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/spacecharge/PICEngine.hh"

namespace bench {

constexpr double sc_P0 = 10.0;  // MeV/c

// sigma 1 mm across, 3 mm along; 1e3 electrons per macro-particle.
template <typename P, typename Set>
void fill_gaussian(std::vector<P> &particles, unsigned seed, Set set)
{
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> g;
  for (P &p : particles) {
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = 1e3;
    set(p, g(rng), g(rng), 3 * g(rng), g(rng), g(rng), g(rng));
  }
}

inline Bunch6dT gaussian_t(size_t n)
{
  Bunch6dT b(n);
  fill_gaussian(b.particles, 11, [](ParticleT &p, double x, double y, double z, double a, double c, double d) {
    p.X = x, p.Y = y, p.Z = z;
    p.Px = 0.01 * a, p.Py = 0.01 * c, p.Pz = sc_P0 * (1 + 0.001 * d);
  });
  return b;
}

inline Bunch6d gaussian_s(size_t n)
{
  Bunch6d b(n);
  fill_gaussian(b.particles, 12, [](Particle &p, double x, double y, double z, double a, double c, double d) {
    p.x = x, p.y = y, p.t = z;
    p.xp = a, p.yp = c, p.Pc = sc_P0 * (1 + 0.001 * d);
  });
  return b;
}

// Best of 5 after a warm-up; phases of the best run when the engine is a
// particle-in-cell one.
struct EngineTime {
  double seconds;
  PICEngine::PhaseTimes phases;
};

template <typename E, typename B>
EngineTime time_engine(E &engine, const B &bunch)
{
  MatrixNd F;
  const ParticleSelector good;
  engine.compute_force(F, bunch, good);
  EngineTime best{1e30, {}};
  for (int r = 0; r < 5; ++r) {
    const double t = best_seconds(1, [&] { engine.compute_force(F, bunch, good); });
    if (t < best.seconds) {
      best.seconds = t;
      if constexpr (std::is_base_of_v<PICEngine, E>)
        best.phases = engine.get_phase_times();
    }
  }
  return best;
}

}  // namespace bench

#endif
