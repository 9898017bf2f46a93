// The generic field road against the field evaluations it makes: 1e6
// protons of 1 GeV/c on two threads through a thick Sextupole(0.2, P, 40)
// and a 9-cell SW_Structure (15 MV/m, 2.998 GHz, 5 cm cells, end fields
// off, its default 90 steps) at their default integrator ("rk2",
// adaptive), as one element's track_beam; then, timed alone on the same
// two threads, the calls of the right-hand side the integration made
// (recorded per particle: the same count on the same points), first
// get_field alone, then the whole right-hand side (field, loss tests,
// equations of motion). The calls are timed over 1e5 particles, which
// repeat those of 1000 as the road's particles do.
// The same particles then go through a Lattice of 10 of the element, on
// the Lattice's block road (where the "rk2" integration of a thick
// sextupole takes several particles side by side).
//   elements_field_road   prints ns per particle and element (per step for
//                         the structure), the calls per particle, and the
//                         ratios of the road to the calls timed alone
//   elements_field_road profile   the sextupole's road alone, 40 times
//   elements_field_road N         N particles instead of 1e6
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/norm3.hh"
#include "vireloc/elements/Sextupole.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/numtools/odeiv2_steps.hh"
#include "vireloc/rf/SW_Structure.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

size_t N = 1000000;  // particles through the road
size_t N_calls = 100000;  // particles whose calls are timed alone
constexpr size_t distinct = 1000;  // s_particles repeats every 1000

// One right-hand side call: s (m) and the state.
using Call = std::array<double, 11>;

struct Recorder {
  GenericField::OdeParams par;
  std::vector<Call> *calls = nullptr;
};

int recording_rhs(double s, const double y[], double dyds[], void *params)
{
  Recorder &r = *static_cast<Recorder *>(params);
  Call c;
  c[0] = s;
  for (int i = 0; i < 10; ++i)
    c[i + 1] = y[i];
  r.calls->push_back(c);
  return GenericField::rhs(s, y, dyds, &r.par);
}

// The calls of the element's integration of each distinct particle, by the
// driver the element uses at its settings (one interval per step).
std::vector<std::vector<Call>> record_calls(const GenericField &e, const std::vector<Particle> &particles)
{
  std::vector<std::vector<Call>> calls(distinct);
  Recorder rec;
  rec.par.field = &e;
  gsl_odeiv2_system sys{&recording_rhs, nullptr, 10, &rec};
  gsl_odeiv2_driver *d = gsl_odeiv2_driver_alloc_y_new(&sys, my_odeiv2_step_rk2, 1.0, e.get_odeint_epsabs(), e.get_odeint_epsrel());
  const int n = std::max(1, e.get_nsteps());
  const double L = e.get_length();
  for (size_t i = 0; i < distinct; ++i) {
    const Particle &p = particles[i];
    rec.calls = &calls[i];
    rec.par.mass = p.mass;
    rec.par.Q = p.Q;
    rec.par.anomalous_moment = p.anomalous_magnetic_moment;
    rec.par.E_vanished = true;
    gsl_odeiv2_driver_reset_hstart(d, L / n);
    const double K = norm3(p.xp, p.yp, 1000.0);
    double y[10] = {p.x, p.y, p.t, p.xp * p.Pc / K, p.yp * p.Pc / K, 1000.0 * p.Pc / K, 0.0, p.Sx, p.Sy, p.Sz};
    double s = 0.0;
    for (int k = 1; k <= n; ++k)
      if (gsl_odeiv2_driver_apply(d, &s, L * k / n, y) != GSL_SUCCESS)
        break;
  }
  gsl_odeiv2_driver_free(d);
  return calls;
}

// With profile, only the road, many times over (for a profiler).
bool profile = false;

