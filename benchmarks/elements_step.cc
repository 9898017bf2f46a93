// The cost of the generic tracking step around an element's own track0: an
// element whose track0 does almost nothing, 10 integration steps and no
// kicks, against one plain parallel pass over the same particles.
//   elements_step [particles]     default: 1e6
// VIRELOC_NUMBER_OF_THREADS lowers the thread count as it does for the module.
#include <cstdio>
#include <cstdlib>

#include "bench_timer.hh"
#include "particle_loops.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/init_vireloc.hh"

namespace {

class TrivialElement : public Element {
public:
  void track0(Particle &p, int from, int to, int n, size_t) const override
  {
    p.x += bench::tiny * p.xp;
    p.lifetime -= bench::tiny * p.t;
  }
  void accept_(Visitor &v) override { v.visit(this); }
  void accept_(ConstVisitor &v) const override { v.visit(this); }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
  double get_length() const override { return 1.0; }
};

}  // namespace

int main(int argc, char **argv)
{
  const size_t n = argc > 1 ? size_t(std::atof(argv[1])) : 1000000;
  const int nsteps = 10;
  Beam beam(bench::make_bunch(n));
  TrivialElement e;
  e.set_nsteps(nsteps);
  const auto [pass, step] =
      best_seconds_interleaved(40, [&] { bench::plain_pass(beam[0]); }, [&] { e.track_beam(beam, false); });
  std::printf("tracking step, %zu particles, %d steps, %zu threads\n", n, nsteps, VRL::effective_number_of_threads());
  std::printf("  plain read+write pass     %8.2f ms\n", pass * 1e3);
  std::printf("  track_beam, trivial track0 %7.2f ms  %.3f ns per particle-step  ratio to the pass %.2f\n",
              step * 1e3, step / double(n) / nsteps * 1e9, step / pass);
  return 0;
}
