// What the checks for a stop request (Ctrl-C under Python) cost an
// uninterrupted run: each case timed without a check and with one that
// never fires, in interleaved rounds.
//   runtime_interruption_checks [particles]   default: 1e6
// At 2 threads (unless VIRELOC_NUMBER_OF_THREADS is set), table off:
//  - 50 FODO cells (block runs, paced under a check);
//  - one quadrupole of 200 steps (element by element, its steps in blocks);
//  - 100 drifts with space charge at every element (a check per force);
//  - a Volume run of 2000 steps in a uniform field (particles a tenth as many).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "bench_lattices.hh"
#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/Interruption.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"

namespace {

bool never() { return false; }

// Best times of f without and with the check.
template <typename F>
void compare(const char *what, int rounds, F f)
{
  const auto [off, on] = best_seconds_interleaved(
      rounds,
      [&] {
        VRL::set_interruption_check(nullptr);
        f();
      },
      [&] {
        VRL::set_interruption_check(never);
        f();
        VRL::set_interruption_check(nullptr);
      });
  std::printf("  %-40s %8.1f ms  with checks %8.1f ms  ratio %.3f\n", what, 1e3 * off, 1e3 * on, on / off);
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  if (!std::getenv("VIRELOC_NUMBER_OF_THREADS"))
    VRL::number_of_threads = 2;
  const int rounds = 5;
  std::printf("runtime_interruption_checks: %zu particles, %zu threads\n", n, VRL::effective_number_of_threads());

  Bunch6d start;
  start.particles = s_particles(n, false);

  auto fodo = fodo_cells(50);
  compare("50 FODO cells", rounds, [&] { fodo->track(Beam(start)); });

  auto stepped = std::make_shared<Lattice>();
  auto q = std::make_shared<Quadrupole>(1.0, 1000.0, 0.3);
  q->set_nsteps(200);
  stepped->append(q);
  stepped->set_tt_nsteps(0);
  compare("quadrupole of 200 steps", rounds, [&] { stepped->track(Beam(start)); });

  VRL::SC_engine = make_default_space_charge_engine();
  {
    auto sc = std::make_shared<Lattice>();
    for (int i = 0; i < 100; ++i)
      sc->append(std::make_shared<Drift>(0.1));
    sc->set_sc_nsteps(100);
    sc->set_tt_nsteps(0);
    Bunch6d small;
    small.particles = s_particles(n / 10, false);
    compare("100 drifts, space charge, particles / 10", rounds, [&] { sc->track(Beam(small)); });
  }

  Volume v;
  auto field = std::make_shared<ConstantField>(10.0);
  field->set_static_Bfield(0.0, 0.0, 0.2);
  v.add(field, 0, 0, 0);
  v.odeint_algorithm = "rk4";
  v.dt_mm = 0.5;
  v.t_max_mm = 1000.0;
  std::mt19937 rng(7);
  const Bunch6dT electrons = t_bunch(n / 10, rng);
  compare("Volume, 2000 steps, particles / 10", rounds, [&] { v.track(electrons); });
  return 0;
}
