// Random numbers of the effects that draw per particle: one Mersenne twister
// (the sequence of std::mt19937) per task of the particle loop, seeded in
// task order on the calling thread from the low 32 bits of successive global
// draws, so that results are fixed by the global seed and the thread count;
// uniform numbers from two 32-bit outputs; normal numbers by Marsaglia's
// polar method.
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

// The 32-bit Mersenne twister: the outputs of std::mt19937 seeded with the
// same value, from a state of 32-bit words whose regeneration the compiler
// turns into vector instructions (the library's keeps 64-bit words and
// branches on every word), several times cheaper per draw. Each regeneration
// also tempers the whole state and makes the uniform numbers of its output
// pairs in vector loops, so that a uniform number costs one read. Aligned so
// that the generators of two tasks never share a cache line.
class alignas(64) Twister {
public:
  explicit Twister(uint32_t seed)
  {
    mt_[0] = seed;
    for (uint32_t i = 1; i < n; ++i)
      mt_[i] = 1812433253u * (mt_[i - 1] ^ (mt_[i - 1] >> 30)) + i;
  }

  uint32_t operator()()
  {
    if (next_ == n)
      regenerate();
    return out_[next_++];
  }

  // (o1 + o2 2^32) / 2^64 of the next two outputs o1, o2.
  double uniform()
  {
    if (next_ == n)
      regenerate();
    if (next_ % 2 == 0 && next_ < n) {  // a whole pair of this regeneration
      const double U = uniform_[next_ / 2];
      next_ += 2;
      return U;
    }
    const double o1 = double((*this)());
    const double o2 = double((*this)());
    return (o1 + o2 * 4294967296.0) * 0x1p-64;
  }

private:
  static constexpr uint32_t n = 624, m = 397;

  // Twists the whole state, tempers it into out_ and makes uniform_.
  void regenerate();

  uint32_t mt_[n];
  uint32_t out_[n];
  double uniform_[n / 2];
  uint32_t next_ = n;
};

// U in [0, 1] from two consecutive outputs o1, o2: (o1 + o2 2^32) / 2^64.
template <class Engine>
inline double uniform(Engine &engine)
{
  const double o1 = double(engine());
  const double o2 = double(engine());
  return (o1 + o2 * 4294967296.0) * 0x1p-64;
}

inline double uniform(Twister &engine) { return engine.uniform(); }

// The accepted pair of one try of Marsaglia's polar method: b and s = a^2 +
// b^2 in (0, 1], from which the normal number is b sqrt(-2 ln s / s).
template <class Engine>
inline void polar_pair(Engine &engine, double &b, double &s)
{
  for (;;) {
    const double a = 2.0 * uniform(engine) - 1.0;
    b = 2.0 * uniform(engine) - 1.0;
    s = a * a + b * b;
    if (!(s > 1.0 || s == 0.0))
      return;
  }
}

inline double polar_normal(double b, double s) { return b * std::sqrt(-2.0 * std::log(s) / s); }

// One standard normal number; the second of the pair is dropped, so every
// call starts afresh.
template <class Engine>
inline double polar_gaussian(Engine &engine)
{
  double b, s;
  polar_pair(engine, b, s);
  return polar_normal(b, s);
}

// A Poisson number of mean mu: by inversion from one uniform number where
// the mean is small (as it is for the rare hard collisions drawn one by one),
// by the normal law where it is large.
template <class Engine>
inline unsigned poisson(Engine &engine, double mu)
{
  if (!(mu > 0.0))
    return 0;
  if (mu > 64.0) {
    const double k = std::round(mu + std::sqrt(mu) * polar_gaussian(engine));
    return k > 0.0 ? unsigned(k) : 0u;
  }
  const double U = uniform(engine);
  double p = std::exp(-mu), F = p;
  unsigned k = 0;
  while (U > F && k < 1000) {
    ++k;
    p *= mu / k;
    F += p;
  }
  return k;
}

// n generators seeded in order from the global engine.
template <class Engine = std::mt19937>
inline std::vector<Engine> task_engines(size_t n)
{
  std::vector<Engine> engines;
  engines.reserve(n);
  for (size_t k = 0; k < n; ++k)
    engines.emplace_back(uint32_t(VRL::rng_get_value()));
  return engines;
}

// The force rows (N x 3) of an effect that draws per particle: all zero
// unless active; otherwise one parallel pass with one generator per task,
// zero rows for the particles the selector rejects, the reference particle
// and negative ids (id <= 0) and massless ones. The particles of a task are
// taken `block` at a time, and process(engine, index, n) is called with the
// indices of the n >= 1 particles of the block that draw, in order (their
// rows come zeroed too): the effect can then do the work that does not draw
// in loops over the block, and its draws in particle order.
template <size_t block, class P, class Process>
void drawing_blocks(MatrixNd &force, const std::vector<P> &particles, bool active, const ParticleSelector &selector,
                    Process process)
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
  std::vector<Twister> engines = task_engines<Twister>(tasks);
  bunch_statistics_detail::with_predicate<P>(selector, [&](auto takes) {
    parallel_for(tasks, size_t(0), N, [&](size_t task, size_t first, size_t last) {
      Twister &engine = engines[task];
      size_t index[block];
      for (size_t b0 = first; b0 < last; b0 += block) {
        const size_t b1 = b0 + block < last ? b0 + block : last;
        size_t n = 0;
        for (size_t i = b0; i < b1; ++i) {
          const P &p = particles[i];
          bunch_statistics_detail::prefetch_ahead(particles, i, last);
          double *row = force.row_data(i);
          row[0] = row[1] = row[2] = 0.0;
          if (takes(p) && p.id > 0 && p.mass != 0.0)
            index[n++] = i;
        }
        if (n > 0)
          process(engine, static_cast<const size_t *>(index), n);
      }
    });
  });
}

// The same pass a particle at a time: fill(p, engine, row) for each particle
// that draws (the row comes zeroed).
template <class P, class Fill>
void drawing_loop(MatrixNd &force, const std::vector<P> &particles, bool active, const ParticleSelector &selector,
                  Fill fill)
{
  drawing_blocks<1>(force, particles, active, selector, [&](Twister &engine, const size_t *index, size_t) {
    fill(particles[index[0]], engine, force.row_data(index[0]));
  });
}

}  // namespace matter_random

#endif
#endif
