// The s-based road of a Lattice against the elements' own tracking steps:
// 1e6 protons through 50 FODO cells at 2 threads, the lattice's table
// sampling off and on. The same elements are first tracked by calling their
// own track_beam one after the other (no frame change, no loss collection,
// no sampling): the road's overhead is the lattice run over that time.
// Bunch copies are counted as allocations of a whole particle array.
//   lattice_fodo [particles [cells]]   defaults: 1e6 50
// The cells are thick quadrupoles of 0.5 m (K1 = +-0.6 / m^2 at 1 GeV/c)
// between drifts of 2 m; with "thin" as third argument, thin lenses of this
// program (track0 kicks only) stand in for the quadrupoles.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/elements/Quadrupole.hh"
#include "vireloc/lattice/Lattice.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/parallel_for.hh"

namespace {

std::atomic<size_t> big_allocations{0};
size_t big_size = size_t(-1);

// A thin quadrupole: x' -= k x, y' += k y (k in 1/m, coordinates in mm, mrad).
class ThinQuad : public Element {
public:
  explicit ThinQuad(double k) : k_(k) {}
  void track0(Particle &p, int from, int to, int, size_t) const override
  {
    const double k = to > from ? k_ : -k_;
    p.xp -= k * p.x;
    p.yp += k * p.y;
  }
  void accept_(Visitor &v) override { v.visit(this); }
  void accept_(ConstVisitor &v) const override { v.visit(this); }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }

private:
  double k_;
};

}  // namespace

void *operator new(size_t size)
{
  if (size >= big_size)
    ++big_allocations;
  if (void *p = std::malloc(size ? size : 1))
    return p;
  throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  const int cells = argc > 2 ? std::atoi(argv[2]) : 50;
  const bool thin = argc > 3 && std::string(argv[3]) == "thin";
  if (!std::getenv("VIRELOC_NUMBER_OF_THREADS"))
    VRL::number_of_threads = 2;
  const int repeats = 5;

  auto lattice = std::make_shared<Lattice>();
  for (int c = 0; c < cells; ++c) {
    for (const double k : {0.6, -0.6}) {
      if (thin)
        lattice->append(std::make_shared<ThinQuad>(0.5 * k));
      else
        lattice->append(std::make_shared<Quadrupole>(0.5, 1000.0, k));
      lattice->append(std::make_shared<Drift>(2.0));
    }
  }
  const size_t elements = lattice->size();
  const Bunch6d start = fodo_protons(n);

  // The elements' own steps, one after the other on the same beam.
  const double t_elements = best_seconds(repeats, [&] {
    Beam beam(start);
    for (const auto &r : lattice->get_records())
      r.element->track_beam(beam, false);
  });
  lattice->set_tt_nsteps(0);
  const double t_road = best_seconds(repeats, [&] {
    Beam beam(start);
    lattice->track_beam(beam, false);
  });
  lattice->set_tt_nsteps(-1);
  const double t_sampled = best_seconds(repeats, [&] {
    Beam beam(start);
    lattice->track_beam(beam, false);
  });
  // Copies of a whole particle array during one Lattice::track of a bunch
  // (the copies of the timed runs above are made outside the road).
  big_size = n * sizeof(Particle);
  big_allocations = 0;
  const Bunch6d out = lattice->track(start);
  const size_t copies_track = big_allocations;
  Beam beam(start);
  big_allocations = 0;
  lattice->track_beam(beam, false);
  const size_t copies_road = big_allocations;
  big_size = size_t(-1);

  const double per = 1e9 / (double(n) * double(elements));
  std::printf("lattice_fodo: %zu particles, %d FODO cells of %s quadrupoles (%zu elements), %zu threads\n", n, cells,
              thin ? "thin" : "thick", elements, VRL::effective_number_of_threads());
  std::printf("  elements' own steps      %8.1f ms  %6.2f ns/particle/element\n", 1e3 * t_elements, t_elements * per);
  std::printf("  lattice, sampling off    %8.1f ms  %6.2f ns/particle/element  overhead %+5.1f %%\n", 1e3 * t_road,
              t_road * per, 100.0 * (t_road / t_elements - 1.0));
  std::printf("  lattice, sampling on     %8.1f ms  %6.2f ns/particle/element  (%zu samples)\n", 1e3 * t_sampled,
              t_sampled * per, elements + 1);
  std::printf("  bunch copies: Lattice::track(bunch) %zu, Lattice::track_beam %zu (survivors %zu)\n", copies_track,
              copies_road, out.size());
  return 0;
}
