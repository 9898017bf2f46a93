// Energy loss in matter: StoppingPower::compute_force on protons (Bethe
// formula) and on electrons (table splines) against a plain pass that reads
// each particle and writes its row, in the same run; and the cost per call of
// the Landau sampler (against one std::log) and of the Vavilov sampler in
// each of its regimes (against 200 std::exp).
//   matter_stopping [particles]     default 1e6; 2 threads unless
// VIRELOC_NUMBER_OF_THREADS says otherwise.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/matter/StoppingPower.hh"
#include "vireloc/matter/energy_loss_distributions.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

volatile double sink = 0.0;

// n particles of the given mass with kinetic energies spread over [T0, T1] MeV
// in a scrambled order.
Bunch6d particles(size_t n, double mass, double T0, double T1)
{
  Bunch6d b = bench::make_bunch(n);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = b.particles[i];
    const double T = T0 + (T1 - T0) * double((i * 7919) % n) / double(n);
    p.mass = mass;
    p.Pc = std::sqrt(T * (T + 2.0 * mass));
  }
  return b;
}

void effect_against_plain_pass(const char *what, const Bunch6d &b)
{
  StoppingPower sp("water");
  const ParticleSelector selector;
  MatrixNd F, G;
  const auto [pass, effect] = best_seconds_interleaved(
      25, [&] { bench::plain_force_pass(b, G); }, [&] { sp.compute_force(F, b, 0.0, 1.0, selector); });
  std::printf("  %-28s %8.2f ms   plain pass %6.2f ms   %5.2f x\n", what, effect * 1e3, pass * 1e3, effect / pass);
}

// Seconds per call of f over the inputs, the best of several sweeps.
template <class F>
double per_call(const std::vector<double> &inputs, F f)
{
  const double s = best_seconds(7, [&] {
    double sum = 0.0;
    for (double x : inputs)
      sum += f(x);
    sink = sink + sum;
  });
  return s / double(inputs.size());
}

}  // namespace

int main(int argc, char **argv)
{
  bench::use_threads(2);
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : 1000000;

  std::printf("StoppingPower(\"water\").compute_force, %zu particles, %zu threads\n", n,
              VRL::effective_number_of_threads());
  // a beam (1 % spread), and energies scattered over two decades, which
  // defeats the spline's interval cache
  effect_against_plain_pass("protons 99-101 MeV (Bethe)", particles(n, VRL::protonmass, 99.0, 101.0));
  effect_against_plain_pass("electrons 9.9-10.1 MeV (table)", particles(n, VRL::electronmass, 9.9, 10.1));
  effect_against_plain_pass("protons 10-1000 MeV (Bethe)", particles(n, VRL::protonmass, 10.0, 1000.0));
  effect_against_plain_pass("electrons 1-100 MeV (table)", particles(n, VRL::electronmass, 1.0, 100.0));

  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> U(0.0, 1.0);
  std::vector<double> u(1000000);
  for (double &x : u)
    x = U(g);
  const double log_call = per_call(u, [](double x) { return std::log(x + 0.5); });
  const double landaur_call = per_call(u, [](double x) { return landaur(x); });
  std::printf("\nper call, one thread\n  std::log %.2f ns   landaur %.2f ns   %5.2f x one std::log\n", log_call * 1e9,
              landaur_call * 1e9, landaur_call / log_call);

  std::vector<double> v(u.begin(), u.begin() + 20000);
  const double exp200 = per_call(v, [](double x) {
    double s = 0.0;
    for (int k = 0; k < 200; ++k)
      s += std::exp(-x * double(k) * 0.01);
    return s;
  });
  std::printf("  200 std::exp %.0f ns\n", exp200 * 1e9);
  for (double kappa : {0.015, 0.05, 0.15, 0.25, 1.0, 5.0}) {
    const double call = per_call(v, [&](double x) { return vavilov(kappa, 0.6, x); });
    std::printf("  vavilov kappa = %-6g beta^2 = 0.6: %7.0f ns   %5.2f x 200 std::exp\n", kappa, call * 1e9,
                call / exp200);
  }
  return 0;
}
