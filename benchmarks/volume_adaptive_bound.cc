// The cost of bounding the adaptive integrators' steps by the placed
// structures: 1 MeV/c electrons through a 9-cell 1.3 GHz standing-wave
// structure in a Volume with the default options (rk2, 1e-3, dt_mm unset)
// and with rk4 and rkf45 at the same tolerance. "bounded" places the
// structure itself (its period, cell and length bound the steps, and the
// steps are cut at its ends); "unbounded" places the same field behind an
// element that says nothing of its scale (a boundless forwarding field),
// as every Volume integrated before the bound: the time per particle and
// the gain of each (the SciPy DOP853 reference through the structure's own
// field is 7.125099 MeV/c).
//   volume_adaptive_bound [particles] [repeats]     default 200, 3
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_timer.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/elements/Boundless.hh"
#include "vireloc/elements/UserField.hh"
#include "vireloc/rf/SW_Structure.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"

namespace {

// The structure's field from an element that is boundless and
// has no frequency, cell or length of its own.
class ForwardedField : public UserField, public Boundless {
  std::shared_ptr<const SW_Structure> field;

public:
  explicit ForwardedField(std::shared_ptr<const SW_Structure> f) : UserField(0.0), field(std::move(f)) {}
  std::shared_ptr<Element> clone() const override { return std::make_shared<ForwardedField>(*this); }
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override
  {
    return field->get_field(x, y, z, t);
  }
};

}  // namespace

int main(int argc, char **argv)
{
  const size_t particles = argc > 1 ? size_t(std::atol(argv[1])) : 200;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  VRL::number_of_threads = 1;
  constexpr double f = 1.3e9, cell = 299792458.0 / f / 2.0, me = 0.51099895, P0 = 1.0;
  const std::vector<double> a = {15e6, -2e6};
  auto sw = std::make_shared<SW_Structure>(a, f, cell, 9.0);
  sw->set_t0(0.0);
  sw->set_phid(40.0);

  Bunch6dT bunch(0);
  for (size_t i = 0; i < particles; ++i) {
    ParticleT p;
    p.mass = me;
    p.Q = -1.0;
    p.N = 1.0;
    p.X = 0.5 * (double(i) / double(particles) - 0.5);  // mm, within the iris
    p.Pz = P0;
    bunch.particles.push_back(p);
  }
  bunch.t = 0.0;

  std::printf("%zu electrons of %.1f MeV/c through a 9-cell 1.3 GHz SW structure, one thread\n", particles, P0);
  std::printf("%-8s %-10s %14s %14s\n", "scheme", "steps", "us/particle", "gain MeV/c");
  for (const char *scheme : {"rk2", "rk4", "rkf45"}) {
    for (int bounded = 1; bounded >= 0; --bounded) {
      Volume v;
      if (bounded)
        v.add_ref(sw, 0.0, 0.0, 0.0);
      else
        v.add(std::make_shared<ForwardedField>(sw), 0.0, 0.0, 0.0);
      v.set_s1(0.0, 0.0, sw->get_length());
      v.odeint_algorithm = scheme;
      double gain = 0.0;
      const double seconds = best_seconds(repeats, [&] {
        v.track(bunch);
        const Bunch6d &out = v.get_bunch_at_s1();
        gain = out.size() ? out.particles[0].Pc - P0 : std::nan("");
      });
      std::printf("%-8s %-10s %14.2f %14.6f\n", scheme, bounded ? "bounded" : "unbounded",
                  1e6 * seconds / double(particles), gain);
    }
  }
  return 0;
}
