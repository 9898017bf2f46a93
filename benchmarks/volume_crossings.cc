// What crossings cost a Volume run: electrons emitted from a cathode over
// 20 ps (6 mm/c) into a 1.3 GHz gun map of 0.1 m inside a solenoid, tracked
// to t_max_mm = 500 with dt_mm = 0.5 on 2 threads, with s1 beyond their
// reach (nothing crossed), with s1 at 0.4 m, and with s1 and three Screens
// at 0.1, 0.2 and 0.3 m; once with the whole run one macro step and once
// with macro steps of 10 mm/c (tt_dt_mm = 10). Printed: the field
// evaluations per particle (counted by fields that forward to the gun and
// the solenoid)
// and the wall time, and both over those of the run that crosses nothing.
//   volume_crossings [particles]     default: 10000
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/elements/Boundless.hh"
#include "vireloc/elements/GenericField.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/rf/RF_FieldMap_1d.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"

namespace {

std::atomic<unsigned long long> evaluations{0};

// The field of another element, counted.
class CountingField : public GenericField {
  std::shared_ptr<Element> inner;

public:
  explicit CountingField(std::shared_ptr<Element> e) : inner(std::move(e)) {}
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  double get_length() const override { return inner->get_length(); }
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override
  {
    evaluations.fetch_add(1, std::memory_order_relaxed);
    return inner->get_field(x, y, z, t);
  }
  using Element::get_field;
};

// The same for an element whose field has no ends.
class CountingBoundless : public CountingField, public Boundless {
public:
  using CountingField::CountingField;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

std::shared_ptr<Element> gun()
{
  const size_t n = 201;
  const double L = 0.1;  // m
  ComplexMesh1d Ez(n);
  for (size_t i = 0; i < n; ++i) {
    const double z = L * double(i) / double(n - 1);
    Ez.elem(i) = -6e7 * std::cos(2.0 * M_PI * z / 0.2306);
  }
  auto m = std::make_shared<RF_FieldMap_1d<ComplexMesh1d_CINT>>(Ez, L / double(n - 1), -1.0, 1.3e9, 1.0);
  m->set_t0(0.0);
  return std::make_shared<CountingField>(m);
}

Bunch6dT cathode(size_t n)
{
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0), w(0.0, 6.0);
  Bunch6dT bunch(n);
  for (ParticleT &p : bunch.particles) {
    const double X = u(rng), Y = u(rng), Px = 1e-4 * u(rng), Py = 1e-4 * u(rng), t0 = w(rng);
    set_electron(p, X, Y, 0.0, Px, Py, 1e-3, t0);
  }
  bunch.t = 0.0;
  return bunch;
}

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 10000;
  VRL::number_of_threads = 2;
  const BeamT beam(cathode(n));
  std::printf("%zu cathode electrons, gun map and solenoid, dt_mm = 0.5, t_max_mm = 500, 2 threads\n", n);
  const char *const cases[] = {"nothing crossed", "s1 crossed", "s1 and 3 screens"};
  for (const char *algorithm : {"leapfrog", "yoshida4", "rk4"})
    for (double macro : {0.0, 10.0}) {
      std::printf("  %s, %s:\n", algorithm, macro == 0.0 ? "one macro step" : "macro steps of 10 mm/c");
      double base_evals = 0.0, base_time = 0.0;
      for (int k = 0; k < 3; ++k) {
        Volume v;
        v.add(gun(), 0.0, 0.0, 0.0);
        v.add(std::make_shared<CountingBoundless>(std::make_shared<Solenoid>(0.2, 0.2, 0.05)), 0.0, 0.0, 0.1);
        v.set_s1(k == 0 ? 1.0 : 0.4);
        if (k == 2)
          for (double z : {0.1, 0.2, 0.3})
            v.add(std::make_shared<Screen>(), 0.0, 0.0, z);
        v.odeint_algorithm = algorithm;
        v.dt_mm = 0.5;
        v.t_max_mm = 500.0;
        v.tt_dt_mm = macro;
        evaluations = 0;
        const double t = best_seconds(1, [&] { v.track_beamt(beam, false); });
        const double evals = double(evaluations.load()) / double(n);
        if (k == 0) {
          base_evals = evals;
          base_time = t;
        }
        std::printf("    %-17s %8.0f field evaluations per particle (%.2fx), %6.2f s (%.2fx)\n", cases[k], evals,
                    evals / base_evals, t, t / base_time);
      }
    }
  return 0;
}
