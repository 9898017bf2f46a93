// Undulators: 100 periods at 20 steps per period with the "rk4" integrator,
// in particle-steps per second on two threads.
//   elements_undulator [particles]     default: 1e5
#include <cstdio>
#include <cstdlib>

#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/Undulator.hh"
#include "vireloc/runtime/VRL.hh"

int main(int argc, char **argv)
{
  // Parsed as a floating-point number so that 1e6 works; atoi would stop at the e and give 1.
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 100000;
  VRL::number_of_threads = 2;
  Undulator u(0.02, 1.5, 100, 100.0);
  u.set_odeint_algorithm("rk4");
  u.set_nsteps(2000);
  Bunch6d bunch(n);
  for (size_t i = 0; i < n; ++i) {
    Particle &p = bunch.particles[i];
    p.mass = 0.51099895;
    p.Q = -1;
    p.N = 1;
    p.Pc = 1000.0;
    // 17, 13 and 7 share no factor, so the combination of x, y and xp repeats only every 1547
    // particles.
    p.x = 0.1 * double(i % 17) / 17.0;
    p.y = 0.1 * double(i % 13) / 13.0;
    p.xp = 0.01 * double(i % 7);
  }
  const double seconds = best_seconds(2, [&] {
    // Built anew in each repeat so that tracking starts from the same bunch; its construction
    // counts in the time.
    Beam beam(bunch);
    u.track_beam(beam, false);
  });
  // With the default 1e5 particles this is 2e8.
  const double steps = double(n) * u.get_nsteps();
  std::printf("undulator rk4, %zu particles x %d steps, 2 threads: %.3f s, %.3g particle-steps/s\n", n,
              u.get_nsteps(), seconds, steps / seconds);
}
