// 1e5 electrons through a 1.5 m Volume holding two solenoids (exact
// fringe fields) around a drift, dt_mm = 0.5, "rk4", 2 threads: particle
// steps per second, the peak resident memory, and the same line tracked
// s-based as a Lattice (hard-edge maps) for comparison.
//   volume_line [particles]     default 1e5
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 100000;
  VRL::number_of_threads = 2;
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0.0, 1.0);
  MatrixNd M(n, 9);
  for (size_t i = 0; i < n; ++i) {
    const double row[9] = {g(rng), g(rng), g(rng), g(rng), 3.0 * g(rng), 20.0 * (1.0 + 1e-3 * g(rng)),
                           0.51099895, -1.0, 1e3};
    for (size_t j = 0; j < 9; ++j)
      M(i, j) = row[j];
  }
  Beam beam;
  beam.push_back(Bunch6d(M, 0.0));

  auto line = std::make_shared<Lattice>();
  line->append(std::make_shared<Drift>(0.2));
  line->append(std::make_shared<Solenoid>(0.3, 0.05, 0.03));
  line->append(std::make_shared<Drift>(0.5));
  line->append(std::make_shared<Solenoid>(0.3, 0.05, 0.03));
  line->append(std::make_shared<Drift>(0.2));

  Volume v;
  v.add(std::shared_ptr<const Lattice>(line), 0.0, 0.0, 0.0);
  v.odeint_algorithm = "rk4";
  v.dt_mm = 0.5;
  const double L = v.get_length();
  Beam out;
  const double tv = best_seconds(1, [&] { out = v.track(beam); });
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  // The run lasts until the last particle has left: about L / beta steps.
  const double steps = 1000.0 * L / 0.5;
  std::printf("Volume, %zu electrons, %.2f m, rk4, dt 0.5 mm/c, 2 threads: %.3f s, %.3g particle-steps/s, "
              "%zu at s1, peak RSS %.0f MB\n",
              n, L, tv, double(n) * steps / tv, out.empty() ? size_t(0) : out.front().size(), ru.ru_maxrss / 1024.0);
  Lattice lattice(*line);
  Beam s_out;
  const double tl = best_seconds(3, [&] { s_out = lattice.track(beam); });
  std::printf("the same line s-based as a Lattice: %.4f s (%.0f times faster)\n", tl, tv / tl);
  return 0;
}
