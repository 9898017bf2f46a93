// Time-based bunch internals: loss removal with its order vector, selectors
// of kick and apply_force, the reference particle under a selector, thread
// independence of the particle loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/runtime/VRL.hh"

namespace {

const double nan_ = std::numeric_limits<double>::quiet_NaN();

// Destructor-based restore of the global thread count, so a test that leaves early through a
// failed ASSERT still hands the old value to the tests after it.
struct ThreadCount {
  size_t saved = VRL::number_of_threads;
  ~ThreadCount() { VRL::number_of_threads = saved; }
};

// n electrons, X = index, momentum along z with a small slope.
Bunch6dT electrons(size_t n)
{
  Bunch6dT b(n);
  for (size_t i = 0; i < n; ++i) {
    ParticleT &p = b.particles[i];
    p.mass = VRL::electronmass;
    p.Q = -1;
    p.N = 1;
    p.X = double(i);
    p.Px = 0.01 * double(i);
    p.Pz = 10.0 + double(i);
    p.id = int32_t(i);
  }
  return b;
}

// The choice between odd and even rests on the ParticleT overload; the Particle overload tests
// validity alone, so this selector rejects nothing by id in an s-based bunch.
struct RejectOdd : ParticleSelector {
  bool operator()(const Particle &p) const override { return p.is_valid(); }
  bool operator()(const ParticleT &p) const override { return p.is_valid() && p.id % 2 == 0; }
};

}  // namespace

TEST(Bunch6dT, RemoveLostParticlesPartitionsFromBothEnds)
{
  Bunch6dT b = electrons(5);
  b.particles[1].lost_at(1.0);
  // A zero lifetime is the second way to be lost, next to lost_at().
  b.particles[3].lifetime = 0.0;
  std::vector<size_t> order;
  b.remove_lost_particles(&order);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b.particles[0].id, 0);
  EXPECT_EQ(b.particles[1].id, 4);
  EXPECT_EQ(b.particles[2].id, 2);
  // The order vector gives, for each surviving slot, the index the particle had before the call.
  // Ids equal the original indices here: 0 1 2 3 4 becomes 0 4 2 | 3 1, so the survivor at the
  // back fills the first gap and the lost ones end up reversed.
  EXPECT_EQ(order, (std::vector<size_t>{0, 4, 2}));
  ASSERT_EQ(b.get_lost_particles().size(), 2u);
  EXPECT_EQ(b.get_lost_particles()[0].id, 3);
  EXPECT_EQ(b.get_lost_particles()[1].id, 1);
  // Nothing lost: the lost list is emptied and the order kept.
  b.remove_lost_particles(&order);
  EXPECT_TRUE(b.get_lost_particles().empty());
  EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2}));
  // Everything lost.
  for (ParticleT &p : b.particles)
    p.lost_at(0.0);
  b.remove_lost_particles();
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.get_lost_particles().size(), 3u);
}

TEST(Bunch6dT, KickHonoursTheSelectorAndApplyForceDoesNot)
{
  Bunch6dT b = electrons(4);
  b.t = 5.0;
  MatrixNd F(4, 3, 0.0);
  F(1, 0) = nan_;  // rejected: not read, so not lost
  F(2, 0) = 2.0;
  F(3, 2) = 4.0;
  b.kick(F, 1000.0, RejectOdd());
  EXPECT_TRUE(b.particles[1].is_valid());
  EXPECT_DOUBLE_EQ(b.particles[2].Px, 0.02 + 2.0);
  EXPECT_DOUBLE_EQ(b.particles[3].Pz, 13.0);  // rejected
  // A kick changes momenta without moving the clock; apply_force below advances t from 5 to 15.
  EXPECT_EQ(b.t, 5.0);
  b.apply_force(F, 10.0, RejectOdd());
  // The NaN in row 1 is read this time, and the loss is stamped with the time at the start of the
  // step.
  EXPECT_EQ(b.particles[1].t_lost, 5.0);      // odd, still acted on
  EXPECT_GT(b.particles[3].Pz, 13.0);
  EXPECT_EQ(b.t, 15.0);
}

TEST(Bunch6dT, ReferenceParticleUnderASelector)
{
  Bunch6dT b = electrons(5);
  b.particles[3].id = 0;  // a later id 0 never counts
  ParticleT ref;
  struct NotFirst : ParticleSelector {
    bool operator()(const ParticleT &p) const override { return p.is_valid() && p.X != 0.0; }
  };
  // The selector rejects particle 0, so the call returns false and fills ref with the mean of the
  // accepted particles instead.
  EXPECT_FALSE(b.get_reference_particle(ref, NotFirst()));
  EXPECT_DOUBLE_EQ(ref.X, 2.5);  // mean of 1, 2, 3, 4
  EXPECT_TRUE(b.get_reference_particle(ref));
  EXPECT_EQ(ref.X, 0.0);
}

TEST(Bunch6dT, ParticleLoopsDoNotDependOnTheThreadCount)
{
  ThreadCount guard;
  Bunch6d s(1001);
  for (size_t i = 0; i < s.size(); ++i) {
    Particle &p = s.particles[i];
    p.mass = VRL::electronmass, p.Q = -1, p.N = 1;
    p.x = std::sin(double(i)), p.xp = std::cos(double(i)), p.y = 0.5 * p.x, p.yp = -p.xp;
    p.t = double(i % 17), p.Pc = 50 + double(i % 7);
    p.id = int32_t(i);
  }
  const Frame F(1.0, 2.0, 3.0, 0.1, 0.2, 0.3);
  MatrixNd force(s.size(), 3);
  for (size_t i = 0; i < s.size(); ++i)
    force(i, 0) = 0.1 * double(i % 3), force(i, 1) = -0.2, force(i, 2) = 0.3;
  auto run = [&](size_t threads) {
    VRL::number_of_threads = threads;
    Bunch6dT b(s, F);
    b.kick(force, 3.0);
    b.apply_force(force, 7.0);
    b.drift(11.0);
    return b;
  };
  const Bunch6dT one = run(1), many = run(7);
  ASSERT_EQ(one.size(), many.size());
  // Comparing bytes demands bit-identical results and lets NaN fields match, which == would not.
  EXPECT_EQ(std::memcmp(one.particles.data(), many.particles.data(), one.size() * sizeof(ParticleT)), 0);
}

TEST(Bunch6dT, AppendToItself)
{
  Bunch6dT b = electrons(3);
  // Source and destination are the same vector, which grows while it is being read; slot 4 must
  // hold the copy of particle 1.
  b.append(b);
  ASSERT_EQ(b.size(), 6u);
  EXPECT_EQ(b.particles[4].X, 1.0);
}
