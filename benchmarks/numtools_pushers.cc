// Exact pushers in uniform static fields, in nanoseconds per particle per
// step: one thread over a particle array, and all threads through
// parallel_for. The s-based pushes are 10 mm steps through a 1.5 T dipole
// (bending radius about 2 m at 1 GeV/c), the time-based ones 10 mm/c steps.
// Also the change into the rest frame of a time-based bunch.
//   numtools_pushers [particles]     default: 1e5
// VIRELOC_NUMBER_OF_THREADS lowers the thread count as it does for the module.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/bunch/ChangeCoordinates.hh"
#include "vireloc/numtools/push_in_static_field.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

constexpr int steps = 20;

std::vector<ParticleT> t_particles(size_t n, bool spin)
{
  std::vector<ParticleT> v(n);
  const std::vector<Particle> s = s_particles(n, spin);
  for (size_t i = 0; i < n; ++i) {
    ParticleT &q = v[i];
    q = ParticleT(s[i].x, s[i].xp, s[i].y, s[i].yp, 0.0, s[i].Pc);
    q.mass = s[i].mass;
    q.Q = s[i].Q;
    q.N = 1;
    q.lifetime = 1e30;
    q.anomalous_magnetic_moment = s[i].anomalous_magnetic_moment;
    q.Sz = s[i].Sz;
  }
  return v;
}

template <typename P, typename Push>
void report(const char *name, std::vector<P> particles, Push push)
{
  const size_t n = particles.size();
  const double serial = best_seconds(3, [&] {
    for (int k = 0; k < steps; ++k)
      for (P &p : particles)
        push(p);
  });
  const double parallel = best_seconds(3, [&] {
    for (int k = 0; k < steps; ++k)
      parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
          push(particles[i]);
      });
  });
  const double per = 1e9 / (double(n) * steps);
  std::printf("%-44s %9.1f ns one thread   %8.2f ns on %zu threads\n", name, serial * per, parallel * per, VRL::effective_number_of_threads());
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 100000;
  const StaticVector<3> B(0, 1.5, 0), E(2e7, 0, 1e7), none;
  std::printf("%zu particles, %d steps, per particle per step\n", n, steps);
  for (bool spin : {false, true}) {
    const char *tag = spin ? " (spin)" : "";
    char name[64];
    std::snprintf(name, sizeof name, "push_in_Bfield_t%s", tag);
    report(name, t_particles(n, spin), [&](ParticleT &p) { push_in_Bfield_t(p, B, 10.0); });
    std::snprintf(name, sizeof name, "push_in_Bfield, 10 mm dipole step%s", tag);
    report(name, s_particles(n, spin), [&](Particle &p) { push_in_Bfield(p, B, 10.0); });
    std::snprintf(name, sizeof name, "push_in_Efield_t%s", tag);
    report(name, t_particles(n, spin), [&](ParticleT &p) { push_in_Efield_t(p, E, 10.0); });
    std::snprintf(name, sizeof name, "push_in_static_field_t, E and B%s", tag);
    report(name, t_particles(n, spin), [&](ParticleT &p) { push_in_static_field_t(p, E, B, 10.0); });
  }
  report("push_in_static_field, drift", s_particles(n, false), [&](Particle &p) { push_in_static_field(p, none, none, 10.0); });

  const size_t m = std::max<size_t>(n, 1000000);
  class Frame : public ChangeCoordinates {} frame;
  const StaticVector<3> beta(0, 0, 0.8);
  Bunch6dT bunch_t;
  bunch_t.particles = t_particles(m, false);
  Bunch6d bunch_s;
  bunch_s.particles = s_particles(m, false);
  frame.change_reference_frame(bunch_t, beta);
  const double seconds_t = best_seconds(5, [&] { frame.change_reference_frame(bunch_t, beta); });
  const double seconds_s = best_seconds(5, [&] { frame.change_reference_frame(bunch_s, beta); });
  std::printf("change_reference_frame, %zu particles, on %zu threads: Bunch6dT %.2f ns, Bunch6d %.2f ns per particle\n", m,
              VRL::effective_number_of_threads(), seconds_t * 1e9 / double(m), seconds_s * 1e9 / double(m));
  return 0;
}
