// The three matter effects of Absorber(0.01, "water") (scattering, straggling,
// stopping power) for one kick on a beam, in the three regimes of the
// straggling (1 GeV/c muons: Landau; 10 MeV protons with 0.05 mm kicks:
// Vavilov; with 1 mm kicks: Gaussian), against a plain pass that reads each
// particle and writes its row, in the same run.
//   matter_absorber [particles]     default 1e6; 2 threads unless
// VIRELOC_NUMBER_OF_THREADS says otherwise.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/matter/Absorber.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

Bunch6d beam(size_t n, double mass, double P)
{
  Bunch6d b = bench::make_bunch(n);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = b.particles[i];
    p.mass = mass;
    p.Q = 1;
    p.Pc = P * (1.0 + 0.01 * (double(i % 1000) / 1000.0 - 0.5));
    p.id = int(i) + 1;
  }
  return b;
}

void regime(const char *what, const Bunch6d &b, double dS_mm)
{
  Absorber a(0.01, "water");
  const auto &effects = a.collective_effects_in_place();
  MatrixNd F, G;
  const auto [pass, kick] = best_seconds_interleaved(
      9, [&] { bench::plain_force_pass(b, G); },
      [&] {
        for (const auto &e : effects)
          e->compute_force(F, b, 0.0, dS_mm, a.get_particle_selector());
      });
  std::printf("  %-38s %8.2f ms per kick   plain pass %6.2f ms   %5.2f x\n", what, kick * 1e3, pass * 1e3,
              kick / pass);
  for (const auto &e : effects) {
    const double one = best_seconds(5, [&] { e->compute_force(F, b, 0.0, dS_mm, a.get_particle_selector()); });
    std::printf("    %-36s %8.2f ms\n", typeid(*e).name(), one * 1e3);
  }
}

}  // namespace

int main(int argc, char **argv)
{
  bench::use_threads(2);
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : 1000000;
  std::printf("Absorber(0.01, \"water\"): its three effects, one kick, %zu particles, %zu threads\n", n,
              VRL::effective_number_of_threads());
  const double P10 = std::sqrt(10.0 * (10.0 + 2.0 * VRL::protonmass));
  regime("1 GeV/c muons, 1 mm (Landau)", beam(n, VRL::muonmass, 1000.0), 1.0);
  regime("10 MeV protons, 0.05 mm (Vavilov)", beam(n, VRL::protonmass, P10), 0.05);
  regime("10 MeV protons, 1 mm (Gaussian)", beam(n, VRL::protonmass, P10), 1.0);
  return 0;
}