void report(const char *what, GenericField &e, int steps)
{
  const std::vector<Particle> particles = s_particles(N, false);
  Bunch6d bunch(N);
  bunch.particles = particles;
  Beam beam;
  double road = 1e30;
  for (int r = 0; r < (profile ? 40 : steps > 1 ? 2 : 3); ++r) {
    beam = Beam(bunch);
    road = std::min(road, best_seconds(1, [&] { e.track_beam(beam, false); }));
  }
  if (profile)
    return;
  constexpr int in_lattice = 10;
  Lattice lattice;
  const std::shared_ptr<Element> copy = e.clone();
  for (int i = 0; i < in_lattice; ++i)
    lattice.append(copy);
  double blocks = 1e30;
  for (int r = 0; r < 2; ++r) {
    beam = Beam(bunch);
    blocks = std::min(blocks, best_seconds(1, [&] { lattice.track_beam(beam, false); }));
  }
  blocks /= in_lattice;
  const auto calls = record_calls(e, particles);
  size_t total = 0;
  for (size_t i = 0; i < N_calls; ++i)
    total += calls[i % distinct].size();
  GenericField::OdeParams par;
  par.field = &e;
  const double T = double(VRL::number_of_threads);
  // The same calls, particle by particle, on the same threads.
  auto fields = [&] {
    std::vector<double> sums(VRL::number_of_threads, 0.0);
    parallel_for(VRL::number_of_threads, size_t(0), N_calls, [&](size_t thread, size_t b, size_t end) {
      double sum = 0.0;
      for (size_t i = b; i < end; ++i)
        for (const Call &c : calls[i % distinct]) {
          const auto [E, B] = e.get_field(c[1], c[2], 1000.0 * c[0], c[3]);
          sum += E[2] + B[1];
        }
      sums[thread] = sum;
    });
    return sums[0];
  };
  auto rhs = [&] {
    std::vector<double> sums(VRL::number_of_threads, 0.0);
    parallel_for(VRL::number_of_threads, size_t(0), N_calls, [&](size_t thread, size_t b, size_t end) {
      GenericField::OdeParams q = par;
      double sum = 0.0, dyds[10];
      for (size_t i = b; i < end; ++i) {
        const Particle &p = particles[i];
        q.mass = p.mass;
        q.Q = p.Q;
        q.anomalous_moment = p.anomalous_magnetic_moment;
        for (const Call &c : calls[i % distinct]) {
          GenericField::rhs(c[0], c.data() + 1, dyds, &q);
          sum += dyds[3];
        }
      }
      sums[thread] = sum;
    });
    return sums[0];
  };
  volatile double sink = 0.0;
  const double t_fields = best_seconds(3, [&] { sink = sink + fields(); });
  const double t_rhs = best_seconds(3, [&] { sink = sink + rhs(); });
  (void)sink;
  const double per = 1e9 / double(N) / double(steps), per_call = 1e9 / double(N_calls) / double(steps);
  std::printf("%s, %d thread(s), %d step(s):\n", what, int(T), steps);
  std::printf("  road %.1f ns per particle and step (%.1f thread-ns); %.2f field calls per particle and step\n", road * per,
              road * per * T, double(total) / double(N_calls) / double(steps));
  std::printf("  in a Lattice of %d, block road: %.1f ns per particle and step\n", in_lattice, blocks * per);
  std::printf("  the calls alone: get_field %.1f ns, right-hand side %.1f ns per particle and step\n", t_fields * per_call,
              t_rhs * per_call);
  std::printf("  road / get_field calls: %.2f; road / right-hand-side calls: %.2f\n", road * per / (t_fields * per_call),
              road * per / (t_rhs * per_call));
  std::printf("  block road / get_field calls: %.2f; block road / right-hand-side calls: %.2f\n",
              blocks * per / (t_fields * per_call), blocks * per / (t_rhs * per_call));
}

}  // namespace

int main(int argc, char **argv)
{
  profile = argc > 1 && std::string(argv[1]) == "profile";
  if (argc > 1 && !profile) {
    N = std::stoul(argv[1]);
    N_calls = std::min(N, N_calls);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  VRL::number_of_threads = 2;
  const double P = 1000.0;  // MeV/c, the benchmark protons' reference
  Sextupole sextupole(0.2, P, 40.0);
  report("thick Sextupole(0.2, P, 40), default integrator", sextupole, std::max(1, sextupole.get_nsteps()));
  if (profile)
    return 0;
  SW_Structure sw(15e6, 2.998e9, 0.05, 9.0);
  sw.set_t0(0.0);
  sw.disable_end_fields();
  report("SW_Structure, 9 cells, default integrator", sw, std::max(1, sw.get_nsteps()));
  return 0;
}
