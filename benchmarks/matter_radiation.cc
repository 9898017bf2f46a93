// Incoherent synchrotron radiation of 1 GeV electrons in a 1 m, 0.1 rad
// bend: the time of one collective-effect call per particle, for the
// classical drag and for the stochastic mode at kick lengths of 100, 10 and
// 1 mm (10, 100 and 1000 kicks over the bend), without and with photon
// records, and the ratio of each to the classical call in the same run.
//   matter_radiation [particles]     default 1e6; 2 threads unless
// VIRELOC_NUMBER_OF_THREADS says otherwise.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/SBend.hh"
#include "vireloc/matter/IncoherentSynchrotronRadiation.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"

int main(int argc, char **argv)
{
  bench::use_threads(2);
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : 1000000;
  auto bend = std::make_shared<SBend>(1.0, 0.1, -std::sqrt(1000.0 * 1000.0 - VRL::electronmass * VRL::electronmass));
  // About 1 GeV/c, spread by 1 %.
  Bunch6d bunch = bench::make_bunch(n);
  for (Particle &p : bunch.particles)
    p.Pc *= 10.0;
  const ParticleSelector good;
  MatrixNd F;
  auto effect_of = [&](bool stochastic, bool photons) {
    bend->clear_collective_effects();
    bend->add_collective_effect(std::make_shared<IncoherentSynchrotronRadiation>(stochastic, photons));
    return bend->get_collective_effects().front();
  };
  const auto classical = effect_of(false, false);
  std::printf("%zu electrons at 1 GeV in a 1 m, 0.1 rad bend, %zu threads; ns per particle and call\n", n,
              size_t(VRL::number_of_threads));
  const double t_classical = best_seconds(5, [&] { classical->compute_force(F, bunch, 500.0, 10.0, good); });
  std::printf("  classical drag                      %8.2f\n", 1e9 * t_classical / double(n));
  for (bool photons : {false, true}) {
    const auto stochastic = effect_of(true, photons);
    for (double dS : {100.0, 10.0, 1.0}) {
      VRL::rng_set_seed(1);
      const auto [t_c, t_s] = best_seconds_interleaved(
          5, [&] { classical->compute_force(F, bunch, 500.0, dS, good); },
          [&] { stochastic->compute_force(F, bunch, 500.0, dS, good); });
      std::printf("  stochastic%s, kick of %5.1f mm %8.2f   (%.2f x classical)\n", photons ? " + photons" : "          ",
                  dS, 1e9 * t_s / double(n), t_s / t_c);
    }
  }
  return 0;
}
