// 1e6 particles through 100 thick quadrupoles (exact map, one step each) on
// two threads: ns per particle and element, and the ratio to one plain
// parallel pass that reads and writes every particle record. Then the same
// particles through a FODO line of 25 cells (quadrupole, drift, quadrupole,
// drift) tracked by a Lattice: the figure users compare with other codes.
#include <algorithm>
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

  auto &particles = beam[0].get_particles();
  auto plain_pass = [&] {
    parallel_for(VRL::number_of_threads, size_t(0), particles.size(), [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i) {
        particles[i].x += 1e-12;
        particles[i].lifetime -= 1e-12;
      }
    });
  };
  // Both sides in turn, element by element, so that on a shared machine they
  // meet the same load: the best single element against the best pass.
  double t_element = 1e30, t_pass = 1e30, t_sweep = 0.0;
  for (int r = 0; r < 3; ++r) {
    double sweep_time = 0.0;
    for (auto &q : quads) {
      const double t = best_seconds(1, [&] { q.track_beam(beam, false); });
      sweep_time += t;
      t_element = std::min(t_element, t);
      t_pass = std::min(t_pass, best_seconds(1, plain_pass));
    }
    t_sweep = r == 0 ? sweep_time : std::min(t_sweep, sweep_time);
  }
  Lattice fodo;
  for (int cell = 0; cell < n_elements / 4; ++cell) {
    fodo.append(std::make_shared<Quadrupole>(0.3, 2000.0, 1.2));
    fodo.append(std::make_shared<Drift>(1.0));
    fodo.append(std::make_shared<Quadrupole>(0.3, 2000.0, -1.2));
    fodo.append(std::make_shared<Drift>(1.0));
  }
  Beam fodo_out;
  fodo.set_tt_nsteps(0);  // no table samples: the tracking road alone
  const double t_fodo = best_seconds(3, [&] { fodo_out = fodo.track(beam); });
  fodo.set_tt_nsteps(-1);  // the default: one sample after every element
  const double t_fodo_sampled = best_seconds(1, [&] { fodo_out = fodo.track(beam); });

  const double per_element = t_element;
  std::printf("thick quadrupoles, %zu particles x %d elements, 2 threads\n", N, n_elements);
  std::printf("  quadrupole:       %.2f ns per particle-element (best element; whole sweep %.2f)\n", 1e9 * per_element / N,
              1e9 * t_sweep / n_elements / N);
  std::printf("  plain read+write: %.2f ns per particle\n", 1e9 * t_pass / N);
  std::printf("  ratio:            %.2f\n", per_element / t_pass);
  std::printf("FODO lattice, 25 cells (100 elements), 2 threads\n");
  std::printf("  lattice track:    %.2f ns per particle-element (table sampling off)\n", 1e9 * t_fodo / n_elements / N);
  std::printf("  lattice track:    %.2f ns per particle-element (a sample after every element)\n", 1e9 * t_fodo_sampled / n_elements / N);
  std::printf("  (check: x %.6g, %.6g)\n", particles[N / 2].x, fodo_out[0][N / 2].x);
  return 0;
}
