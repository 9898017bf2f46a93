// Intra-beam scattering with 100 collisions per particle and step on a
// proton plasma, per collision, against a bare loop that draws two uniform
// numbers, takes one arcsine and makes and applies one rotation per
// collision; and a four-coefficient multipole kick against a plain pass that
// reads each particle and writes its row. Both pairs in the same run.
//   matter_ibs [particles for the kick]     default 1e6 (the scattering
// takes a tenth of them); 2 threads unless VIRELOC_NUMBER_OF_THREADS says
// otherwise.
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/matter/IntraBeamScattering.hh"
#include "vireloc/matter/MultipoleKick.hh"
#include "vireloc/matter/matter_random.hh"
#include "vireloc/runtime/Rotation.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr int collisions = 100;

// 1 eV protons at 1e23 per m^3, in a box where the cell radius allows about
// 1e4 collisions per step: the impact parameter is always set by the count,
// and all but the slowest few per cent scatter.
Bunch6dT plasma(size_t n, double &dt_mm)
{
  const double T = 1e-6, k = 1.4399645478469022e-15, r_c = k / (T * 0.005);
  const double h = r_c * std::sqrt(std::numbers::pi), L = 15.0 * h;
  dt_mm = 1000.0 * 1e4 / (1e23 * h * h * std::sqrt(3.0 * T / VRL::protonmass));
  Bunch6dT b(n);
  std::mt19937 engine(1);
  std::uniform_real_distribution<double> where(0.0, 1000.0 * L);
  std::normal_distribution<double> g(0.0, std::sqrt(VRL::protonmass * T));
  for (auto &p : b.particles) {
    p.mass = VRL::protonmass, p.Q = 1.0, p.N = 1e23 * L * L * L / double(n);
    p.X = where(engine), p.Y = where(engine), p.Z = where(engine);
    p.Px = g(engine), p.Py = g(engine), p.Pz = g(engine);
  }
  return b;
}

// The floor of one collision: two uniforms, one arcsine, one rotation.
double bare_collisions(const Bunch6dT &b, MatrixNd &F)
{
  const size_t tasks = VRL::effective_number_of_threads();
  std::vector<std::mt19937> engines = matter_random::task_engines(tasks);
  F.resize(b.size(), 3);
  parallel_for(tasks, size_t(0), b.size(), [&](size_t task, size_t lo, size_t hi) {
    std::mt19937 &engine = engines[task];
    for (size_t i = lo; i < hi; ++i) {
      const ParticleT &p = b.particles[i];
      StaticVector<3> v(p.Px, p.Py, p.Pz);
      for (int c = 0; c < collisions; ++c) {
        const double U1 = matter_random::uniform(engine), U2 = matter_random::uniform(engine);
        const double theta = 2.0 * std::asin(std::sqrt(0.01 * U1));
        const double phi = 2.0 * std::numbers::pi * U2;
        v = Rotation::about_axis(theta, std::cos(phi), std::sin(phi), 0.0).rotate(v);
      }
      double *row = F.row_data(i);
      row[0] = v[0], row[1] = v[1], row[2] = v[2];
    }
  });
  return double(b.size()) * collisions;
}

}  // namespace

int main(int argc, char **argv)
{
  bench::use_threads(2);
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : 1000000;
  const size_t threads = VRL::effective_number_of_threads();

  double dt_mm;
  const Bunch6dT b = plasma(n / 10, dt_mm);
  IntraBeamScattering ibs(16, 16, 16, collisions);
  MatrixNd F, G;
  const auto [bare, scatter] = best_seconds_interleaved(
      5, [&] { bare_collisions(b, G); }, [&] { ibs.compute_force(F, b, dt_mm, ParticleSelector()); });
  const double count = double(b.size()) * collisions;
  std::printf("IntraBeamScattering(16, 16, 16, %d), %zu protons, %zu threads\n", collisions, b.size(), threads);
  std::printf("  %8.2f ns per collision   bare loop %6.2f ns   %5.2f x\n", scatter / count * 1e9, bare / count * 1e9,
              scatter / bare);

  Bunch6d beam = bench::make_bunch(n);
  for (auto &p : beam.particles)
    p.Q = 1.0;
  MultipoleKick kick({{0.01, 0.0}, {10.0, 0.5}, {-300.0, 0.0}, {2e4, 1e3}});
  const auto [pass, kicked] = best_seconds_interleaved(
      9, [&] { bench::plain_force_pass(beam, G); }, [&] { kick.compute_force(F, beam, 0.0, 1.0, ParticleSelector()); });
  std::printf("MultipoleKick with 4 coefficients, %zu particles, %zu threads\n", n, threads);
  std::printf("  %8.2f ms per kick   plain pass %6.2f ms   %5.2f x\n", kicked * 1e3, pass * 1e3, kicked / pass);
  return 0;
}
