// Loss removal shared by both bunch kinds (remove_lost_particles), a template
// over the record type (Particle, ParticleT): the good particles stay in
// front, the others move to the lost list, and order[k], if given, is the
// former index of the particle now at k.
#ifndef VIRELOC_BUNCH_REMOVE_LOST_PARTICLES_HH
#define VIRELOC_BUNCH_REMOVE_LOST_PARTICLES_HH

#ifndef SWIG
#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace bunch_detail {

// Moves the particles that are not good to lost (replacing it) and keeps the
// good ones in front. The two-ended partition (the first lost particle from
// the front trades places with the last good one from the back, until the two
// meet) pairs the k-th lost particle of [0, g) with the k-th good particle of
// [g, n) counted from the back, g being the number of good particles.
// Computed that way it runs as parallel passes over blocks, with the same
// result as the serial walk: count the good particles per block, list the
// good ones behind g, then swap each lost one in front of g with its partner.
// keep(i) tells whether the particle at index i (before any move) stays.
template <typename P, typename Keep>
void remove_particles_unless(std::vector<P> &particles, std::vector<P> &lost, std::vector<size_t> *order, Keep keep)
{
  constexpr size_t block = 4096;
  const size_t n = particles.size();
  const size_t nthreads = VRL::effective_number_of_threads();
  const size_t nblocks = (n + block - 1) / block;
  auto block_end = [&](size_t k) { return std::min(n, (k + 1) * block); };
  P *const records = particles.data();

  if (order) {
    order->resize(n);
    size_t *o = order->data();
    parallel_for(nthreads, size_t(0), n, [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i)
        o[i] = i;
    });
  }
  lost.clear();

  std::vector<size_t> good(nblocks + 1, 0);  // good per block, then the count before each block
  parallel_for(nthreads, size_t(0), nblocks, [&](size_t, size_t kb, size_t ke) {
    for (size_t k = kb; k < ke; ++k) {
      size_t c = 0;
      for (size_t i = k * block, e = block_end(k); i < e; ++i)
        c += keep(i);
      good[k + 1] = c;
    }
  });
  for (size_t k = 0; k < nblocks; ++k)
    good[k + 1] += good[k];
  const size_t g = good[nblocks];
  if (g == n)
    return;

  // Good particles behind g, their rank counted from the back: in the block
  // holding g only those at or after g count.
  const size_t kg = g / block;
  size_t good_before_g_in_kg = 0;
  for (size_t i = kg * block; i < g; ++i)
    good_before_g_in_kg += keep(i);
  // As many lost particles lie in front of g as good ones behind it.
  const size_t swaps = (kg * block - good[kg]) + ((g - kg * block) - good_before_g_in_kg);
  std::vector<size_t> back(swaps);
  auto back_rank_start = [&](size_t k) {
    // Good particles in [g, start of block k): block kg counts from g.
    if (k <= kg)
      return size_t(0);
    return good[k] - good[kg] - good_before_g_in_kg;
  };
  parallel_for(nthreads, kg, nblocks, [&](size_t, size_t kb, size_t ke) {
    for (size_t k = kb; k < ke; ++k) {
      size_t r = back_rank_start(k);
      for (size_t i = std::max(g, k * block), e = block_end(k); i < e; ++i)
        if (keep(i))
          back[swaps - 1 - r++] = i;
    }
  });
  auto front_rank_start = [&](size_t k) { return k * block - good[k]; };  // lost before block k (k <= kg)
  parallel_for(nthreads, size_t(0), kg + 1, [&](size_t, size_t kb, size_t ke) {
    for (size_t k = kb; k < ke; ++k) {
      size_t r = front_rank_start(k);
      for (size_t i = k * block, e = std::min(g, block_end(k)); i < e; ++i)
        if (!keep(i)) {
          const size_t partner = back[r++];
          std::swap(records[i], records[partner]);
          if (order)
            std::swap((*order)[i], (*order)[partner]);
        }
    }
  });

  lost.reserve(n - g);
  lost.assign(particles.begin() + std::ptrdiff_t(g), particles.end());
  particles.resize(g);
  if (order)
    order->resize(g);
}

template <typename P>
void remove_lost_particles(std::vector<P> &particles, std::vector<P> &lost, std::vector<size_t> *order)
{
  const P *const records = particles.data();
  remove_particles_unless(particles, lost, order, [records](size_t i) { return records[i].is_valid(); });
}

}  // namespace bunch_detail
#endif

#endif
