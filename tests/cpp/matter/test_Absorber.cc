// The absorber's effect list, copies and shape; the random matter effects in
// time-based bunches; the closed-form rotation onto the direction of motion
// against the library's quaternion rotation.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <typeinfo>

#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/matter/Absorber.hh"
#include "vireloc/matter/matter_kinematics.hh"
#include "vireloc/runtime/rng.hh"

TEST(Absorber, EffectListCopiesAndClones)
{
  Absorber a(0.01, "water");
  ASSERT_EQ(a.collective_effects_in_place().size(), 3u);
  EXPECT_EQ(typeid(*a.collective_effects_in_place()[0]), typeid(MultipleCoulombScattering));
  EXPECT_EQ(typeid(*a.collective_effects_in_place()[1]), typeid(EnergyStraggling));
  EXPECT_EQ(typeid(*a.collective_effects_in_place()[2]), typeid(StoppingPower));
  EXPECT_EQ(a.get_cfx_nsteps(), 10);
  // Leaves two effects, and the one added by hand makes three again. A copy that rebuilt its list
  // would therefore show two.
  a.disable_energy_straggling();
  a.add_collective_effect(std::make_shared<EnergyStraggling>("air"));
  const Absorber copy(a);  // keeps the list as it is: no rebuild
  EXPECT_EQ(copy.collective_effects_in_place().size(), 3u);
  // The copy holds effect objects of its own, not pointers to those of a.
  EXPECT_NE(copy.collective_effects_in_place()[0], a.collective_effects_in_place()[0]);
  // Effects point back to their element, so those of a clone must name the clone and not the
  // absorber it came from.
  const auto cloned = a.clone();
  for (const auto &e : cloned->collective_effects_in_place())
    EXPECT_EQ(e->get_element(), cloned);
  a.enable_log_term();  // a switch rebuilds: the effect added by hand goes
  EXPECT_EQ(a.collective_effects_in_place().size(), 2u);
}

TEST(Absorber, ShapeSelectsStrictlyInsideAndNeverTheLost)
{
  Absorber a(0.01, "water");
  // The shape is given in metres as half-widths, particle positions in mm: x = 1.9 lies inside the
  // 2 mm edge, x = 2.0 exactly on it and is refused.
  a.set_shape("rectangular", 0.002, 0.001);
  const ParticleSelector &s = a.get_particle_selector();
  Particle p(1.9, 0, 0.9, 0, 0, 100);
  p.lifetime = 1.0;
  EXPECT_TRUE(s(p));
  p.x = 2.0;
  EXPECT_FALSE(s(p));
  a.set_shape("circular", 0.002);
  // The distance from the axis is 1.98 mm, inside the 2 mm circle, though the corner (1.5, 1.5)
  // used below is at 2.12 mm and outside.
  p.x = 1.4, p.y = 1.4;
  EXPECT_TRUE(s(p));
  // The position stays the same, so only the loss can change the answer.
  p.lost_at(0.0);
  EXPECT_FALSE(s(p));
  ParticleT q;
  q.X = 1.5, q.Y = 1.5;
  q.lifetime = 1.0;
  EXPECT_FALSE(s(q));
}

TEST(MatterEffects, TimeBasedRowsAreFiniteReproducibleAndAgainstTheMotion)
{
  Bunch6dT b(4);
  // The first particle moves exactly along z and the last one backwards, so the rows must be
  // finite for both.
  for (size_t i = 0; i < 4; ++i) {
    ParticleT &p = b.particles[i];
    p.mass = 938.2720813;
    p.Q = 1;
    p.N = 1;
    p.id = int(i) + 1;
    p.lifetime = 1e30;
    p.Px = 10.0 * double(i);
    p.Pz = i == 3 ? -400.0 : 400.0;
  }
  const ParticleSelector all;
  for (int kind = 0; kind < 2; ++kind) {
    std::unique_ptr<CollectiveEffect> e;
    if (kind == 0)
      e = std::make_unique<EnergyStraggling>("water");
    else
      e = std::make_unique<MultipleCoulombScattering>("water");
    MatrixNd F1, F2;
    // The seed is set before each call; without the second one F2 would carry on the random
    // sequence and differ from F1.
    VRL::rng_set_seed(3);
    e->compute_force(F1, b, 1.0, all);
    VRL::rng_set_seed(3);
    e->compute_force(F2, b, 1.0, all);
    for (size_t i = 0; i < 4; ++i)
      for (size_t j = 0; j < 3; ++j) {
        EXPECT_TRUE(std::isfinite(F1(i, j)));
        EXPECT_EQ(F1(i, j), F2(i, j));
      }
  }
}

TEST(MatterEffects, ClosedFormRotationIsTheSmallestRotationOntoTheMotion)
{
  std::mt19937 g(7);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int k = 0; k < 200; ++k) {
    // The first direction lies just below the transverse plane; the second, set next, points
    // exactly against z, where the smallest rotation has no unique axis and both methods must pick
    // the same one.
    StaticVector<3> d(n(g), n(g), k == 0 ? -1e-9 : n(g));
    if (k == 1)
      d = StaticVector<3>(0.0, 0.0, -1.0);
    d = d / norm(d);
    const StaticVector<3> v(n(g), n(g), n(g));
    // The reference takes directions as polar angle and azimuth, with (0, 0) for the z axis. The
    // way through acos and atan2 rounds, hence a tolerance below and not equality.
    const Rotation R = rotation_from_to(0.0, 0.0, std::acos(d[2]), std::atan2(d[1], d[0]));
    const StaticVector<3> want = R.rotate(v), got = matter_kinematics::from_z_to(d, v);
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(got[j], want[j], 1e-9) << k;
  }
}
