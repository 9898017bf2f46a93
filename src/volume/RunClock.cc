/*
 * Turns a phase's step and event periods into whole counts of integration steps and predicts times
 * from them. start_phase() must run first, since it sets the signed dt, the counts and n, the
 * steps in one macro step.
 */
#include "vireloc/volume/RunClock.hh"

#include <algorithm>
#include <cmath>

uint64_t RunClock::steps_of(double period, double step)
{
  // Rounds up, so period 10 with step 3 gives 4; a zero or non-finite quotient gives 0, meaning no
  // event.
  const double k = std::ceil(std::fabs(period / step));
  return std::isfinite(k) ? uint64_t(k) : 0;
}

void RunClock::start_phase(double T0, double end, double t_min, double t_max, double dt_mm, double length_mm,
                           const Periods &periods)
{
  finite_end = std::isfinite(end);
  const double Delta = finite_end ? end - T0 : 0.0;
  double h = std::fabs(dt_mm);
  if (length_mm > 0.0 && length_mm < h)
    h = length_mm;
  for (double x : {periods.cfx, periods.sc, periods.wp, periods.tt})
    if (x != 0.0)
      h = h < std::fabs(x) ? h : std::fabs(x);
  if (h == 0.0 || !std::isfinite(h))
    h = 1.0;
  dt = dt_mm < 0.0 ? -h : h;
  t_lo = t_min;
  t_hi = t_max;
  n_sc = steps_of(periods.sc, h);
  n_cfx = steps_of(periods.cfx, h);
  n_wp = steps_of(periods.wp, h);
  n_tt = steps_of(periods.tt, h);
  n_end = steps_of(Delta, h);
  const auto smaller = [](uint64_t a, uint64_t b) { return a == 0 ? b : (b == 0 ? a : std::min(a, b)); };
  n = smaller(smaller(smaller(n_sc, n_cfx), n_wp), n_tt);
  if (n == 0) {
    if (n_end != 0) {
      n = n_end;
    } else {
      // Without events or an end, a macro step covers about a tenth of the length, within 1 to 100
      // steps.
      const double k = std::ceil(std::fabs(length_mm / h / 10.0));
      n = std::isfinite(k) ? uint64_t(std::clamp(k, 1.0, 100.0)) : 1;
    }
  }
  phase_count = 0;
}

double RunClock::after_macro_step(double T) const { return std::clamp(T + double(n) * dt, t_lo, t_hi); }

double RunClock::next_event_time(uint64_t k, double T) const
{
  if (k == 0)
    return T;
  // The event fires in the j-th macro step from here when the run counter
  // passes the next multiple of k in it; the phase may end first.
  const uint64_t next = (run_count / k + 1) * k;
  // Rounded up: run_count = 7, k = 5 and n = 4 give next = 10 and j = 1.
  uint64_t j = (next - run_count + n - 1) / n;
  if (finite_end)
    j = phase_count < n_end ? std::min(j, (n_end - phase_count + n - 1) / n) : 0;
  return std::clamp(T + double(j) * double(n) * dt, t_lo, t_hi);
}
