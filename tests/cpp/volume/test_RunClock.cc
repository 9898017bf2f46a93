// The clock of a time-based run and the weights of its kicks, against direct
// sums: whatever the periods, the steps and the end, the weights a particle
// gets over a phase add up to the time it existed in it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "vireloc/volume/KickClock.hh"
#include "vireloc/volume/RunClock.hh"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

struct Phase {
  double T0, end;        // end: inf (or -inf backwards) for none
  double dt, sc, tt;     // mm/c; dt's sign is the direction
  uint64_t stop_after;   // without an end: macro steps before the phase stops
};

// A particle's kicks of one phase: the weight of each kick it exists at.
struct Kicks {
  std::vector<double> times, weights;
  double sum() const
  {
    double s = 0.0;
    for (double w : weights)
      s += w;
    return s;
  }
};

// Walks a phase as the run does, for particles that come into existence at
// `born` (t0 forwards, t1 backwards); returns the phase's end time.
double walk(RunClock &clock, const Phase &ph, const std::vector<double> &born, std::vector<Kicks> &out,
            double length_mm = 1e9)
{
  const bool backward = ph.dt < 0.0;
  const double t_min = backward ? (std::isfinite(ph.end) ? ph.end : -inf) : -inf;
  const double t_max = backward ? inf : ph.end;
  clock.start_phase(ph.T0, ph.end, t_min, t_max, ph.dt, length_mm, RunClock::Periods{ph.sc, 0.0, 0.0, ph.tt});
  KickClock kicks;
  out.assign(born.size(), Kicks{});
  const auto take = [&](double t) {
    for (size_t i = 0; i < born.size(); ++i) {
      const bool exists = backward ? t <= born[i] : born[i] <= t;
      if (!exists)
        continue;
      out[i].times.push_back(t);
      out[i].weights.push_back(kicks.born_within(born[i]) ? kicks.weight_of(born[i]) : kicks.nominal());
    }
  };
  const uint64_t k = clock.sc_steps();
  kicks.open(clock, k, ph.T0);
  take(ph.T0);
  double t = ph.T0;
  bool go = true;
  for (uint64_t m = 1; go; ++m) {
    t = clock.after_macro_step(t);
    clock.count_macro_step();
    go = clock.has_end() ? clock.before_end() : m < ph.stop_after;
    if (kicks.after_macro_step(clock, k, t, !go))
      take(t);
  }
  return t;
}

double existed(double born, double T0, double t_end, bool backward)
{
  const double from = backward ? std::min(born, T0) : std::max(born, T0);
  return std::fabs(t_end - from);
}

struct ImpulseCase {
  const char *what;
  Phase phase;
};

const ImpulseCase impulse_cases[] = {
    {"periods that divide the phase", {0.0, 10.0, 0.1, 1.0, 0.0, 0}},
    {"an end that rounds to one more step", {0.3, 10.3, 0.1, 1.0, 0.0, 0}},
    {"a kick period that does not divide the phase", {0.3, 10.3, 0.1, 0.7, 0.0, 0}},
    {"a step that does not divide the kick period", {0.3, 10.3, 0.07, 1.0, 0.0, 0}},
    {"a phase shorter than one kick period", {0.0, 0.45, 0.1, 1.0, 0.0, 0}},
    {"a phase that starts at its end", {2.0, 2.0, 0.1, 1.0, 0.0, 0}},
    {"table samples between the kicks", {0.0, 7.35, 0.05, 1.0, 0.3, 0}},
    {"no end: stopped between two kicks", {0.0, inf, 0.1, 1.0, 0.3, 7}},
    {"no end: stopped on a kick", {0.0, inf, 0.1, 0.9, 0.3, 3}},
    {"backwards, with an end", {10.0, 0.35, -0.1, 0.7, 0.0, 0}},
    {"backwards, no end", {10.0, -inf, -0.1, 1.0, 0.3, 5}},
};

TEST(KickClock, EveryParticleIsKickedForTheTimeItExistedInThePhase)
{
  for (const auto &c : impulse_cases) {
    SCOPED_TRACE(c.what);
    const bool backward = c.phase.dt < 0.0;
    // Born before the phase, on its start, and at times spread over it.
    std::vector<double> born = {c.phase.T0 - (backward ? -5.0 : 5.0), c.phase.T0};
    for (double f : {0.013, 0.05, 0.31, 0.5, 0.77, 0.99})
      born.push_back(c.phase.T0 + f * (backward ? -4.0 : 4.0));
    std::vector<Kicks> kicks;
    RunClock clock;
    const double t_end = walk(clock, c.phase, born, kicks);
    if (std::isfinite(c.phase.end))
      EXPECT_EQ(t_end, c.phase.end);
    for (size_t i = 0; i < born.size(); ++i) {
      SCOPED_TRACE(born[i]);
      const bool there = backward ? t_end <= born[i] : born[i] <= t_end;
      if (!there)
        continue;
      EXPECT_NEAR(kicks[i].sum(), existed(born[i], c.phase.T0, t_end, backward), 1e-12 * (1.0 + std::fabs(t_end)));
    }
  }
}

