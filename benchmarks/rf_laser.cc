// Laser-electron interaction: 1e5 electrons, 21 steps, in the Thomson regime
// (50 MeV/c) and the Compton regime (5 GeV/c), on two threads: wall time and
// scattered photons (macro-photons recorded) per second.
//   rf_laser [electrons]     default: 1e5
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/rf/LaserBeam.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/rng.hh"

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 100000;
  VRL::number_of_threads = 2;
  for (double Pc : {50.0, 5000.0}) {
    Bunch6d bunch(n);
    for (size_t i = 0; i < n; ++i) {
      Particle &p = bunch.particles[i];
      p.mass = 0.51099895;
      p.Q = -1;
      p.N = 1e4;
      p.Pc = Pc;
      p.x = 0.03 * std::sin(0.37 * double(i));
      p.y = 0.03 * std::cos(0.91 * double(i));
      p.t = 0.3 * std::sin(1.7 * double(i));
    }
    LaserBeam laser(0.0);
    laser.R = 0.03;
    size_t photons = 0;
    VRL::rng_set_seed(1);
    const double seconds = best_seconds(3, [&] {
      Beam beam(bunch);
      laser.track_beam(beam, false);
      photons = beam[0].particles.size() - n;
    });
    std::printf("laser, %s regime, %zu electrons, 21 steps, 2 threads: %.3f s, %zu photons, %.3g photons/s\n",
                Pc < 100.0 ? "Thomson" : "Compton", n, seconds, photons, double(photons) / seconds);
  }
}
