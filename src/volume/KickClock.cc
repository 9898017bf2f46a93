/*
 * Works out how much time each kick stands for, reaching half-way to the next one. A run calls
 * open first, then after_macro_step, which shifts the kick times; weight_of and ahead_of read that
 * state for a particle's birth time.
 */
#include "vireloc/volume/KickClock.hh"

#include <cmath>

#include "vireloc/volume/RunClock.hh"

void KickClock::open(const RunClock &clock, uint64_t k, double T0)
{
  open(T0, clock.next_event_time(k, T0), clock.backward());
}

bool KickClock::after_macro_step(const RunClock &clock, uint64_t k, double t, bool last)
{
  if (k == 0 || !(last || clock.fired(k)))
    return false;
  // The last kick has no next one, so its reach ahead is zero.
  kick(t, last ? t : clock.next_event_time(k, t));
  return true;
}

void KickClock::open(double T0, double t_next, bool backward)
{
  backward_ = backward;
  start = T0;
  t_k = T0;
  t_k1 = t_k2 = backward ? -never : never;
  ahead_k1 = 0.0;
  ahead_k = 0.5 * std::fabs(t_next - T0);
  nominal_ = ahead_k;
}

void KickClock::kick(double t, double t_next)
{
  t_k2 = t_k1;
  t_k1 = t_k;
  t_k = t;
  ahead_k1 = ahead_k;
  ahead_k = 0.5 * std::fabs(t_next - t);
  // With kicks at 0, 10 and a last one at 20, the nominal weights are 5, 10 and 5, the whole 20.
  nominal_ = std::fabs(t_k - t_k1) + ahead_k - ahead_k1;
}

double KickClock::given(double t, double ahead, double before, double e, double born, bool newborn) const
{
  if (later(born, t))
    return 0.0;  // not there yet
  // Its first kick makes up for its age alone.
  const bool first = newborn && later(born, before);
  return since(t, e) + (first ? 0.0 : ahead);
}

double KickClock::weight_of(double born) const
{
  const bool newborn = born_within(born);
  const double e = newborn ? born : start;
  // What was due up to this kick less what the previous one already gave, so the weights add up
  // without gaps.
  return given(t_k, ahead_k, t_k1, e, born, newborn) - given(t_k1, ahead_k1, t_k2, e, born, newborn);
}

double KickClock::ahead_of(double born) const
{
  if (later(born, t_k))
    return 0.0;
  // Must agree with given(): a newborn's first kick reaches nothing ahead.
  return born_within(born) && later(born, t_k1) ? 0.0 : ahead_k;
}
