// One space-charge computation of the free-space particle-in-cell engine on
// a 64 x 64 x 64 mesh for a 3-D Gaussian bunch of a million electrons,
// time-based and s-based, at 1 and 2 threads: best of 5 after a warm-up,
// with the time of each phase and the ratio to one plain pass over the same
// number of particles.
#include <cstdio>

#include "particle_loops.hh"
#include "spacecharge_bunches.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

namespace {

constexpr size_t n = 1000000;

template <typename B>
void run(const char *kind, const B &bunch)
{
  for (size_t threads : {1, 2}) {
    VRL::number_of_threads = threads;
    SpaceCharge_PIC<GreensFunction::IntegratedCoulomb> engine(64, 64, 64);
    const bench::EngineTime t = bench::time_engine(engine, bunch);
    Bunch6d plain = bench::make_bunch(n);
    const double pass = best_seconds(5, [&] { bench::plain_pass(plain); });
    const auto &p = t.phases;
    std::printf("%-9s %zu thread%s  %7.4f s per compute_force  (%6.0f plain passes)   frame %.4f  green %.4f  deposit %.4f  ffts %.4f  gather %.4f s\n",
                kind, threads, threads == 1 ? " " : "s", t.seconds, t.seconds / pass, p.frame, p.green, p.deposit, p.fft, p.gather);
  }
}

}  // namespace

int main()
{
  init_fftw_threads();
  std::printf("free-space particle-in-cell space charge, 64 x 64 x 64 nodes, %zu particles, one slice (goal: 0.15 s at 2 threads)\n", n);
  run("Bunch6dT", bench::gaussian_t(n));
  run("Bunch6d", bench::gaussian_s(n));
  return 0;
}
