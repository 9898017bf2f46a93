// Standing-wave beam loading at 1.3 GHz, for a 9-cell TM010 pillbox cavity
// and a 9-cell cubic on-axis field map: the construction (the transit-factor
// tables) against the integration steps it takes times the cost of one
// complex field evaluation, divided by the thread count; and the forces on a
// bunch of time-based electrons against one field evaluation of the cavity
// per particle. Both ratios are measured in the same run.
//   beam_loading_sw [threads] [particles]     defaults: 2, 1e6
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/rf/Pillbox_Cavity.hh"
#include "vireloc/rf/RF_FieldMap_1d.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"
#include "vireloc/wakes/BeamLoadingSW.hh"

namespace {

constexpr double f_RF = 1.3e9;
constexpr double cell_m = 299792458.0 / f_RF / 2.0;

// Counts the complex field evaluations of the field it wraps (only to count
// the integration steps; never timed).
class Counting : public RF_Field {
  const RF_Field &inner;

public:
  mutable std::atomic<size_t> calls{0};
  explicit Counting(const RF_Field &f) : RF_Field(f.get_length()), inner(f) { set_frequency(f.get_frequency()); }
  ComplexField get_field_complex(double x, double y, double z, double t) const override
  {
    calls.fetch_add(1, std::memory_order_relaxed);
    return inner.get_field_complex(x, y, z, t);
  }
};

// Seconds per get_field_complex on the axis, one thread, over points that
// march through the first two cells as the test particles do.
double seconds_per_complex_call(const RF_Field &field)
{
  const size_t n = 2000000;
  const double L = 2.0 * cell_m * 1000.0;
  volatile double sink = 0.0;
  const double s = best_seconds(3, [&] {
    double acc = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double z = L * double(i % 20000) / 20000.0;
      acc += field.get_field_complex(0.0, 0.0, z, z - 15.0 + double(i / 20000) * 0.3).first[2].real();
    }
    sink = acc;
  });
  (void)sink;
  return s / double(n);
}

Bunch6dT electrons_in(double length_mm, size_t n)
{
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0), z(0.0, length_mm);
  Bunch6dT b(n);
  for (size_t i = 0; i < n; ++i) {
    ParticleT &p = b.particles[i];
    p.mass = VRL::electronmass;
    p.Q = -1.0;
    p.N = 1e3;
    p.X = 2.0 * u(gen);
    p.Y = 2.0 * u(gen);
    p.Z = z(gen);
    p.Px = 0.05 * u(gen);
    p.Py = 0.05 * u(gen);
    p.Pz = 10.0 * (1.0 + 0.01 * u(gen));
    p.id = int32_t(i);
  }
  b.t = 1.0;
  return b;
}

void run(const char *name, const std::shared_ptr<RF_Field> &cavity, size_t threads, size_t particles)
{
  VRL::number_of_threads = threads;
  cavity->set_t0(0.0);
  const Counting counting(*cavity);
  { BeamLoadingSW counted(counting, 1e4, 1000.0, 9, VRL::electronmass, -1.0, 1.0); }
  const double steps = double(counting.calls.load());
  const double per_call = seconds_per_complex_call(*cavity);
  const double build = best_seconds(2, [&] { BeamLoadingSW e(*cavity, 1e4, 1000.0, 9, VRL::electronmass, -1.0, 1.0); });
  const double goal = steps * per_call / double(threads);
  std::printf("%s, %zu thread(s)\n", name, threads);
  std::printf("  construction: %.3f s for %.3g integration steps at %.1f ns per complex field; "
              "ratio to steps x field / threads %.2f (goal <= 1.3)\n",
              build, steps, 1e9 * per_call, build / goal);

  cavity->add_collective_effect(
      std::make_shared<BeamLoadingSW>(*cavity, 1e4, 1000.0, 9, VRL::electronmass, -1.0, 1.0));
  const std::shared_ptr<CollectiveEffect> effect = cavity->collective_effects_in_place().front();
  const Bunch6dT bunch = electrons_in(1000.0 * cavity->get_length(), particles);
  MatrixNd force;
  const ParticleSelector good;
  std::vector<double> sums(threads);
  const auto [t_force, t_field] = best_seconds_interleaved(
      9, [&] { effect->compute_force(force, bunch, 1.0, good); },
      [&] {
        parallel_for(threads, size_t(0), bunch.size(), [&](size_t task, size_t first, size_t last) {
          double acc = 0.0;
          for (size_t i = first; i < last; ++i) {
            const ParticleT &p = bunch.particles[i];
            acc += cavity->get_field(p.X, p.Y, p.Z, bunch.t).first[2];
          }
          sums[task] = acc;
        });
      });
  std::printf("  forces on %zu particles: %.2f ms, one get_field per particle %.2f ms, ratio %.2f (goal <= 1.5)\n",
              particles, 1e3 * t_force, 1e3 * t_field, t_force / t_field);
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t threads = argc > 1 ? size_t(std::atof(argv[1])) : 2;
  const size_t particles = argc > 2 ? size_t(std::atof(argv[2])) : 1000000;
  MatrixNd tm010(1, 1);
  tm010(0, 0) = 25e6;
  run("Pillbox_Cavity, TM010, 9 cells", std::make_shared<Pillbox_Cavity>(tm010, f_RF, cell_m, 9), threads, particles);

  const size_t per_cell = 40, nz = 9 * per_cell + 1;
  ComplexMesh1d Ez(nz);
  for (size_t i = 0; i < nz; ++i)
    Ez.elem(i) = 25e6 * std::cos(M_PI * double(i) / double(per_cell));  // the pi mode
  run("RF_FieldMap_1d_CINT, 9 cells", std::make_shared<RF_FieldMap_1d<ComplexMesh1d_CINT>>(
                                          Ez, 9.0 * cell_m / double(nz - 1), -1, f_RF, 1),
      threads, particles);
  return 0;
}
