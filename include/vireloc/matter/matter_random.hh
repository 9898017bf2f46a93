// Random numbers of the effects that draw per particle: one std::mt19937 per
// task of the particle loop, seeded in task order on the calling thread from
// the low 32 bits of successive global draws, so that results are fixed by
// the global seed and the thread count; uniform numbers from two 32-bit
// outputs; normal numbers by Marsaglia's polar method.
#ifndef VIRELOC_MATTER_MATTER_RANDOM_HH
#define VIRELOC_MATTER_MATTER_RANDOM_HH

#ifndef SWIG
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/bunch/bunch_statistics.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/runtime/rng.hh"

namespace matter_random {

// U in [0, 1] from two consecutive outputs o1, o2: (o1 + o2 2^32) / 2^64.
inline double uniform(std::mt19937 &engine)
{
  const double o1 = double(engine());
  const double o2 = double(engine());
  return (o1 + o2 * 4294967296.0) * 0x1p-64;
}

// One standard normal number; the second of the pair is dropped, so every
// call starts afresh.
inline double polar_gaussian(std::mt19937 &engine)
{
  for (;;) {
    const double a = 2.0 * uniform(engine) - 1.0;
    const double b = 2.0 * uniform(engine) - 1.0;
    const double s = a * a + b * b;
    if (s > 1.0 || s == 0.0)
      continue;
    return b * std::sqrt(-2.0 * std::log(s) / s);
  }
}

// n generators seeded in order from the global engine.
inline std::vector<std::mt19937> task_engines(size_t n)
{
  std::vector<std::mt19937> engines;
  engines.reserve(n);
  for (size_t k = 0; k < n; ++k)
    engines.emplace_back(uint32_t(VRL::rng_get_value()));
  return engines;
}

// The force rows (N x 3) of an effect that draws per particle: all zero
// unless active; otherwise one parallel pass with one generator per task,
// zero rows for the particles the selector rejects, the reference particle
// and negative ids (id <= 0) and massless ones, and fill(p, engine, row) for
// the others (the row comes zeroed).
template <class P, class Fill>
void drawing_loop(MatrixNd &force, const std::vector<P> &particles, bool active, const ParticleSelector &selector,
                  Fill fill)
{
  const size_t N = particles.size();
  force.resize(N, 3);
  if (N == 0)
    return;
  if (!active) {
    force.setZero();
    return;
  }
  const size_t tasks = VRL::effective_number_of_threads();
  std::vector<std::mt19937> engines = task_engines(tasks);
  bunch_statistics_detail::with_predicate<P>(selector, [&](auto takes) {
    parallel_for(tasks, size_t(0), N, [&](size_t task, size_t first, size_t last) {
      std::mt19937 &engine = engines[task];
      for (size_t i = first; i < last; ++i) {
        const P &p = particles[i];
        bunch_statistics_detail::prefetch_ahead(particles, i, last);
        double *row = force.row_data(i);
        row[0] = row[1] = row[2] = 0.0;
        if (takes(p) && p.id > 0 && p.mass != 0.0)
          fill(p, engine, row);
      }
    });
  });
}

}  // namespace matter_random

#endif
#endif
