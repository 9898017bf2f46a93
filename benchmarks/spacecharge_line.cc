// Space-charge kicks along a line: 1e6 protons at 2 GeV/c (Gaussian, 1 mm,
// 1 mrad, 1 mm/c, 1e-3 momentum spread, 1 nC) through a Lattice of ten
// drifts of 0.1 m on the free-space particle-in-cell engine of 64^3 nodes,
// at 2 threads (VIRELOC_NUMBER_OF_THREADS overrides). Three ways:
//   - one kick step on every drift (an exit and an entrance kick meet at
//     every inner boundary, one force computation serving both), and the
//     same with every kick computing its own force, with the difference
//     this makes to the slopes,
//   - ten kick steps set on the Lattice as a whole,
//   - the drifts alone, no kicks.
// Each line's time is given in units of one force computation of the bunch
// at its entrance, with its Green's function computed anew as at every kick
// point of a line, and with it kept from the computation before.
//   spacecharge_line [particles]   default 1e6
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "bench_timer.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/SpaceChargeHandover.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

namespace {

Bunch6d proton_bunch(size_t n)
{
  Bunch6d b(n);
  std::mt19937_64 rng(2026);
  std::normal_distribution<double> g;
  const double P0 = 2000.0;                             // MeV/c
  const double N = 1e-9 / 1.602176634e-19 / double(n);  // 1 nC in all
  for (Particle &p : b.particles) {
    p.mass = VRL::protonmass;
    p.Q = 1;
    p.N = N;
    p.x = g(rng), p.xp = g(rng), p.y = g(rng), p.yp = g(rng), p.t = g(rng);
    p.Pc = P0 * (1 + 1e-3 * g(rng));
  }
  return b;
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  init_fftw_threads();
  // Library start-up is not run here: the setting is read as it would read it.
  const char *threads = std::getenv("VIRELOC_NUMBER_OF_THREADS");
  VRL::number_of_threads = threads && std::atoi(threads) > 0 ? size_t(std::atoi(threads)) : 2;
  auto engine = std::make_shared<SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>>(64, 64, 64);
  VRL::SC_engine = engine;
  const Bunch6d start = proton_bunch(n);

  const ParticleSelector good;
  MatrixNd F;
  // The first kick of the line: its box differs from the last one the
  // engine saw, so its Green's function is computed anew (as at every kick
  // point of a line), on storage in use already.
  Bunch6d wider = start;
  for (Particle &p : wider.particles)
    p.x *= 1.01, p.y *= 1.01;
  double t_fresh = 1e30;
  for (int r = 0; r < 3; ++r) {
    engine->compute_force(F, wider, good);
    t_fresh = std::min(t_fresh, best_seconds(1, [&] { engine->compute_force(F, start, good); }));
  }
  const double t_kept = best_seconds(3, [&] { engine->compute_force(F, start, good); });

  auto line = [](int element_kicks, int lattice_kicks) {
    auto lattice = std::make_shared<Lattice>();
    for (int i = 0; i < 10; ++i) {
      auto d = std::make_shared<Drift>(0.1);
      d->set_sc_nsteps(element_kicks);
      lattice->append(d);
    }
    if (lattice_kicks > 0)
      lattice->set_sc_nsteps(lattice_kicks);  // clears the drifts' own counts
    return lattice;
  };
  // The copy of the bunch is made before the clock starts.
  auto time_line = [&](const std::shared_ptr<Lattice> &lattice, Beam *kept = nullptr) {
    double best = 1e30;
    for (int r = 0; r < 3; ++r) {
      Beam beam(start);
      best = std::min(best, best_seconds(1, [&] { lattice->track_beam(beam, false); }));
      if (kept)
        *kept = beam;
    }
    return best;
  };
  Beam shared, separate, free;
  const double t_elements = time_line(line(1, 0), &shared);
  SpaceChargeHandover::set_enabled(false);
  const double t_separate = time_line(line(1, 0), &separate);
  SpaceChargeHandover::set_enabled(true);
  const double t_lattice = time_line(line(0, 10));
  const double t_drifts = time_line(line(0, 0), &free);

  // What one computation per kick point changes: the slopes' differences
  // against fresh computations at every kick, over the kicks' own change.
  double d2 = 0.0, k2 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const Particle &a = shared[0][i], &b = separate[0][i], &c = free[0][i];
    d2 += (a.xp - b.xp) * (a.xp - b.xp) + (a.yp - b.yp) * (a.yp - b.yp);
    k2 += (b.xp - c.xp) * (b.xp - c.xp) + (b.yp - c.yp) * (b.yp - c.yp);
  }

  std::printf("spacecharge_line: %zu protons at 2 GeV/c, 10 x Drift(0.1), 64^3 free space, %zu threads\n", n,
              VRL::effective_number_of_threads());
  std::printf("  one force computation: %.4f s with its Green's function computed, %.4f s with it kept\n", t_fresh, t_kept);
  std::printf("  one kick step per drift   %7.3f s  = %5.2f computations (%5.2f with the kernel kept)\n", t_elements,
              t_elements / t_fresh, t_elements / t_kept);
  std::printf("    every kick its own      %7.3f s  = %5.2f computations\n", t_separate, t_separate / t_fresh);
  std::printf("    rms slope difference %.3g mrad, %.3g of the rms slope change by the kicks (%.3g mrad)\n", std::sqrt(d2 / double(n)),
              std::sqrt(d2 / k2), std::sqrt(k2 / double(n)));
  std::printf("  ten kicks on the Lattice  %7.3f s  = %5.2f computations (%5.2f with the kernel kept)\n", t_lattice,
              t_lattice / t_fresh, t_lattice / t_kept);
  std::printf("  drifts without kicks      %7.3f s\n", t_drifts);
  return 0;
}
