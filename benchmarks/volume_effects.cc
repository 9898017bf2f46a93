// The cost of a collective effect attached to a placed element of a Volume:
// 1e5 particles through a rolled uniform-field element, ten macro steps of
// ten steps each, with a collective-effect kick after every macro step. The
// same run without effects (the kicks then cost one test per element) and
// with a user effect that returns zero forces (the marked copy of the beam
// in the element's frame, the effect's own copy of the selected particles,
// the rotation of the forces back), for "analytic" and "rk2" on 1 and 4
// threads: ms per macro step and the ratio of the two; and the part of the
// overhead that is the Volume's, measured with an effect that copies nothing.
//   volume_effects [particles]     default: 1e5
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "bench_particles.hh"
#include "bench_timer.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/elements/ConstantField.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/volume/Volume.hh"
#include "vireloc/wakes/UserEffect.hh"

namespace {

class ZeroForce : public UserEffect {
public:
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<ZeroForce>(*this); }
  using UserEffect::compute_force;
  std::pair<MatrixNd, Bunch6dT> compute_force(const Bunch6dT &bunch, double) override
  {
    return {MatrixNd(bunch.size(), 3, 0.0), Bunch6dT()};
  }
};

// The same without the user effect's own copy of the selected particles:
// what is left is the Volume's part (the marked copy, the forces back).
class NativeZeroForce : public CollectiveEffect {
public:
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<NativeZeroForce>(*this); }
  using CollectiveEffect::compute_force;
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double, double, const ParticleSelector &) override
  {
    force.resize(bunch.size(), 3, 0.0);
    return Bunch6d();
  }
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double, const ParticleSelector &) override
  {
    force.resize(bunch.size(), 3, 0.0);
    return Bunch6dT();
  }
};

}  // namespace

int main(int argc, char **argv)
{
  const size_t nparticles = argc > 1 ? size_t(std::atof(argv[1])) : 100000;
  const int macro_steps = 10;
  std::mt19937 rng(1);
  const Bunch6dT bunch = t_bunch(nparticles, rng);
  const BeamT beam(bunch);
  const auto volume = [&](const char *algorithm, std::shared_ptr<CollectiveEffect> effect) {
    auto c = std::make_shared<ConstantField>(100.0);
    c->set_static_Bfield(0.0, 0.01, 0.2);
    if (effect)
      c->add_collective_effect(effect);
    auto v = std::make_shared<Volume>();
    v->add(c, 0.0, 0.0, 0.0, 0.3, 0.0, 0.0);
    v->odeint_algorithm = algorithm;
    v->dt_mm = 1.0;
    v->cfx_dt_mm = 10.0;
    v->t_max_mm = 10.0 * macro_steps;
    return v;
  };
  std::printf("%zu particles, %d macro steps of 10 steps, a collective-effect kick after each\n", nparticles,
              macro_steps);
  for (size_t threads : {1, 4}) {
    VRL::number_of_threads = threads;
    for (const char *algorithm : {"analytic", "rk2"}) {
      auto plain = volume(algorithm, nullptr), user = volume(algorithm, std::make_shared<ZeroForce>()),
           native = volume(algorithm, std::make_shared<NativeZeroForce>());
      const auto [t0, t1] = best_seconds_interleaved(
          3, [&] { plain->track_beamt(beam, false); }, [&] { user->track_beamt(beam, false); });
      const double t2 = best_seconds(3, [&] { native->track_beamt(beam, false); });
      // The run makes macro_steps + 1 kicks (one at the start).
      std::printf("  %zu thread(s), %-8s: %7.2f ms/macro step without effects, %7.2f with a zero-force user effect "
                  "(overhead %6.2f ms per kick, of which the Volume's %6.2f), ratio %.2f\n",
                  threads, algorithm, 1e3 * t0 / macro_steps, 1e3 * t1 / macro_steps,
                  1e3 * (t1 - t0) / (macro_steps + 1), 1e3 * (t2 - t0) / (macro_steps + 1), t1 / t0);
    }
  }
  return 0;
}
