// A bunch of electrons for the benchmarks, and the reference they are
// compared with: one plain parallel pass that reads and writes both cache
// lines of every particle record once.
#ifndef VIRELOC_BENCHMARKS_PARTICLE_LOOPS_HH
#define VIRELOC_BENCHMARKS_PARTICLE_LOOPS_HH

#include <cstdlib>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bench {

inline volatile double tiny = 1e-300;

inline Bunch6d make_bunch(size_t n)
{
  Bunch6d b(n);
  b.S = 1.0;
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      Particle &p = b.particles[i];
      const double u = double(i % 1000) / 1000.0 - 0.5;
      p.mass = VRL::electronmass;
      p.Q = -1;
      p.N = 1;
      p.x = u;
      p.xp = 0.5 * u;
      p.y = -u;
      p.yp = 0.25 * u;
      p.t = 2 * u;
      p.Pc = 100.0 * (1 + 0.01 * u);
      p.lifetime = 1e30;
      p.id = int(i);
    }
  });
  return b;
}

inline void plain_pass(Bunch6d &b)
{
  const double eps = tiny;
  parallel_for(VRL::number_of_threads, size_t(0), b.size(), [&](size_t, size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      Particle &p = b.particles[i];
      p.x += eps * p.xp;
      p.lifetime -= eps * p.t;
    }
  });
}

// The thread count of a benchmark: `fallback` unless VIRELOC_NUMBER_OF_THREADS
// gives one; the pool is started before anything is timed.
inline void use_threads(size_t fallback)
{
  VRL::number_of_threads = fallback;
  if (const char *t = std::getenv("VIRELOC_NUMBER_OF_THREADS"))
    if (std::atoi(t) > 0)
      VRL::number_of_threads = size_t(std::atoi(t));
  parallel_for(VRL::number_of_threads, size_t(0), size_t(1000), [](size_t, size_t, size_t) {});
}

// The floor of a collective effect: one parallel pass that reads the
// momentum of every particle and writes its force row.
inline void plain_force_pass(const Bunch6d &b, MatrixNd &F)
{
  F.resize(b.size(), 3);
  const double eps = tiny;
  parallel_for(VRL::number_of_threads, size_t(0), b.size(), [&](size_t, size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      const Particle &p = b.particles[i];
      double *row = F.row_data(i);
      row[0] = eps * p.xp;
      row[1] = eps * p.yp;
      row[2] = eps * p.Pc * p.mass;
    }
  });
}

}  // namespace bench

#endif
