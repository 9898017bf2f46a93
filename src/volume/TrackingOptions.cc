/*
 * Checks tracking settings before they are stored or used. The two accepted tests guard single
 * assignments and report a refused value, leaving it to the caller not to store it. The other
 * tests look at the stored options before a run and report why tracking cannot start; table_fits()
 * divides by the table period, so it relies on that period being valid.
 */
#include "vireloc/volume/TrackingOptions.hh"

#include <cmath>
#include <cstddef>
#include <utility>

#include "vireloc/elements/TransportTable.hh"
#include "vireloc/runtime/VRL.hh"
#include "vireloc/runtime/finite_inputs.hh"

namespace {

constexpr const char *period_text = "a finite period of at least 0 mm/c (0: none)";
constexpr const char *step_text = "a step that is a number of mm/c (negative: backwards)";

}  // namespace

bool TrackingOptions::tolerances_can_be_met() const
{
  // One zero tolerance is fine as long as the other is positive; a NaN fails the comparisons and
  // is refused.
  if (odeint_epsabs >= 0.0 && odeint_epsrel >= 0.0 && (odeint_epsabs > 0.0 || odeint_epsrel > 0.0))
    return true;
  VRL::error() << "odeint_epsabs and odeint_epsrel must not be negative nor both 0 (an integrator cannot meet a "
                  "zero tolerance). Tracking isn't performed.\n";
  return false;
}

// An assignment is a call of its own: each refusal is written, even right
// after the same one.
bool TrackingOptions::step_accepted(double dt)
{
  if (std::isnan(dt)) {
    VRL::error(0);
    VRL::error() << "TrackingOptions.dt_mm: " << dt << " is not " << step_text << "; nothing is changed\n";
  }
  return !std::isnan(dt);
}

bool TrackingOptions::period_accepted(double x, const char *where)
{
  const bool ok = finite_inputs::at_least_zero(x);
  if (!ok) {
    VRL::error(0);
    VRL::error() << where << ": " << x << " is not " << period_text << "; nothing is changed\n";
  }
  return ok;
}

bool TrackingOptions::steps_can_be_taken() const
{
  if (std::isnan(dt_mm)) {
    VRL::error() << "dt_mm = " << dt_mm << " is not " << step_text << ". Tracking isn't performed.\n";
    return false;
  }
  // Stops at the first bad period, so one message is written even if several are wrong.
  for (const auto &[name, x] : {std::pair{"tt_dt_mm", tt_dt_mm}, std::pair{"sc_dt_mm", sc_dt_mm},
                                std::pair{"cfx_dt_mm", cfx_dt_mm}, std::pair{"wp_dt_mm", wp_dt_mm}})
    if (!finite_inputs::at_least_zero(x)) {
      VRL::error() << name << " = " << x << " is not " << period_text << ". Tracking isn't performed.\n";
      return false;
    }
  return true;
}

bool TrackingOptions::table_fits(double t, double length) const
{
  if (tt_dt_mm == 0.0)
    return true;
  const double end = dt_mm < 0.0 ? t_min_mm : t_max_mm;
  // Without a finite end in the direction of tracking, the span is one crossing at the speed of
  // light, metres turned into mm. A span of 1000 with a period of 0.3 gives 3333 + 1 = 3334 rows.
  const double span = std::isfinite(end) ? std::fabs(end - t) : std::fabs(1000.0 * length);
  const double rows = std::floor(span / tt_dt_mm) + 1.0;
  const size_t max = TransportTable::max_rows();
  if (!(rows > double(max)))
    return true;
  VRL::error() << "tt_dt_mm = " << tt_dt_mm << " mm/c asks for " << rows << " transport-table rows over "
               << (std::isfinite(end) ? "the run" : "a crossing of the volume") << ", more than memory can hold (at most "
               << max << "). Tracking isn't performed.\n";
  return false;
}
