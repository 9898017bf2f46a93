/*
 * Checks how an element's length is divided among samples and kicks, first in step_schedule and
 * then through Element::track_beam. N steps get n + 1 event points at floor(i N / n), counted
 * along the direction of travel; track_beam runs track0 from one point to the next and, at the
 * points, applies kicks or takes table rows. The tracking tests read the result from calls
 * recorded by the element, the effect and the engine, and go on to losses, created particles and
 * exceptions. VRL::SC_engine is shared by the whole process, so the test that replaces it puts it
 * back.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../../../src/elements/step_schedule.hh"
#include "../test_support.hh"
#include "element_test_support.hh"

using step_schedule::Event;
using step_schedule::Fraction;

namespace {

// Entry i of keys, ds and weights describes one event point. The same table serves both
// directions, since keys count steps already travelled; going back changes just the sign of ds.
struct ScheduleCase {
  int N, n;
  std::vector<int> keys;
  std::vector<Fraction> ds;  // of L
  std::vector<Fraction> weights;
};

}  // namespace

TEST(StepSchedule, KeysLengthsAndWeightsOfOneKind)
{
  // For 10 steps and 3 intervals the keys are 0, 3, 6 and 10, as 10 i / 3 is rounded down.
  // Weighted lengths must add up to the element: 0.15 + 0.3 + 0.4 + 0.15 = 1, and for 7 and 2,
  // 9/49 + 28/49 + 12/49 = 1.
  const ScheduleCase cases[] = {
      {10, 3, {0, 3, 6, 10}, {{3, 10}, {3, 10}, {4, 10}, {3, 10}}, {{1, 2}, {1, 1}, {1, 1}, {1, 2}}},
      {7, 2, {0, 3, 7}, {{3, 7}, {4, 7}, {3, 7}}, {{3, 7}, {1, 1}, {4, 7}}},
      {1, 1, {0, 1}, {{1, 1}, {1, 1}}, {{1, 2}, {1, 2}}},
      {4, 4, {0, 1, 2, 3, 4}, {{1, 4}, {1, 4}, {1, 4}, {1, 4}, {1, 4}}, {{1, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 2}}},
      {8, 4, {0, 2, 4, 6, 8}, {{2, 8}, {2, 8}, {2, 8}, {2, 8}, {2, 8}}, {{1, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 2}}},
      {5, 1, {0, 5}, {{1, 1}, {1, 1}}, {{1, 2}, {1, 2}}},
      {9, 4, {0, 2, 4, 6, 9}, {{2, 9}, {2, 9}, {2, 9}, {3, 9}, {2, 9}}, {{1, 2}, {1, 1}, {1, 1}, {1, 1}, {1, 2}}},
  };
  for (const auto &c : cases) {
    for (bool back : {false, true}) {
      std::map<int, std::vector<Event>> s;
      step_schedule::add_kind(s, Event::SAMPLE, c.n, c.N, 1.0, back);
      ASSERT_EQ(s.size(), c.keys.size()) << c.N << "/" << c.n;
      // Exact sum of the kicks: sum of (m_i / N) x w_i over the events.
      int64_t num = 0, den = 1;
      size_t i = 0;
      for (const auto &[key, events] : s) {
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(key, c.keys[i]);
        const Event &e = events[0];
        const Fraction ds = c.ds[i];
        EXPECT_DOUBLE_EQ(e.ds, (back ? -1.0 : 1.0) * ds.num / ds.den) << c.N << "/" << c.n << " i=" << i;
        // m is the number of steps from key i to the next. At i = n the formula runs past the end:
        // for 10 and 3, 13 - 10 = 3, so the last kick has a length as well.
        const int64_t m = ((int64_t(i) + 1) * c.N) / c.n - (int64_t(i) * c.N) / c.n;
        // Adds m w / N to num / den in integers. num must be updated first because it needs the
        // old den; dividing by the gcd each time keeps both numbers small.
        num = num * (int64_t(c.N) * e.weight.den) + m * e.weight.num * den;
        den = den * int64_t(c.N) * e.weight.den;
        const int64_t g = std::gcd(num, den);
        num /= g;
        den /= g;
        {
          const Fraction w = Fraction(c.weights[i].num, c.weights[i].den);
          EXPECT_EQ(e.weight.num, w.num);
          EXPECT_EQ(e.weight.den, w.den);
        }
        ++i;
      }
      EXPECT_EQ(num, 1) << c.N << "/" << c.n;
      EXPECT_EQ(den, 1);
    }
  }
}

TEST(StepSchedule, FractionsAreReduced)
{
  EXPECT_EQ(Fraction(6, 4).num, 3);
  EXPECT_EQ(Fraction(6, 4).den, 2);
  EXPECT_EQ(Fraction(0, 7).den, 1);
  EXPECT_EQ(Fraction(5, 5).num, 1);
  EXPECT_EQ(Fraction(5, 5).den, 1);
  EXPECT_EQ(step_schedule::times(3.0, Fraction(1, 3)), (3.0 * 1) / 3);
}

namespace {

struct StepCase {
  int nsteps, tt, sc, cfx;
  bool back;
  std::vector<std::tuple<int, int, int>> track0_calls;
  std::vector<double> sample_S;   // table S rows, in units of L, from S0 = 0
};

// x grows by 1 mm per m of the element, tracked over any part of it.
class StraightElement : public RecordingElement {
public:
  using RecordingElement::RecordingElement;
  void track0(Particle &p, int from, int to, int n, size_t) const override { p.x += (L * (to - from)) / n; }
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
};

}  // namespace

TEST(ElementTrack, Track0CallsAndTableSamples)
{
  // N is the largest of the counts and 1, so 5 samples raise 2 steps to 5, and negative counts
  // drop out. Stretches without an event are joined into one call, as 100 steps are. The starting
  // plane gives no row: 4 samples over 8 steps give rows at 0.25, 0.5, 0.75 and 1.
  const StepCase cases[] = {
      {1, 0, 0, 0, false, {{0, 1, 1}}, {}},
      {100, 0, 0, 0, false, {{0, 100, 100}}, {}},
      {8, 4, 0, 0, false, {{0, 2, 8}, {2, 4, 8}, {4, 6, 8}, {6, 8, 8}}, {0.25, 0.5, 0.75, 1.0}},
      {10, 2, 0, 0, true, {{10, 5, 10}, {5, 0, 10}}, {-0.5, -1.0}},
      {10, 0, 3, 0, false, {{0, 3, 10}, {3, 6, 10}, {6, 10, 10}}, {}},
      {2, 5, 0, 0, false, {{0, 1, 5}, {1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {4, 5, 5}}, {0.2, 0.4, 0.6, 0.8, 1.0}},
      {4, 4, 4, 0, false, {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 4, 4}}, {0.25, 0.5, 0.75, 1.0}},
      {3, -2, -1, -5, false, {{0, 3, 3}}, {}},  // negative counts: no events
  };
  auto engine = std::make_shared<ConstantForceEngine>();
  for (const auto &c : cases) {
    RecordingElement e(2.0);
    e.set_nsteps(c.nsteps);
    e.set_tt_nsteps(c.tt);
    e.set_sc_nsteps(c.sc);
    e.set_cfx_nsteps(c.cfx);
    e.set_sc_engine(engine);
    Beam beam(electron_bunch(1));
    const TransportTable table = e.track_beam(beam, c.back);
    EXPECT_EQ(e.calls, c.track0_calls) << c.nsteps << " " << c.tt << " " << c.sc;
    const auto M = table.get_transport_table("%S");
    if (c.sample_S.empty()) {
      EXPECT_TRUE(M.empty());
    } else {
      ASSERT_EQ(M.size(), 1u);
      ASSERT_EQ(size_t(M[0].rows()), c.sample_S.size());
      for (size_t r = 0; r < c.sample_S.size(); ++r)
        EXPECT_DOUBLE_EQ(M[0](Eigen::Index(r), 0), 2.0 * c.sample_S[r]);
    }
    EXPECT_DOUBLE_EQ(beam[0].S, c.back ? -2.0 : 2.0);
    const int N = std::max({1, c.nsteps, c.tt, c.sc, c.cfx});
    EXPECT_DOUBLE_EQ(beam[0].particles[0].x, c.back ? -N : N);
  }
}

TEST(ElementTrack, EffectsSeeTheirKickPointsAndConstantForcesIntegrateToL)
{
  struct Case {
    int N, n;
    bool back;
  };
  for (const Case &c : {Case{10, 3, false}, Case{10, 3, true}, Case{7, 2, false}, Case{7, 7, true}, Case{1, 1, false},
                        Case{10, 2, true}}) {
    const double L = 0.7;
    RecordingElement e(L);
    e.set_nsteps(c.N);
    e.set_cfx_nsteps(c.n);
    RecordingEffect effect;
    effect.F[0] = 1e-6;  // a tiny transverse force: the kick is linear in its length
    e.add_collective_effect(std::make_shared<RecordingEffect>(effect));
    // The element works on its own clone, so the attached object is the one to ask for the calls.
    auto &attached = static_cast<RecordingEffect &>(*e.collective_effects[0]);
    Beam beam(electron_bunch(1));
    // A start away from zero shows that effects get positions counted from the element's entrance,
    // not the bunch's S.
    beam[0].S = 5.0;
    e.track_beam(beam, c.back);
    const auto &calls = *attached.calls;
    ASSERT_EQ(calls.size(), size_t(c.n + 1));
    // Each effect is told the length its kick is applied over (weight
    // included): together they cover the element once.
    double told = 0.0;
    for (int i = 0; i <= c.n; ++i) {
      // For 10 steps and 3 intervals the points lie at 0, 210, 420 and 700 mm forward, and at 700,
      // 490, 280 and 0 mm backward.
      const int key = (i * c.N) / c.n;
      const double S_expected = c.back ? (L * (c.N - key)) / c.N * 1000 : (L * key) / c.N * 1000;
      EXPECT_NEAR(calls[size_t(i)].S_mm, S_expected, 1e-12) << c.N << "/" << c.n << " i=" << i;
      told += calls[size_t(i)].dS_mm;
    }
    EXPECT_NEAR(told, (c.back ? -1000.0 : 1000.0) * L, 1e-9) << c.N << "/" << c.n;
    // All kicks together act as one kick over the whole length.
    Bunch6d reference = electron_bunch(1);
    MatrixNd F(1, 3, 0.0);
    F(0, 0) = 1e-6;
    reference.kick(F, c.back ? -L : L);
    const double dxp = beam[0].particles[0].xp - 0.5, dxp_ref = reference.particles[0].xp - 0.5;
    EXPECT_NEAR(dxp / dxp_ref, 1.0, 1e-9) << c.N << "/" << c.n;
  }
}

TEST(ElementTrack, SpaceChargeKicksUseTheElementEngineOrTheGlobalOne)
{
  auto own = std::make_shared<ConstantForceEngine>();
  auto global = std::make_shared<ConstantForceEngine>();
  const auto saved = VRL::SC_engine;
  VRL::SC_engine = global;
  RecordingElement e(1.0);
  e.set_nsteps(10);
  e.set_sc_nsteps(3);
  Beam beam(electron_bunch(2));
  beam.push_back(Bunch6d());  // an empty bunch still advances
  e.track_beam(beam, false);
  // Four kick points, each seen by two bunches: 10 steps in 3 intervals put them at 0, 0.3, 0.6
  // and 1 m. The empty bunch calls the engine too.
  EXPECT_EQ(global->S_seen, (std::vector<double>{0.0, 0.0, 0.3, 0.3, 0.6, 0.6, 1.0, 1.0}));
  EXPECT_DOUBLE_EQ(beam[1].S, 1.0);
  e.set_sc_engine(own);
  e.track_beam(beam, false);
  EXPECT_EQ(own->S_seen.size(), 8u);
  EXPECT_EQ(global->S_seen.size(), 8u);
  // No engine at all: no kicks, no error.
  e.set_sc_engine(nullptr);
  VRL::SC_engine.reset();
  const std::string err = captured_stderr([&] { e.track_beam(beam, false); });
  EXPECT_TRUE(err.empty());
  VRL::SC_engine = saved;
}

TEST(ElementTrack, LossesInsideTheElementAreElementLocal)
{
  // A kick that loses the particle (NaN force) at the second kick point,
  // and an exit aperture loss.
  RecordingElement e(2.0);
  e.set_nsteps(4);
  e.set_sc_nsteps(2);
  auto engine = std::make_shared<ConstantForceEngine>();
  engine->F[0] = std::nan("");
  e.set_sc_engine(engine);
  Beam beam(electron_bunch(1));
  // With the bunch at 10 m, an S_lost of 0 or 2 can be a position inside the element and nothing
  // else.
  beam[0].S = 10.0;
  e.track_beam(beam, false);
  EXPECT_EQ(beam[0].particles[0].S_lost, 0.0);  // lost by the entrance kick, at the entrance
  Beam back(electron_bunch(1));
  back[0].S = 10.0;
  e.track_beam(back, true);
  EXPECT_EQ(back[0].particles[0].S_lost, 2.0);  // backwards the first kick stands at the exit

  // A path leaving the aperture inside the element: lost where it meets
  // the wall, found within the step from the states bracketing it.
  StraightElement r(2.0);
  r.set_aperture(0.001, 0.001, "rectangular");
  Beam outside(electron_bunch(1));
  outside[0].particles[0].x = 0.5;  // x = 0.5 + s mm: outside at the exit only
  r.track_beam(outside, false);
  EXPECT_NEAR(outside[0].particles[0].S_lost, 0.5, 1e-6);
  EXPECT_NEAR(outside[0].particles[0].x, 1.0, 1e-6);
  Beam outside_back(electron_bunch(1));
  outside_back[0].particles[0].x = 0.5;  // backwards from the exit to -1.5 mm
  r.track_beam(outside_back, true);
  // S_lost counts from the entrance in both directions: backward, x meets -1 mm after 1.5 m, and 2
  // - 1.5 = 0.5.
  EXPECT_NEAR(outside_back[0].particles[0].S_lost, 0.5, 1e-6);
  EXPECT_NEAR(outside_back[0].particles[0].x, -1.0, 1e-6);
}

TEST(ElementTrack, CreatedParticlesJoinTheirBunchesOnlyWhenTheCountsMatch)
{
  // With -1 the effect returns as many bunches as the beam has, with 1 a single bunch for a beam
  // of two, and then the created particles are dropped.
  for (int bunches_returned : {-1, 1}) {
    RecordingElement e(1.0);
    e.set_cfx_nsteps(1);
    RecordingEffect effect;
    effect.create = 2;
    effect.created_bunches = bunches_returned;
    e.add_collective_effect(std::make_shared<RecordingEffect>(effect));
    Beam beam(electron_bunch(1));
    beam.push_back(electron_bunch(3));
    e.track_beam(beam, false);
    // Two kick points, two particles each.
    EXPECT_EQ(beam[0].size(), bunches_returned < 0 ? 5u : 1u);
    EXPECT_EQ(beam[1].size(), bunches_returned < 0 ? 7u : 3u);
  }
}

TEST(ElementTrack, ExceptionsLeaveAsTheTrackingException)
{
  RecordingElement e(1.0);
  e.throw_in_track0 = true;
  Beam beam(electron_bunch(3));
  // The pair holds the exception's number and the text on stderr; three particles still give one
  // message.
  EXPECT_EQ(track_expecting_exception(e, beam), std::make_pair(1, std::string("error: track0 failed\n")));

  // A force matrix of the wrong shape is refused.
  RecordingElement f(1.0);
  f.set_cfx_nsteps(1);
  class BadEffect : public RecordingEffect {
  public:
    // The element stores a clone, so without this override it would hold a plain RecordingEffect
    // and the bad matrix would not be returned.
    std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<BadEffect>(*this); }
    Bunch6d compute_force(MatrixNd &force, const Bunch6d &, double, double, const ParticleSelector &) override
    {
      force = MatrixNd(1, 2, 0.0);
      return Bunch6d();
    }
  };
  f.add_collective_effect(std::make_shared<BadEffect>());
  EXPECT_EQ(track_expecting_exception(f, beam),
            std::make_pair(1, std::string("error: a collective effect gave a 1 x 2 force matrix for a bunch of 3 particles\n")));
}
