// The particle-in-cell engines inside a grounded pipe (R = 20 mm) and
// between grounded plates (half gap 10 mm) next to the free-space engine, on
// one Gaussian bunch of a million electrons, 64 x 64 x 64 nodes, 2 threads,
// bunched and coasting (period 30 mm): best of 5, with the time of the
// Green's function, and the ratio to the free-space time (goal: 1.3 at most).
#include <cstdio>

#include "spacecharge_bunches.hh"
#include "vireloc/runtime/init_vireloc.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC_HorizontalPlates.hh"
#include "vireloc/spacecharge/SpaceCharge_PIC_LongCylinder.hh"

int main()
{
  init_fftw_threads();
  VRL::number_of_threads = 2;
  constexpr size_t n = 1000000;
  Bunch6dT bunch = bench::gaussian_t(n);
  std::printf("bounded particle-in-cell space charge, 64 x 64 x 64 nodes, %zu particles, 2 threads\n", n);
  for (double coasting : {0.0, 30.0}) {
    bunch.set_coasting(coasting);
    SpaceCharge_PIC<GreensFunction::IntegratedCoulomb> free(64, 64, 64);
    SpaceCharge_PIC_LongCylinder pipe(64, 64, 64, 0.02);
    SpaceCharge_PIC_HorizontalPlates plates(64, 64, 64, 0.01);
    const bench::EngineTime f = bench::time_engine(free, bunch), c = bench::time_engine(pipe, bunch), p = bench::time_engine(plates, bunch);
    std::printf("%s:\n", coasting == 0.0 ? "bunched" : "coasting, period 30 mm");
    std::printf("  free space  %7.4f s  (Green's function %.4f s)\n", f.seconds, f.phases.green);
    std::printf("  pipe        %7.4f s  (Green's function %.4f s)  %.2f x free space\n", c.seconds, c.phases.green, c.seconds / f.seconds);
    std::printf("  plates      %7.4f s  (Green's function %.4f s)  %.2f x free space\n", p.seconds, p.phases.green, p.seconds / f.seconds);
  }
  return 0;
}
