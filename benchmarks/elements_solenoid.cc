// Solenoids: the hard-edge map through the generic tracking step, in
// nanoseconds per particle and element, against the same step around a map
// that does nothing and one plain parallel pass that reads and writes the fields of every
// particle that the map changes; and the wall time of building the exact
// field table (501 x 1001 nodes) on two and on all threads.
//   elements_solenoid [particles] [elements]     defaults: 1e6, 50
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/elements/Solenoid.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

// The tracking step around a map that does nothing: what the step itself costs.
class IdleElement : public Element {
public:
  void track0(Particle &, int, int, int, size_t) const override {}
  void accept_(Visitor &) override {}
  void accept_(ConstVisitor &) const override {}
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  double get_length() const override { return 0.2; }
};

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  const int elements = argc > 2 ? std::atoi(argv[2]) : 50;
  const size_t all_threads = VRL::number_of_threads;

  VRL::number_of_threads = 2;
  std::vector<std::shared_ptr<Solenoid>> line;
  for (int k = 0; k < elements; ++k)
    line.push_back(std::make_shared<Solenoid>(0.2, k % 2 ? 1.0 : -1.0, 0.05));
  Bunch6d bunch;
  bunch.particles = s_particles(n, false);
  Beam beam(bunch);
  std::vector<std::shared_ptr<Element>> idle;
  for (int k = 0; k < elements; ++k) {
    idle.push_back(std::make_shared<IdleElement>());
    idle.back()->set_aperture(0.05);
  }
  std::vector<Particle> &particles = beam[0].particles;
  auto run_map = [&] {
    for (auto &s : line)
      s->track_beam(beam, false);
  };
  auto run_step = [&] {
    for (auto &e : idle)
      e->track_beam(beam, false);
  };
  auto run_pass = [&] {
    for (int k = 0; k < elements; ++k)
      parallel_for(VRL::number_of_threads, size_t(0), n, [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i) {
          // Reads and writes the fields the map reads and writes (both
          // cache lines of a particle), with no arithmetic to speak of.
          Particle &p = particles[i];
          p.x += 1e-3 * p.xp;
          p.y += 1e-3 * p.yp;
          p.t += 1e-3 * p.Pc;
          p.lifetime -= p.mass;
        }
      });
  };
  // The machine is shared: the three are timed in turn, round after round,
  // so that each sees the same load, and the best round of each counts.
  double map = 1e30, step = 1e30, pass = 1e30;
  for (int round = 0; round < 5; ++round) {
    map = std::min(map, best_seconds(1, run_map));
    step = std::min(step, best_seconds(1, run_step));
    pass = std::min(pass, best_seconds(1, run_pass));
  }
  const double per = 1e9 / (double(n) * elements);
  std::printf("hard-edge map, %zu particles through %d solenoids on %zu threads:\n", n, elements, VRL::effective_number_of_threads());
  std::printf("  map             %8.2f ns per particle and element\n", map * per);
  std::printf("  the step alone  %8.2f ns per particle and element (same aperture, no map)\n", step * per);
  std::printf("  plain pass      %8.2f ns per particle and element\n", pass * per);
  std::printf("  ratio           %8.2f (goal <= 3)\n", map / pass);

  for (size_t threads : {size_t(2), all_threads}) {
    VRL::number_of_threads = threads;
    const double build = best_seconds(3, [] { Solenoid s(0.4, 1.5, 0.05); });
    const double thick = best_seconds(1, [] { Solenoid s(0.4, 1.5, 0.04, 0.06, 4); });
    std::printf("field table on %2zu threads: thin %6.3f s (goal <= 0.5 s on 2), 4 sheets %6.3f s\n", VRL::effective_number_of_threads(), build, thick);
  }
  return 0;
}
