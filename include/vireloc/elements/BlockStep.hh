// One element's part of a run of the block road of a Lattice: the steps it
// takes (from..to of N, backwards when to < from) and its exit plane in its
// own frame, where its exit aperture marks a loss (m from the entrance).
// Blocks hold at most block_particles particles.
#ifndef VIRELOC_ELEMENTS_BLOCKSTEP_HH
#define VIRELOC_ELEMENTS_BLOCKSTEP_HH

#ifndef SWIG
#include <cstddef>

// 128-byte records: 64 KiB a block, which stays in cache from element to
// element of a run.
constexpr size_t block_particles = 512;

struct BlockStep {
  int from = 0, to = 1, N = 1;
  bool backtrack = false;
  double S_exit = 0.0;
};
#endif

#endif
