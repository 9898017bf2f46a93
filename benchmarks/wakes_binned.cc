// Binned wakes against a plain parallel pass over the same particles,
// measured in the same run: ShortRangeWakefield on one bunch at 63, 255 and
// 1023 bins, Wakefield_1d and LongRangeWakefield on one bunch, and the train
// forms of LongRangeWakefield and Wakefield_1d on ten bunches (the bunches'
// own wakes plus the centroids ahead of them).
//   wakes_binned [particles [threads]]     default: 1e6 2
#include <cstdio>
#include <cstdlib>
#include <valarray>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/wakes/LongRangeWakefield.hh"
#include "vireloc/wakes/ShortRangeWakefield.hh"
#include "vireloc/wakes/Wakefield_1d.hh"

namespace {

// Twenty dipole modes in each of three cells.
LongRangeWakefield modes()
{
  const size_t cells = 3, m = 20;
  MatrixNd A(cells, m), f(cells, m), Q(cells, m);
  for (size_t r = 0; r < cells; ++r)
    for (size_t j = 0; j < m; ++j) {
      A(r, j) = 1.0 + 0.1 * double(j);
      f(r, j) = 4.0 + 0.05 * double(j) + 0.01 * double(r);
      Q(r, j) = 5e3 + 100.0 * double(j);
    }
  return LongRangeWakefield(A, f, Q, 0.0, 1.0);
}

Wakefield_1d<Mesh1d_LINT> tables()
{
  Mesh1d Wt(501), Wl(501);
  const ShortRangeWakefield w(3.5e-3, 7e-3, 8.33e-3);
  for (size_t k = 0; k < 501; ++k) {
    Wt.elem(k) = w.w_transv(-1e-5 * double(k));
    Wl.elem(k) = w.w_long(-1e-5 * double(k));
  }
  return Wakefield_1d<Mesh1d_LINT>(Wt, Wl, 1e-5);
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::strtod(argv[1], nullptr)) : 1000000;
  VRL::number_of_threads = argc > 2 ? size_t(std::atoi(argv[2])) : 2;
  parallel_for(VRL::number_of_threads, size_t(0), size_t(1000), [](size_t, size_t, size_t) {});
  const int rounds = 15;
  Bunch6d b = bench::make_bunch(n);
  const ParticleSelector good;
  MatrixNd F;

  std::printf("%zu particles, %zu threads\n", n, VRL::effective_number_of_threads());
  const auto line = [&](const char *name, auto &&compute) {
    const auto [wake, pass] = best_seconds_interleaved(rounds, compute, [&] { bench::plain_pass(b); });
    std::printf("  %-40s %8.2f ms   plain pass %6.2f ms   %5.2f x\n", name, wake * 1e3, pass * 1e3, wake / pass);
  };
  for (size_t nbins : {63, 255, 1023}) {
    ShortRangeWakefield w(3.5e-3, 7e-3, 8.33e-3);
    w.set_nbins(nbins);
    char name[64];
    std::snprintf(name, sizeof name, "ShortRangeWakefield, %zu bins", nbins);
    line(name, [&] { w.compute_force(F, b, 0.0, 0.0, good); });
  }
  Wakefield_1d<Mesh1d_LINT> table = tables();
  line("Wakefield_1d, 63 bins", [&] { table.compute_force(F, b, 0.0, 0.0, good); });
  LongRangeWakefield lrw = modes();
  line("LongRangeWakefield, 63 bins (60 modes)", [&] { lrw.compute_force(F, b, 500.0, 0.0, good); });

  // Ten bunches of n / 10 particles, 1 m apart: the same particle count.
  Beam beam;
  Bunch6d tenth = bench::make_bunch(n / 10);
  for (int i = 0; i < 10; ++i)
    beam.append(tenth, 1000.0);
  std::valarray<MatrixNd> forces;
  line("LongRangeWakefield, train of 10 bunches", [&] { lrw.compute_force(forces, beam, 500.0, 0.0, good); });
  line("Wakefield_1d, train of 10 bunches", [&] { table.compute_force(forces, beam, 0.0, 0.0, good); });
  return 0;
}