TEST(KickClock, EvenPeriodsGiveHalfWholeHalfAndANewbornCatchesUp)
{
  // Kicks every 1 mm/c over [0, 4]: 0.5, 1, 1, 1, 0.5. A particle born at
  // 1.25 is kicked at 2 for its age alone (0.75), at 3 for a period and a
  // half, and closes at 4 with the half period it was given ahead.
  RunClock clock;
  std::vector<Kicks> k;
  walk(clock, Phase{0.0, 4.0, 0.25, 1.0, 0.0, 0}, {0.0, 1.25}, k);
  const std::vector<double> whole = {0.5, 1.0, 1.0, 1.0, 0.5}, newborn = {0.75, 1.5, 0.5};
  ASSERT_EQ(k[0].weights.size(), whole.size());
  for (size_t j = 0; j < whole.size(); ++j)
    EXPECT_NEAR(k[0].weights[j], whole[j], 1e-15);
  ASSERT_EQ(k[1].weights.size(), newborn.size());
  for (size_t j = 0; j < newborn.size(); ++j)
    EXPECT_NEAR(k[1].weights[j], newborn[j], 1e-15);
}

TEST(KickClock, APhaseOfNoLengthKicksNobody)
{
  RunClock clock;
  std::vector<Kicks> k;
  walk(clock, Phase{0.6, 0.6, 0.01, 1.0, 0.0, 0}, {0.0, 0.3}, k);
  for (const auto &kk : k)
    for (double w : kk.weights)
      EXPECT_EQ(w, 0.0);
}

TEST(KickClock, AContinuedRunAddsUpToTheRunItContinues)
{
  // [0, 3.7] then [3.7, 9.2], against [0, 9.2] in one phase: each particle
  // gets the same total, the time it existed.
  const std::vector<double> born = {0.0, 1.1, 3.65, 3.7, 5.2};
  RunClock one, two;
  std::vector<Kicks> a, b, whole;
  walk(two, Phase{0.0, 3.7, 0.1, 0.8, 0.0, 0}, born, a);
  walk(two, Phase{3.7, 9.2, 0.1, 0.8, 0.0, 0}, born, b);
  walk(one, Phase{0.0, 9.2, 0.1, 0.8, 0.0, 0}, born, whole);
  for (size_t i = 0; i < born.size(); ++i)
    EXPECT_NEAR(a[i].sum() + b[i].sum(), whole[i].sum(), 1e-12) << born[i];
  EXPECT_EQ(two.run_steps(), one.run_steps());
}

struct StepCase {
  const char *what;
  double dt, length_mm, sc, tt, end;
  double step;
  uint64_t macro;
};

const StepCase step_cases[] = {
    {"every period 0, 1 m, dt 10", 10.0, 1000.0, 0.0, 0.0, inf, 10.0, 10},
    {"every period 0, 1 km, dt 1", 1.0, 1e6, 0.0, 0.0, inf, 1.0, 100},
    {"coinciding planes, no step", inf, 0.0, 0.0, 0.0, inf, 1.0, 1},
    {"the length bounds the step", inf, 250.0, 0.0, 0.0, inf, 250.0, 1},
    {"periods: the smaller count", 1.0, 1e6, 3.0, 5.0, inf, 1.0, 3},
    {"no period: to the end at once", 0.5, 1e6, 0.0, 0.0, 20.2, 0.5, 41},
    {"a period shorter than the step", 1.0, 1e6, 0.25, 0.0, inf, 0.25, 1},
};

TEST(RunClock, StepAndMacroStepFollowTheOptions)
{
  for (const auto &c : step_cases) {
    SCOPED_TRACE(c.what);
    RunClock clock;
    clock.start_phase(0.0, c.end, -inf, c.end, c.dt, c.length_mm, RunClock::Periods{c.sc, 0.0, 0.0, c.tt});
    EXPECT_EQ(clock.step(), c.step);
    EXPECT_EQ(clock.macro(), c.macro);
  }
}

TEST(RunClock, EventsFireOnTheFirstMacroStepOnOrAfterTheirTime)
{
  // dt 1, space charge every 3, table every 5: macro steps of 3; the table
  // fires after steps 6, 12, 15, 21, 27, 30.
  RunClock clock;
  clock.start_phase(0.0, inf, -inf, inf, 1.0, 1e6, RunClock::Periods{3.0, 0.0, 0.0, 5.0});
  std::vector<uint64_t> table;
  double t = 0.0;
  for (int m = 0; m < 10; ++m) {
    const double expected_next = clock.next_event_time(clock.tt_steps(), t);
    t = clock.after_macro_step(t);
    clock.count_macro_step();
    EXPECT_TRUE(clock.fired(clock.sc_steps()));
    if (clock.fired(clock.tt_steps())) {
      table.push_back(clock.run_steps());
      EXPECT_EQ(expected_next, t);
    }
  }
  EXPECT_EQ(table, (std::vector<uint64_t>{6, 12, 15, 21, 27, 30}));
  EXPECT_EQ(RunClock::steps_of(0.0, 1.0), 0u);
  EXPECT_EQ(RunClock::steps_of(std::nan(""), 1.0), 0u);
  EXPECT_EQ(RunClock::steps_of(-2.5, 1.0), 3u);
}

}  // namespace
