// 1e6 particles through 100 thick quadrupoles (exact map, one step each) on
// two threads: ns per particle and element, and the ratio to one plain
// parallel pass that reads and writes every particle record. Then the same
// particles through a FODO line of 25 cells (quadrupole, drift, quadrupole,
// drift) tracked by a Lattice: the figure users compare with other codes.
#include <cstdio>
#include <random>

#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

int main()
{
  const size_t N = 1000000;
  const int n_elements = 100;
  VRL::number_of_threads = 2;
  std::mt19937 rng(7);
  std::normal_distribution<double> g(0.0, 1.0);
  Bunch6d bunch(N);
  for (size_t i = 0; i < N; ++i) {
    Particle &p = bunch[i];
    p.mass = 938.2720813;
    p.Q = 1;
    p.N = 1;
    p.x = g(rng);
    p.xp = 0.1 * g(rng);
    p.y = g(rng);
    p.yp = 0.1 * g(rng);
    p.Pc = 2000.0 * (1.0 + 1e-3 * g(rng));
  }
  Beam beam(bunch);
  // Alternating focusing and defocusing, 0.3 m each.
  std::vector<Quadrupole> quads;
  for (int i = 0; i < n_elements; ++i)
    quads.emplace_back(0.3, 2000.0, (i % 2 ? -1.0 : 1.0) * 1.2);

  const double t_quads = best_seconds(3, [&] {
    for (auto &q : quads)
      q.track_beam(beam, false);
  });
  auto &particles = beam[0].get_particles();
  const double t_pass = best_seconds(20, [&] {
    parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        particles[i].x += 1e-12;
        particles[i].lifetime -= 1e-12;
      }
    });
  });
  Lattice fodo;
  for (int cell = 0; cell < n_elements / 4; ++cell) {
    fodo.append(std::make_shared<Quadrupole>(0.3, 2000.0, 1.2));
    fodo.append(std::make_shared<Drift>(1.0));
    fodo.append(std::make_shared<Quadrupole>(0.3, 2000.0, -1.2));
    fodo.append(std::make_shared<Drift>(1.0));
  }
  Beam fodo_out;
  const double t_fodo = best_seconds(3, [&] { fodo_out = fodo.track(beam); });

  const double per_element = t_quads / n_elements;
  std::printf("thick quadrupoles, %zu particles x %d elements, 2 threads\n", N, n_elements);
  std::printf("  quadrupole:       %.2f ns per particle-element\n", 1e9 * per_element / N);
  std::printf("  plain read+write: %.2f ns per particle\n", 1e9 * t_pass / N);
  std::printf("  ratio:            %.2f\n", per_element / t_pass);
  std::printf("FODO lattice, 25 cells (100 elements), 2 threads\n");
  std::printf("  lattice track:    %.2f ns per particle-element\n", 1e9 * t_fodo / n_elements / N);
  std::printf("  (check: x %.6g, %.6g)\n", particles[N / 2].x, fodo_out[0][N / 2].x);
  return 0;
}
