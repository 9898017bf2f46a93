// One space-charge computation of the free-space particle-in-cell engine on
// a 64 x 64 x 64 mesh for a 3-D Gaussian bunch of a million electrons,
// time-based and s-based, at 1 and 2 threads: best of 5 after a warm-up,
// the two thread counts taken in turn so that both see the same load, with
// the time of each phase, the ratio of the 2-thread to the 1-thread time,
// and the time of a computation whose Green's function is computed afresh
// (as at every kick point of a beam line, where the box changes).
#include <cstdio>

#include "particle_loops.hh"
#include "spacecharge_bunches.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

namespace {

constexpr size_t n = 1000000;
using Engine = SpaceCharge_PIC<GreensFunction::IntegratedCoulomb>;

struct Figures {
  double kept = 1e30, fresh = 1e30;
  PICEngine::PhaseTimes kept_phases, fresh_phases;
};

// One computation at the given thread count into f, kept or fresh.
template <typename B>
void time_once(Engine &engine, const B &bunch, size_t threads, bool fresh, Figures &f)
{
  VRL::number_of_threads = threads;
  MatrixNd F;
  const ParticleSelector good;
  if (fresh)
    engine.set_smooth(engine.get_smooth());  // forgets the Green's function
  const double t = best_seconds(1, [&] { engine.compute_force(F, bunch, good); });
  double &best = fresh ? f.fresh : f.kept;
  if (t < best) {
    best = t;
    (fresh ? f.fresh_phases : f.kept_phases) = engine.get_phase_times();
  }
}

void print(const char *kind, size_t threads, const char *what, double t, const PICEngine::PhaseTimes &p)
{
  std::printf("%-9s %zu thread%s %-6s %7.4f s   frame %.4f  green %.4f  deposit %.4f  ffts %.4f  gather %.4f s\n", kind, threads,
              threads == 1 ? " " : "s", what, t, p.frame, p.green, p.deposit, p.fft, p.gather);
}

template <typename B>
void run(const char *kind, const B &bunch)
{
  Engine engine(64, 64, 64);
  Figures f[2];
  for (size_t threads : {1, 2})
    time_once(engine, bunch, threads, false, f[threads - 1]);  // warm-up
  for (int r = 0; r < 5; ++r)
    for (size_t threads : {1, 2})
      for (bool fresh : {false, true})
        time_once(engine, bunch, threads, fresh, f[threads - 1]);
  Bunch6d plain = bench::make_bunch(n);
  VRL::number_of_threads = 1;
  const double pass = best_seconds(5, [&] { bench::plain_pass(plain); });
  for (size_t threads : {1, 2}) {
    print(kind, threads, "kept", f[threads - 1].kept, f[threads - 1].kept_phases);
    print(kind, threads, "fresh", f[threads - 1].fresh, f[threads - 1].fresh_phases);
  }
  std::printf("%-9s 2 threads / 1 thread: %.3f kept, %.3f fresh; 1 thread kept = %.0f plain passes\n", kind, f[1].kept / f[0].kept,
              f[1].fresh / f[0].fresh, f[0].kept / pass);
}

}  // namespace

int main()
{
  init_fftw_threads();
  std::printf("free-space particle-in-cell space charge, 64 x 64 x 64 nodes, %zu particles, one slice (goal at 2 threads: 0.22 s and 0.6 of 1 thread)\n", n);
  run("Bunch6dT", bench::gaussian_t(n));
  run("Bunch6d", bench::gaussian_s(n));
  return 0;
}
