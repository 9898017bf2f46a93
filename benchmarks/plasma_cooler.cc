// The electron cooler: its friction tables built on one and on two threads
// against a bare loop of the same three integrands over the same samples and
// nodes with plain sums (two threads), and the tracking of 1e5 protons over
// 100 steps on two threads against the two static-field pushes per particle
// and step that the tracking makes (the probe's without, the step's with an
// electric field of the friction's size), timed alone on the same bunch.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/plasma/CoolingForce.hh"
#include "vireloc/plasma/ElectronCooler.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr double mp = 938.2720813;

// The three integrands at every node over every sample, summed plainly.
double bare_tables(const CoolingForce::Samples &s, double Dr, double Dl)
{
  const size_t NT = CoolingForce::n_transverse, NL = CoolingForce::n_longitudinal, K = s.sx.size();
  const double Du = std::max(Dr, Dl);
  std::vector<double> out(NT * NL * 6);
  parallel_for(VRL::number_of_threads, size_t(0), NT, [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const double wu = double(i) * 10.0 * Du / double(NT - 1), wm = double(i) * 10.0 * Dl / double(NT - 1);
      for (size_t j = 0; j < NL; ++j) {
        const double vu = -10.0 * Du + double(j) * 20.0 * Du / double(NL - 1);
        const double vm = -10.0 * Dl + double(j) * 20.0 * Dl / double(NL - 1);
        double a[6] = {0, 0, 0, 0, 0, 0};
        for (size_t k = 0; k < K; ++k) {
          const double dx = wu - s.sx[k], dy = s.sy[k], dz = vu - s.sz[k];
          const double r2 = dx * dx + dy * dy + dz * dz;
          const double r3 = r2 * std::sqrt(r2);
          a[0] += dx / r3;
          a[1] += dz / r3;
          const double d = vm - s.sz[k], m2 = wm * wm + d * d, m3 = m2 * std::sqrt(m2), m5 = m3 * m2;
          a[2] += wm / m3;
          a[3] += d / m3;
          a[4] += wm * (wm * wm - d * d) / (2.0 * m5);
          a[5] += d * wm * wm / m5;
        }
        for (int c = 0; c < 6; ++c)
          out[(i * NL + j) * 6 + c] = a[c] / double(K);
      }
    }
  });
  double sum = 0.0;
  for (double v : out)
    sum += std::isfinite(v) ? v : 0.0;
  return sum;
}

Bunch6d protons(size_t n)
{
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 1.0);
  Bunch6d b;
  b.get_particles().resize(n);
  const double Pc = mp * 0.1 / std::sqrt(1.0 - 0.01);
  for (Particle &p : b.get_particles()) {
    p.mass = mp;
    p.Q = 1.0;
    p.N = 1.0;
    p.x = 2.0 * g(rng);
    p.y = 2.0 * g(rng);
    p.xp = 0.2 * g(rng);
    p.yp = 0.2 * g(rng);
    p.Pc = Pc * (1.0 + 1e-3 * g(rng));
  }
  return b;
}

}  // namespace

int main()
{
  ElectronCooler cooler(2.0, 0.01, 0.01, 1e14, 0.1);
  cooler.set_static_Bfield(0.0, 0.0, 0.1);
  const double Dr = cooler.get_D_ele_r(), Dl = cooler.get_D_ele_l();

  VRL::number_of_threads = 1;
  const double t1 = best_seconds(1, [&] { CoolingForce f(Dr, Dl); });
  VRL::number_of_threads = 2;
  const double t2 = best_seconds(1, [&] { CoolingForce f(Dr, Dl); });
  const CoolingForce::Samples samples = CoolingForce::electron_samples(Dr, Dl);
  double sink = 0.0;
  const double tb = best_seconds(1, [&] { sink += bare_tables(samples, Dr, Dl); });
  std::printf("tables: 1 thread %.2f s, 2 threads %.2f s (speed-up %.2f), bare loop 2 threads %.2f s (ratio %.2f)\n", t1,
              t2, t1 / t2, tb, t2 / tb);

  // tracking: the tables are in the cache from here on
  cooler.set_nsteps(100);
  cooler.compute_cooling_force();
  const Bunch6d bunch = protons(100000);
  Beam beam(bunch);
  const StaticVector<3> B = cooler.get_static_Bfield(), zero(0.0);
  const double ds = 1000.0 * cooler.get_length() / 100.0;
  // the field of the second push: the friction of the first proton, for all
  const Particle &p0 = bunch[0];
  const StaticVector<3> E =
    cooler.friction_force(p0, cooler.get_state(p0.x, p0.y, ds / 2.0), cooler.step_constants()).F * (1e6 / p0.Q);
  Bunch6d pushed = bunch;
  const auto [t_track, t_push] = best_seconds_interleaved(
    3,
    [&] {
      beam = Beam(bunch);
      cooler.track_beam(beam, false);
    },
    [&] {
      pushed = bunch;
      std::vector<Particle> &p = pushed.get_particles();
      for (int step = 0; step < 100; ++step)
        parallel_for(VRL::number_of_threads, size_t(0), p.size(), [&](size_t, size_t b, size_t e) {
          for (size_t i = b; i < e; ++i) {
            Particle probe = p[i];
            push_in_static_field(probe, zero, B, ds / 2.0);
            push_in_static_field(p[i], E, B, ds);
          }
        });
    });
  std::printf("track 1e5 protons x 100 steps, 2 threads: %.3f s; two pushes alone %.3f s (ratio %.2f)\n", t_track, t_push,
              t_track / t_push);
  std::printf("(%g)\n", sink + pushed[0].x + beam[0][0].x);
  return 0;
}
