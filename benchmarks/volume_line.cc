// 1e5 electrons through a 1.5 m Volume holding two solenoids (exact
// fringe fields) around a 9-cell 3 GHz standing-wave structure, dt_mm = 0.5,
// "rk4", 2 threads: particle steps per second, the peak resident memory, the
// same line tracked s-based as a Lattice for comparison, and the number of
// beam-sized allocations of each run (a copy of the beam per element or per
// step would show as hundreds).
//   volume_line [particles]     default 1e5
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <random>

#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/rf/SW_Structure.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"

namespace {
// Allocations of at least this many bytes are counted: half the particle
// storage of the beam, so any copy of it (or of its crossings) shows.
std::atomic<size_t> beam_sized_threshold{std::numeric_limits<size_t>::max()};
std::atomic<size_t> beam_sized_allocations{0};

size_t count_during(auto &&run)
{
  const size_t before = beam_sized_allocations.load();
  run();
  return beam_sized_allocations.load() - before;
}
}  // namespace

void *operator new(size_t size)
{
  if (size >= beam_sized_threshold.load(std::memory_order_relaxed))
    beam_sized_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void *p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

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

  // 9 cells of half a wavelength at 2.998 GHz, 15 MV/m, phased at t0 = 0.
  auto linac = std::make_shared<SW_Structure>(15e6, 2.998e9, 0.05, 9.0);
  linac->set_t0(0.0);
  auto line = std::make_shared<Lattice>();
  line->append(std::make_shared<Drift>(0.2));
  line->append(std::make_shared<Solenoid>(0.3, 0.05, 0.03));
  line->append(std::make_shared<Drift>(0.025));
  line->append(linac);
  line->append(std::make_shared<Drift>(0.025));
  line->append(std::make_shared<Solenoid>(0.3, 0.05, 0.03));
  line->append(std::make_shared<Drift>(0.2));

  Volume v;
  v.add(std::shared_ptr<const Lattice>(line), 0.0, 0.0, 0.0);
  v.odeint_algorithm = "rk4";
  v.dt_mm = 0.5;
  v.verbosity = 0;
  const double L = v.get_length();
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  const double rss_before = ru.ru_maxrss / 1024.0;  // MB: the beam and the field tables
  beam_sized_threshold = n * sizeof(ParticleT) / 2;
  Beam out;
  double tv = 0.0;
  const size_t volume_copies = count_during([&] { tv = best_seconds(1, [&] { out = v.track(beam); }); });
  getrusage(RUSAGE_SELF, &ru);
  // The run lasts until the last particle has left: about L / beta steps.
  const double steps = 1000.0 * L / 0.5;
  std::printf("Volume, %zu electrons, %.2f m, rk4, dt 0.5 mm/c, 2 threads: %.3f s, %.3g particle-steps/s, "
              "%zu at s1, peak RSS %.0f MB (%.0f MB before the run), %zu beam-sized allocations in the run\n",
              n, L, tv, double(n) * steps / tv, out.empty() ? size_t(0) : out.front().size(), ru.ru_maxrss / 1024.0,
              rss_before, volume_copies);
  Lattice lattice(*line);
  Beam s_out;
  const double tl = best_seconds(3, [&] { s_out = lattice.track(beam); });
  const size_t lattice_copies = count_during([&] { s_out = lattice.track(beam); });
  std::printf("the same line s-based as a Lattice: %.4f s (%.0f times faster), %zu beam-sized allocations per run "
              "over %zu elements\n",
              tl, tv / tl, lattice_copies, lattice.size());
  return 0;
}
