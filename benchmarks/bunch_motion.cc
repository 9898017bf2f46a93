// Particle loops of the s-based bunch against a plain parallel pass that reads
// and writes every particle record once, measured in the same run.
//   bunch_motion [particles ...]     default: 1e6 1e7
// VIRELOC_NUMBER_OF_THREADS lowers the thread count as it does for the module.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

using bench::make_bunch;
using bench::plain_pass;

void run(size_t n)
{
  const int repeats = n > 5000000 ? 5 : 10;
  Bunch6d b = make_bunch(n);
  MatrixNd F(n, 3);
  parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t lo, size_t hi) {
    for (size_t i = lo; i < hi; ++i) {
      double *f = F.row_data(i);
      f[0] = 1e-3 * double(i % 7);
      f[1] = -1e-3 * double(i % 5);
      f[2] = 1e-2;
    }
  });

  const double pass = best_seconds(repeats, [&] { plain_pass(b); });
  const double kick = best_seconds(repeats, [&] { b.kick(F, 1e-3); });
  const double drift = best_seconds(repeats, [&] { b.drift(1e-3); });
  const double phase = best_seconds(repeats, [&] {
    const MatrixNd M = b.get_phase_space();
    if (M.rows() != Eigen::Index(n))
      std::abort();
  });

  // Loss removal: none lost, and 1 % lost spread over the bunch (the marks and
  // the copy that restores the bunch are not timed).
  const double remove_none = best_seconds(repeats, [&] { b.remove_lost_particles(); });
  const Bunch6d master = b;
  double remove_some = 1e30;
  for (int r = 0; r < repeats; ++r) {
    Bunch6d w = master;
    for (size_t i = 0; i < n; i += 100)
      w.particles[i].lost_at(1.0);
    remove_some = std::min(remove_some, best_seconds(1, [&] { w.remove_lost_particles(); }));
  }

  std::printf("%zu particles, %zu threads\n", n, VRL::effective_number_of_threads());
  std::printf("  plain pass                 %9.2f ms\n", pass * 1e3);
  auto line = [&](const char *name, double s) { std::printf("  %-26s %9.2f ms   %5.2f x plain pass\n", name, s * 1e3, s / pass); };
  line("kick", kick);
  line("drift", drift);
  line("remove_lost (none lost)", remove_none);
  line("remove_lost (1 % lost)", remove_some);
  line("get_phase_space (default)", phase);
}

}  // namespace

int main(int argc, char **argv)
{
  if (const char *t = std::getenv("VIRELOC_NUMBER_OF_THREADS"))
    if (std::atoi(t) > 0)
      VRL::number_of_threads = size_t(std::atoi(t));
  std::vector<size_t> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(size_t(std::strtod(argv[i], nullptr)));
  if (sizes.empty())
    sizes = {1000000, 10000000};
  // Warm the pool up.
  parallel_for(VRL::number_of_threads, size_t(0), size_t(1000), [](size_t, size_t, size_t) {});
  for (size_t n : sizes)
    run(n);
  return 0;
}
