// Lines shared by the benchmark programs.
#ifndef VIRELOC_BENCHMARKS_BENCH_LATTICES_HH
#define VIRELOC_BENCHMARKS_BENCH_LATTICES_HH

#include <memory>

#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/lattice/Lattice.hh"

// FODO cells of thick 1 GeV/c quadrupoles (0.5 m, k = +-0.6) and 2 m
// drifts, with the table off.
inline std::shared_ptr<Lattice> fodo_cells(int cells)
{
  auto fodo = std::make_shared<Lattice>();
  for (int c = 0; c < cells; ++c)
    for (const double k : {0.6, -0.6}) {
      fodo->append(std::make_shared<Quadrupole>(0.5, 1000.0, k));
      fodo->append(std::make_shared<Drift>(2.0));
    }
  fodo->set_tt_nsteps(0);
  return fodo;
}

#endif
