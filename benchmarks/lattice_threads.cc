// How a tracking call of 50 FODO cells scales with the thread count, and
// what in it does not: 1e6 protons through thick quadrupoles of 0.5 m
// (K1 = +-0.6 / m^2 at 1 GeV/c) between drifts of 2 m, table off.
//   lattice_threads [particles [rounds]]   defaults: 1e6 5
// At 1, 2, 4 and 8 threads, in interleaved rounds so that every count sees
// the same load of a shared machine (the load average is printed with the
// figures): the whole Lattice::track(bunch), the run of its elements on a
// beam already copied (Lattice::track_beam), and the copy of the bunch that
// the call makes. The serial part is the time that an Amdahl law fitted to
// the 1- and 8-thread calls leaves unshared. For what the machine gives at
// the moment, the same rounds time a reference that scales by construction:
// every thread moves its own blocks of 512 copied records through 1000 rounds
// of arithmetic that stays in its cache.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

double load_average()
{
  double load = -1.0;
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1)
      load = -1.0;
    std::fclose(f);
  }
  return load;
}

// The reference: blocks of 512 records copied out, 1000 rounds of a
// multiply-add on x and xp of each, nothing written back; returns a checksum
// so that nothing is optimised away.
double reference_work(const Bunch6d &bunch)
{
  constexpr size_t block = 512;
  const size_t n = bunch.size(), blocks = (n + block - 1) / block;
  std::vector<double> sums(VRL::effective_number_of_threads(), 0.0);
  parallel_for(VRL::number_of_threads, size_t(0), blocks, [&](size_t j, size_t kb, size_t ke) {
    double x[block], xp[block], sum = 0.0;
    for (size_t k = kb; k < ke; ++k) {
      const size_t i0 = k * block, m = std::min(block, n - i0);
      for (size_t q = 0; q < m; ++q) {
        x[q] = bunch.particles[i0 + q].x;
        xp[q] = bunch.particles[i0 + q].xp;
      }
      for (int r = 0; r < 1000; ++r)
        for (size_t q = 0; q < m; ++q) {
          const double x1 = x[q] + 0.5 * xp[q];
          xp[q] = xp[q] - 1e-3 * x1;
          x[q] = x1;
        }
      for (size_t q = 0; q < m; ++q)
        sum += x[q];
    }
    sums[j] = sum;
  });
  double total = 0.0;
  for (double v : sums)
    total += v;
  return total;
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const size_t counts[] = {1, 2, 4, 8};
  VRL::number_of_threads = 8;
  parallel_for(VRL::number_of_threads, size_t(0), size_t(1000), [](size_t, size_t, size_t) {});

  Lattice fodo;
  for (int c = 0; c < 50; ++c)
    for (const double k : {0.6, -0.6}) {
      fodo.append(std::make_shared<Quadrupole>(0.5, 1000.0, k));
      fodo.append(std::make_shared<Drift>(2.0));
    }
  fodo.set_tt_nsteps(0);
  const Bunch6d bunch = fodo_protons(n);

  std::vector<double> t_track(4, 1e30), t_run(4, 1e30), t_copy(4, 1e30), t_reference(4, 1e30);
  volatile double checksum = 0.0;
  const double load_before = load_average();
  for (int r = 0; r < rounds; ++r)
    for (size_t c = 0; c < 4; ++c) {
      VRL::number_of_threads = counts[c];
      t_track[c] = std::min(t_track[c], best_seconds(1, [&] { const Bunch6d out = fodo.track(bunch); }));
      Beam beam(bunch);
      t_run[c] = std::min(t_run[c], best_seconds(1, [&] { fodo.track_beam(beam, false); }));
      t_copy[c] = std::min(t_copy[c], best_seconds(1, [&] { const Bunch6d copy(bunch); }));
      t_reference[c] = std::min(t_reference[c], best_seconds(1, [&] { checksum = checksum + reference_work(bunch); }));
    }
  const double load_after = load_average();

  std::printf("lattice_threads: %zu particles, 50 FODO cells (200 elements), table off; load average %.2f -> %.2f\n", n,
              load_before, load_after);
  std::printf("  threads   track(bunch)  speed-up   run of the elements  speed-up   copy of the bunch   reference  speed-up\n");
  for (size_t c = 0; c < 4; ++c)
    std::printf("  %7zu   %9.1f ms   %6.2f x   %13.1f ms      %6.2f x   %9.2f ms   %9.1f ms  %6.2f x\n", counts[c],
                1e3 * t_track[c], t_track[0] / t_track[c], 1e3 * t_run[c], t_run[0] / t_run[c], 1e3 * t_copy[c],
                1e3 * t_reference[c], t_reference[0] / t_reference[c]);
  // T(P) = s + (T(1) - s) / P through the 1- and 8-thread points.
  auto serial = [&](const std::vector<double> &t) { return (8.0 * t[3] - t[0]) / 7.0; };
  std::printf("  serial part (Amdahl, 1 and 8 threads): track(bunch) %.1f ms (%.1f %% of 1 thread), run %.1f ms\n",
              1e3 * serial(t_track), 100.0 * serial(t_track) / t_track[0], 1e3 * serial(t_run));
  std::printf("  the reference, which has none, shows %.1f %% under the same load\n",
              100.0 * serial(t_reference) / t_reference[0]);
  std::printf("  1 -> 8 threads: %.2f x (goal >= 6)\n", t_track[0] / t_track[3]);
  return 0;
}
