// A purely magnetic ConstantField integrated with "analytic" (exact pushes in
// the field of each step) in 10 steps, on one thread by default.
//   elements_constant_field [threads [particles]]
#include <cstdio>
#include <cstdlib>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/elements/ConstantField.hh"

int main(int argc, char **argv)
{
  VRL::number_of_threads = argc > 1 ? size_t(std::atoi(argv[1])) : 1;
  const size_t n = argc > 2 ? size_t(std::atof(argv[2])) : 200000;
  const int nsteps = 10;
  struct Case {
    const char *name;
    double Bx, By, Bz;
  };
  const Case cases[] = {{"dipole By = 0.2 T", 0, 0.2, 0}, {"solenoid Bz = 0.5 T", 0, 0, 0.5},
                        {"oblique (0.1, 0.2, 0.5) T", 0.1, 0.2, 0.5}};
  std::printf("ConstantField, pure magnetic, analytic, %zu particles, %d steps, %zu threads\n", n, nsteps,
              VRL::effective_number_of_threads());
  for (const auto &c : cases) {
    ConstantField f(1.0);
    f.set_static_Bfield(c.Bx, c.By, c.Bz);
    f.set_odeint_algorithm("analytic");
    f.set_nsteps(nsteps);
    Beam beam(bench::make_bunch(n));
    // Forwards and back in turn, so that the beam stays inside the field.
    bool back = false;
    const double t = best_seconds(6, [&] {
      f.track_beam(beam, back);
      back = !back;
    });
    size_t lost = 0;
    for (const auto &p : beam[0].particles)
      lost += p.is_valid() ? 0 : 1;
    std::printf("  %-26s %6.1f ns per particle-step (%zu lost)\n", c.name, t / double(n) / nsteps * 1e9, lost);
  }
  return 0;
}
