// The direct pair sum at N = 1e3, 3e3 and 1e4 particles, 1 and 2 threads:
// pairs per second per thread, next to a loop doing the same pair
// arithmetic (distance, pair factor, six compensated sums) on data held in
// registers, timed in the same run (goal: at least half its rate); the N^2
// scaling, and the particle-in-cell engine of 32^3 nodes on the same bunches.
#include <cmath>
#include <cstdio>

#include "spacecharge_bunches.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/spacecharge/SpaceCharge_P2P.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC.hh"

namespace {

volatile double sink;

inline void kahan(double &s, double &c, double x)
{
  const double y = x - c;
  const double u = s + y;
  c = (u - s) - y;
  s = u;
}

// The pair arithmetic of one pair range without its memory traffic: the
// second particle's data come from the loop counter.
double register_pairs(size_t pairs, size_t threads)
{
  return best_seconds(3, [&] {
    parallel_for(threads, size_t(0), threads, [&](size_t, size_t t0, size_t t1) {
      for (size_t t = t0; t < t1; ++t) {
        double s[6] = {0, 0, 0, 0, 0, 0}, c[6] = {0, 0, 0, 0, 0, 0};
        double dx = 0.3, dy = -0.2, dz = 0.1;
        const double q = 1.0, Ni = 1.0, Nj = 1.0, bb = 1e-4, Dmin = 1e-9;
        for (size_t p = 0; p < pairs / threads; ++p) {
          dx += 1e-9;
          dz -= 1e-9;
          const double r = norm3(dx, dy, dz);
          const double w = q * (1.0 - bb) / (r > Dmin ? r * r * r : Dmin * Dmin * Dmin);
          const double d[3] = {dx, dy, dz};
          for (int k = 0; k < 3; ++k) {
            kahan(s[k], c[k], Nj * w * d[k]);
            kahan(s[3 + k], c[3 + k], -Ni * w * d[k]);
          }
        }
        sink = s[0] + s[1] + s[2] + s[3] + s[4] + s[5];
      }
    });
  });
}

}  // namespace

int main()
{
  init_fftw_threads();
  std::printf("direct pair space charge (Bunch6dT, Gaussian)\n");
  std::printf("%7s %7s %10s %14s %14s %6s %12s\n", "N", "threads", "time/s", "pairs/s/thread", "register loop", "ratio", "PIC 32^3 /s");
  double last = 0.0;
  for (size_t N : {1000, 3000, 10000}) {
    const Bunch6dT bunch = bench::gaussian_t(N);
    const double pairs = 0.5 * double(N) * double(N - 1);
    for (size_t threads : {1, 2}) {
      VRL::number_of_threads = threads;
      SpaceCharge_P2P p2p;
      SpaceCharge_PIC<GreensFunction::IntegratedCoulomb> pic(32, 32, 32);
      const double t = bench::time_engine(p2p, bunch).seconds, tp = bench::time_engine(pic, bunch).seconds;
      const double reg = register_pairs(size_t(pairs), threads);
      std::printf("%7zu %7zu %10.4f %14.3e %14.3e %6.2f %12.4f\n", N, threads, t, pairs / t / double(threads), pairs / reg / double(threads), reg / t, tp);
      if (threads == 1) {
        if (last > 0.0)
          std::printf("        time ratio to the previous N at 1 thread: %.1f (N^2 gives %.1f)\n", t / last, N == 3000 ? 9.0 : 100.0 / 9.0);
        last = t;
      }
    }
  }
  return 0;
}
