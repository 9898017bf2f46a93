/*
 * Checks how a time-dependent field gets its reference time t0, and what a screen stores of the
 * beam that passes it. In the field tests t0 comes from autophase, from the first field query,
 * from set_t0 or from a followed element, and an unset t0 reads back as 0, so the state has to be
 * asked for separately. The screen tests build bunches from (x, y, t) triples, send them through
 * track_beam and read the stored copy back, first without windows and then with a time window and
 * a width.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "../test_support.hh"
#include "vireloc/elements/Screen.hh"
#include "vireloc/elements/TimeDependent_Field.hh"

TEST(TimeDependentField, StatesAutophaseAndFirstUse)
{
  TimeDependent_Field f(1.0);
  EXPECT_TRUE(f.t0_is_unset());
  EXPECT_TRUE(f.needs_autophase());
  EXPECT_EQ(f.get_t0(), 0.0);
  Particle p;
  p.t = 12.5;
  f.autophase(p);
  p.t = 3.0;
  // Only the first autophase fixes t0: this call, with t = 3, must leave the 12.5 of the earlier
  // one.
  f.autophase(p);
  EXPECT_EQ(f.get_t0(), 12.5);
  EXPECT_TRUE(f.t0_is_set());
  EXPECT_FALSE(f.needs_autophase());

  TimeDependent_Field g(1.0);
  // With no autophase before it, the first field query takes its own time, 7.25, as t0; the query
  // at 9.0 below finds t0 set and leaves it.
  const auto fields = g.get_field(1, 2, 3, 7.25);
  EXPECT_EQ(fields.first[0], 0.0);
  EXPECT_EQ(fields.second[2], 0.0);
  g.get_field(0, 0, 0, 9.0);
  EXPECT_EQ(g.get_t0(), 7.25);
  g.unset_t0();
  EXPECT_TRUE(g.t0_is_unset());
  EXPECT_EQ(g.get_t0(), 0.0);
}

TEST(TimeDependentField, ConcurrentFirstUseTakesOneSampleTime)
{
  // A race shows only by chance, hence the repeated trials. Thread i always asks at time i, so
  // whichever comes first, t0 must be a whole number from 0 to 7.
  for (int trial = 0; trial < 20; ++trial) {
    TimeDependent_Field f(1.0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&f, i] {
        for (int k = 0; k < 100; ++k)
          f.get_field(0, 0, 0, double(i));
      });
    for (auto &t : threads)
      t.join();
    const double t0 = f.get_t0();
    EXPECT_TRUE(t0 >= 0 && t0 <= 7 && t0 == std::floor(t0));
    EXPECT_TRUE(f.t0_is_set());
  }
}

TEST(TimeDependentField, SynchronisationChainsAndCycles)
{
  auto F1 = std::make_shared<TimeDependent_Field>(), F2 = std::make_shared<TimeDependent_Field>(),
       F3 = std::make_shared<TimeDependent_Field>();
  F3->set_t0(7);
  F2->synchronize_with(F3);
  F1->synchronize_with(F2);
  EXPECT_EQ(F1->get_t0(), 7.0);
  EXPECT_TRUE(F1->t0_is_synchronized());
  EXPECT_FALSE(F1->needs_autophase());
  F3->unset_t0();
  // F1 reads t0 through F2 from F3 at the time of the call, so unsetting F3 shows here as 0. F1
  // still needs no autophase, because it follows another element.
  EXPECT_EQ(F1->get_t0(), 0.0);
  EXPECT_FALSE(F1->needs_autophase());

  // Following itself changes nothing; closing a circle is refused.
  F3->synchronize_with(F3);
  EXPECT_TRUE(F3->t0_is_unset());
  // F1 already follows F2 and F2 follows F3, so this link would make the lookup of t0 endless.
  std::string err = captured_stderr([&] { F3->synchronize_with(F1); });
  EXPECT_NE(err.find("circle"), std::string::npos);
  EXPECT_TRUE(F3->t0_is_unset());
  err = captured_stderr([&] { F3->synchronize_with(nullptr); });
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(F3->t0_is_unset());

  // A link no longer followed does not count: F2 set, then F3 may follow F1.
  F2->set_t0(4);
  EXPECT_EQ(F1->get_t0(), 4.0);
  F3->synchronize_with(F1);
  EXPECT_EQ(F3->get_t0(), 4.0);
  // ...and then F2 may not follow F3 (F3 -> F1 -> F2).
  err = captured_stderr([&] { F2->synchronize_with(F3); });
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(F2->t0_is_set());

  // Copies keep the state and the followed element.
  auto copy = std::static_pointer_cast<TimeDependent_Field>(F1->clone());
  EXPECT_TRUE(copy->t0_is_synchronized());
  EXPECT_EQ(copy->get_t0(), 4.0);
}

namespace {

Bunch6d bunch_of(std::vector<std::array<double, 3>> xyt, double S)
{
  Bunch6d b;
  for (auto [x, y, t] : xyt) {
    Particle p;
    p.mass = 0.511;
    p.Q = -1;
    p.N = 1;
    p.x = x;
    p.y = y;
    p.t = t;
    p.Pc = 10;
    b.particles.push_back(p);
  }
  b.S = S;
  return b;
}

}  // namespace

TEST(Screen, RecordsEverythingWithoutWindows)
{
  Screen s;
  EXPECT_EQ(s.get_bunch().size(), 0u);
  Beam beam(bunch_of({{0, 0, 1}, {1e6, 0, 3}, {0, 0, 5}}, 2.0));
  beam[0].particles[1].S_lost = 1.0;
  Beam input = beam;
  const TransportTable tt = s.track_beam(beam, false);
  EXPECT_TRUE(tt.get_transport_table().empty());
  EXPECT_EQ(s.get_beam().size(), 1u);
  EXPECT_EQ(s.get_bunch().size(), 3u);  // the lost particle too
  EXPECT_DOUBLE_EQ(s.get_t0(), 3.0);   // mean t of the good particles
  EXPECT_EQ(beam[0].particles[1].x, input[0].particles[1].x);
  // An empty beam keeps the record.
  Beam empty;
  s.track_beam(empty, false);
  EXPECT_EQ(s.get_bunch().size(), 3u);
}

TEST(Screen, WindowsAreStrictAndDropLostParticles)
{
  Screen s;
  s.set_t0(0.0);
  // The window is a full width centred on t0, which is why t0 is fixed at 0 first: the limits are
  // -1 and 1, so 0.999 stays and both 1.0 and -1.0 go.
  s.set_time_window(2.0);
  s.set_width(0.02);  // half width 10 mm
  Beam beam(bunch_of({{0, 0, 0.999}, {0, 0, 1.0}, {0, 0, -1.0}, {10, 0, 0}, {9.99, -9.99, 0}, {0, 0, 0}}, 2.0));
  beam[0].particles[5].S_lost = 1.5;  // lost inside the window
  beam.push_back(bunch_of({{0, 0, 5}}, 3.0));
  s.track_beam(beam, true);
  ASSERT_EQ(s.get_beam().size(), 2u);
  const Bunch6d &kept = s.get_beam()[0];
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.particles[0].t, 0.999);
  EXPECT_EQ(kept.particles[1].x, 9.99);
  EXPECT_EQ(kept.S, 2.0);
  // The second bunch lies outside the window at t = 5, yet it stays as an empty bunch with its S,
  // so bunch indices still match those of the beam.
  EXPECT_EQ(s.get_beam()[1].size(), 0u);
  EXPECT_EQ(s.get_beam()[1].S, 3.0);
}
