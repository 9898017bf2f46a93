// Block-by-block runs of a Lattice against the element-by-element road.
//   lattice_blocks [particles]   default: 1e6
// At 2 threads (unless VIRELOC_NUMBER_OF_THREADS is set), table off:
//  - 100 Drift(1) in a lattice against 100 plain Bunch6d::drift(1.0) calls;
//  - 50 FODO cells (thick quadrupoles of 0.5 m, drifts of 2 m), blocks
//    against element by element;
//  - 100 drifts with the default table (a sample after every element; a
//    large beam's run takes all its samples in one pass) with blocks
//    allowed and not, the cost of that table over no table, and that of one
//    get_info alone.
// Then ns per particle and element of drifts, thick quadrupoles, sector
// bends (exact, on the linear map, with a gradient) and thin multipoles at
// 1, 2 and 8 threads, both roads.
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_lattices.hh"
#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Multipole.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

Bunch6d make_bunch(size_t n)
{
  Bunch6d b;
  b.particles = s_particles(n, false);
  return b;
}

// Best time of tracking a fresh copy of start through the lattice, with the
// block road on or off; the copy is made outside the timing.
double time_lattice(Lattice &lattice, const Bunch6d &start, bool blocks, int repeats)
{
  Lattice::set_block_road(blocks);
  double best = 1e30;
  for (int r = 0; r < repeats; ++r) {
    Beam beam(start);
    best = std::min(best, best_seconds(1, [&] { lattice.track_beam(beam, false); }));
  }
  Lattice::set_block_road(true);
  return best;
}

std::shared_ptr<Lattice> line_of(int count, const std::shared_ptr<Element> &e)
{
  auto lattice = std::make_shared<Lattice>();
  for (int i = 0; i < count; ++i)
    lattice->append(e);
  return lattice;
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  const bool threads_given = std::getenv("VIRELOC_NUMBER_OF_THREADS") != nullptr;
  if (!threads_given)
    VRL::number_of_threads = 2;
  const int repeats = 5;
  const Bunch6d start = make_bunch(n);

  auto drifts = line_of(100, std::make_shared<Drift>(1.0));
  drifts->set_tt_nsteps(0);
  double t_plain = 1e30;
  for (int r = 0; r < repeats; ++r) {
    Bunch6d bunch(start);
    t_plain = std::min(t_plain, best_seconds(1, [&] {
                         for (int i = 0; i < 100; ++i)
                           bunch.drift(1.0);
                       }));
  }
  const double t_drift_blocks = time_lattice(*drifts, start, true, repeats);

  auto fodo = fodo_cells(50);
  const double t_fodo_elements = time_lattice(*fodo, start, false, repeats);
  const double t_fodo_blocks = time_lattice(*fodo, start, true, repeats);

  drifts->set_tt_nsteps(-1);
  const double t_sampled_elements = time_lattice(*drifts, start, false, repeats);
  const double t_sampled_blocks = time_lattice(*drifts, start, true, repeats);

  std::printf("lattice_blocks: %zu particles, %zu threads, table off unless said\n", n,
              VRL::effective_number_of_threads());
  std::printf("  100 Bunch6d::drift(1.0)            %8.1f ms\n", 1e3 * t_plain);
  std::printf("  Lattice of 100 Drift(1), blocks    %8.1f ms  ratio %.3f (goal <= 0.25)\n", 1e3 * t_drift_blocks,
              t_drift_blocks / t_plain);
  std::printf("  50 FODO cells, element by element  %8.1f ms\n", 1e3 * t_fodo_elements);
  std::printf("  50 FODO cells, blocks              %8.1f ms  ratio %.3f (goal <= 0.3)\n", 1e3 * t_fodo_blocks,
              t_fodo_blocks / t_fodo_elements);
  std::printf("  100 drifts, default table, blocks off %8.1f ms, allowed %8.1f ms  ratio %.3f\n",
              1e3 * t_sampled_elements, 1e3 * t_sampled_blocks, t_sampled_blocks / t_sampled_elements);
  std::printf("  100 drifts, default table over table off (blocks): %.2f (goal <= 3)\n",
              t_sampled_blocks / t_drift_blocks);
  // What one sample costs by itself: the statistics of the bunch.
  const double t_info = best_seconds(repeats, [&] { start.get_info(); });
  std::printf("  one get_info of the bunch          %8.1f ms  = %.1f drifts of a run\n", 1e3 * t_info,
              t_info / (t_drift_blocks / 100));

  struct Kind {
    const char *name;
    std::shared_ptr<Element> element;
  };
  auto linear_bend = std::make_shared<SBend>(1.0, 0.01, 1000.0, 0.005, 0.005);
  linear_bend->set_linear_map(true);
  const Kind kinds[] = {
      {"drift", std::make_shared<Drift>(1.0)},
      {"thick quadrupole", std::make_shared<Quadrupole>(0.5, 1000.0, 0.6)},
      {"sector bend", std::make_shared<SBend>(1.0, 0.01, 1000.0, 0.005, 0.005)},
      {"bend, linear map", linear_bend},
      {"bend, gradient", std::make_shared<SBend>(1.0, 0.01, 1000.0, 0.005, 0.005, 0.6)},
      {"thin multipole",
       std::make_shared<Multipole>(0.0, 1000.0, std::vector<std::complex<double>>{{0.0, 0.0}, {0.1, 0.0}, {0.5, 0.0}})},
  };
  const int count = 50;
  const double per = 1e9 / (double(n) * count);
  std::printf("  ns per particle and element (%d elements): blocks / element by element\n", count);
  for (const Kind &k : kinds) {
    auto lattice = line_of(count, k.element);
    lattice->set_tt_nsteps(0);
    std::printf("    %-17s", k.name);
    for (const size_t threads : {size_t(1), size_t(2), size_t(8)}) {
      VRL::number_of_threads = threads;
      const double tb = time_lattice(*lattice, start, true, 3);
      const double te = time_lattice(*lattice, start, false, 3);
      std::printf("  %zu thr %6.2f / %6.2f", threads, tb * per, te * per);
    }
    std::printf("\n");
  }
  return 0;
}
