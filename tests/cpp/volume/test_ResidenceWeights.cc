// The weight rule of a time-based run's kicks: the time inside an element
// from the steps a particle takes, and the impulse of space charge that a
// particle carries out through s1, against the time integral of a known
// force.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../test_support.hh"
#include "volume_test_support.hh"
#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/elements/Drift.hh"
#include "vireloc/runtime/MatrixNd.hh"
#include "vireloc/runtime/SpaceCharge.hh"
#include "vireloc/volume/ResidenceWeights.hh"
#include "vireloc/volume/Volume.hh"

namespace {

// The same force (MeV/m, along x) on every particle the selector accepts.
class ConstantPush : public SpaceCharge {
public:
  double F;
  explicit ConstantPush(double f) : F(f) {}
  void compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &) override
  {
    force.resize(bunch.size(), 3, 0.0);
  }
  void compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &selector) override
  {
    force.resize(bunch.size(), 3, 0.0);
    for (size_t i = 0; i < bunch.size(); ++i)
      if (selector(bunch.particles[i]))
        force(i, 0) = F;
  }
};

// An effect that is only there.
class ConstantPushEffect : public CollectiveEffect {
public:
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<ConstantPushEffect>(*this); }
  using CollectiveEffect::compute_force;
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &b, double, double, const ParticleSelector &) override
  {
    force.resize(b.size(), 3, 0.0);
    return Bunch6d();
  }
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &b, double, const ParticleSelector &) override
  {
    force.resize(b.size(), 3, 0.0);
    return Bunch6dT();
  }
};

}  // namespace

TEST(ResidenceWeights, AStepCountsOnlyItsPartWithinTheElement)
{
  Volume v;
  auto d = std::make_shared<Drift>(0.1);  // 100 mm from z = 50 mm
  d->add_collective_effect(std::make_shared<ConstantPushEffect>());
  v.add(d, 0.0, 0.0, 0.05);
  ResidenceWeights w;
  w.set_up(v, 1);
  ASSERT_EQ(w.regions(), 1u);
  w.resize(0, 1);
  const ParticleT p = electron(0, 0, 0);
  // Straight from z = 0 to z = 200 mm over 400 mm/c: half of it inside.
  const double s[6] = {0, 0, 0, 0, 0, 10}, e[6] = {0, 0, 200, 0, 0, 10};
  w.step(w.row(0, 0), p, s, 0.0, 400.0, e);
  EXPECT_DOUBLE_EQ(w.time_inside(0, 0, 0), 200.0);
  EXPECT_DOUBLE_EQ(w.inside_state(0, 0, 0)[2], 100.0);  // the middle of its part inside
  w.step(w.row(0, 0), p, e, 400.0, 50.0, e);  // standing beyond the element
  EXPECT_DOUBLE_EQ(w.time_inside(0, 0, 0), 200.0);
  w.clear();
  EXPECT_EQ(w.time_inside(0, 0, 0), 0.0);
}

// A particle leaving through s1 between two space-charge kicks carries the
// impulse of the force over its whole time inside, whatever the period.
TEST(ResidenceWeights, TheExitPlaneImpulseIsTheForceOverTheTimeInside)
{
  const double F = 2.0, P = 1000.0;
  const double beta = P / std::hypot(P, 0.51099895);
  for (double period : {70.0, 300.0, 450.0, 1000.0}) {
    Volume v;
    v.set_s0(0.0);
    v.set_s1(1.0);
    v.set_sc_engine(std::make_shared<ConstantPush>(F));
    v.sc_dt_mm = period;
    v.dt_mm = 10.0;
    Bunch6dT b(0);
    b.particles.push_back(electron(0, 0, 0, 0, 0, P));
    v.track(b);
    const Bunch6d &out = v.get_bunch_at_s1();
    ASSERT_EQ(out.size(), 1u) << period;
    const Particle &q = out.particles[0];
    const double Px = q.xp * q.Pc / std::sqrt(q.xp * q.xp + 1e6);
    // the time inside is the flight from s0 (at t = 0) to the landing on s1,
    // about a metre at c (the last kick alone gave 0.86 to 1.19 of it)
    EXPECT_NEAR(q.t, 1000.0 / beta, 0.01);
    EXPECT_NEAR(Px, F * q.t / 1000.0, 1e-10) << period;
  }
}
