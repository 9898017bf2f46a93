// The weights of one kind of kick of a phase of a time-based run (space
// charge, collective effects): the rule that a particle's impulse over the
// phase is the time integral of its force over the time it existed in it.
//
// Kicks come at times t_0 (the phase's start), t_1, ..., t_K (its end). After
// the kick at t_k a particle has been given the time it has existed up to
// t_k plus half the interval to the next kick, h_(k+1) / 2 (the kick-drift-
// kick rule with steps of any length); the closing kick gives nothing ahead,
// so the weights of the phase add up to the time the particle existed in it,
// whatever the periods, the steps and the end. A particle that comes into
// existence within the phase (emitted, or absorbed when running backwards)
// is first kicked for its age alone, without the half interval ahead: a
// particle just off its cathode gets no pull of half a period before the
// accelerating field has acted on it. Weights are durations (mm/c, >= 0
// apart from the closing kick's correction when a phase without an end time
// stops before the kick it expected).
#ifndef VIRELOC_VOLUME_KICKCLOCK_HH
#define VIRELOC_VOLUME_KICKCLOCK_HH

#ifndef SWIG
#include <cstdint>
#include <limits>

class RunClock;

class KickClock {
public:
  // The opening kick of the phase that the clock has just started at T0,
  // for kicks every k steps.
  void open(const RunClock &clock, uint64_t k, double T0);
  // After the macro step that the clock has just counted, ending at t (the
  // phase's last when `last`): whether a kick every k steps comes now (when
  // k is not 0: the phase's last step closes it, wherever it ends); its
  // weights are then set.
  bool after_macro_step(const RunClock &clock, uint64_t k, double t, bool last);

  // The opening kick at the phase's start T0, the next kick expected at t_next.
  void open(double T0, double t_next, bool backward);
  // A kick at t, the next one expected at t_next; closing: t_next = t.
  void kick(double t, double t_next);
  // The weight of the last kick for particles that existed since the phase began.
  double nominal() const { return nominal_; }
  // The weight of the last kick for a particle that came into existence at
  // `born` (its t0, or its t1 when running backwards) and exists at the kick.
  double weight_of(double born) const;
  // The weight the last kick gave beyond its time to a particle born at
  // `born` that existed at it: half the interval to the next kick, none
  // for one first kicked for its age alone.
  double ahead_of(double born) const;
  // Whether born is within the phase, after its start: such a particle
  // gets its own weight.
  bool born_within(double born) const { return later(born, start); }
  // Whether the last kick gives nothing to anybody.
  bool idle() const { return t_k == t_k1 && ahead_k == 0.0 && ahead_k1 == 0.0; }

private:
  static constexpr double never = -std::numeric_limits<double>::infinity();
  bool later(double a, double b) const { return backward_ ? a < b : a > b; }
  double since(double a, double b) const { return backward_ ? b - a : a - b; }
  // The weight given up to the kick at t (ahead of t by `ahead`, the kick
  // before at `before`) to a particle that exists since e, born at `born`.
  double given(double t, double ahead, double before, double e, double born, bool newborn) const;

  bool backward_ = false;
  double start = 0.0;
  double t_k = 0.0, t_k1 = never, t_k2 = never;  // the last three kicks
  double ahead_k = 0.0, ahead_k1 = 0.0;          // the weight each gave beyond its time
  double nominal_ = 0.0;
};
#endif

#endif
