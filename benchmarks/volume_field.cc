// The field of a Volume holding 1, 10 and 100 quadrupoles, sampled at 1e6
// points on one thread: nanoseconds per point, and the cost per placed
// element that the point is not inside (points beyond every element, where
// only the window test runs). Then one macro step of 1e5 particles through a
// uniform-field Volume with "analytic" and with "rk4" on 2 threads, in
// particle-steps per second. Last, one macro step of 100 steps in a
// field-free Volume (a drift) and in magnetic-only ones (an element's field,
// the Volume's own), for the split schemes and the exact push against
// "rk2" (a step counts dt_mm, however the adaptive codes cut it), timed in
// alternating rounds; the ratios are the time of a step over that of an
// "rk2" step in the same field.
//   volume_field [points] [particles]     defaults: 1e6, 1e5
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"

int main(int argc, char **argv)
{
  const size_t npoints = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  const size_t nparticles = argc > 2 ? size_t(std::atof(argv[2])) : 100000;
  std::mt19937 rng(1);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  std::vector<double> x(npoints), y(npoints), zin(npoints), zout(npoints);
  for (size_t i = 0; i < npoints; ++i) {
    x[i] = u(rng);
    y[i] = u(rng);
    zin[i] = 50.0 + 2.0 * u(rng);  // inside the first quadrupole
    zout[i] = -1000.0 + u(rng);    // before every quadrupole
  }
  std::printf("Volume::get_field, 1 thread, %zu points\n", npoints);
  for (int nq : {1, 10, 100}) {
    Volume v;
    auto q = std::make_shared<Quadrupole>(0.1, 1.0);
    for (int k = 0; k < nq; ++k)
      v.add(q, 0.0, 0.0, 0.2 * k);
    double sink = 0.0;
    const auto sample = [&](const std::vector<double> &z) {
      return best_seconds(3, [&] {
        for (size_t i = 0; i < npoints; ++i)
          sink += v.get_field(x[i], y[i], z[i], 0.0).second[0];
      });
    };
    const double tin = sample(zin), tout = sample(zout);
    std::printf("  %3d quadrupoles: %6.1f ns/point (a point in the first), %6.2f ns per element not containing the point\n",
                nq, 1e9 * tin / double(npoints), 1e9 * tout / double(npoints) / nq);
    if (sink == 12345.0)
      std::printf("%g\n", sink);
  }

  VRL::number_of_threads = 2;
  std::printf("one macro step of %zu particles, uniform field, 2 threads\n", nparticles);
  for (const char *algorithm : {"analytic", "rk4"}) {
    Volume v;
    auto c = std::make_shared<ConstantField>(100.0);
    c->set_static_Bfield(0.0, 0.1, 0.2);
    c->set_static_Efield(1e6, 0.0, 0.0);
    v.add(c, 0.0, 0.0, 0.0);
    v.odeint_algorithm = algorithm;
    v.dt_mm = 1.0;
    v.t_max_mm = 10.0;  // one macro step of 10 steps
    const Bunch6dT bunch = t_bunch(nparticles, rng);
    const BeamT beam(bunch);
    const double t = best_seconds(3, [&] { v.track_beamt(beam, false); });
    std::printf("  %-8s: %.3g particle-steps/s\n", algorithm, double(nparticles) * 10.0 / t);
  }

  std::printf("one macro step of 100 steps of %zu particles, 2 threads\n", nparticles);
  const char *const schemes[] = {"rk2", "leapfrog", "yoshida4", "analytic"};
  // 0: a drift; 1: a magnetic ConstantField element; 2: a drift in the
  // Volume's own static magnetic field (the same everywhere).
  const char *const cases[] = {"field-free (a drift)", "magnetic field only, a ConstantField of (0, 0.1, 0.2) T",
                               "magnetic field only, the Volume's static (0, 0.1, 0.2) T around a drift"};
  for (int kind = 0; kind < 3; ++kind) {
    Volume v;
    if (kind == 1) {
      auto c = std::make_shared<ConstantField>(1.0);
      c->set_static_Bfield(0.0, 0.1, 0.2);
      v.add(c, 0.0, 0.0, 0.0);
    } else {
      v.add(std::make_shared<Drift>(1.0), 0.0, 0.0, 0.0);
    }
    if (kind == 2)
      v.set_static_Bfield(0.0, 0.1, 0.2);
    v.dt_mm = 1.0;
    v.t_max_mm = 100.0;  // the macro step of a 1 m Volume at dt_mm = 1
    const BeamT beam(t_bunch(nparticles, rng));
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int round = 0; round < 5; ++round)
      for (int k = 0; k < 4; ++k) {
        v.odeint_algorithm = schemes[k];
        best[k] = std::min(best[k], best_seconds(1, [&] { v.track_beamt(beam, false); }));
      }
    std::printf("  %s:\n", cases[kind]);
    for (int k = 0; k < 4; ++k)
      std::printf("    %-8s: %.3g particle-steps/s, %.2f times the time of an rk2 step\n", schemes[k],
                  double(nparticles) * 100.0 / best[k], best[k] / best[0]);
  }
  return 0;
}
