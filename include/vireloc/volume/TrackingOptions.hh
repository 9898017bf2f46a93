// The options of time-based tracking through a Volume: the Volume's second
// base, and a value that its tracking calls accept in place of its own for
// one call. Times and steps in mm/c; a negative dt_mm tracks backwards and
// dt_mm = 0 refuses to track, and so do tolerances that no integrator can
// meet (both 0: the adaptive steps would shrink without end), a NaN step,
// periods that are negative or not finite, and a period of the transport
// table too short for memory to hold the table.
#ifndef VIRELOC_VOLUME_TRACKINGOPTIONS_HH
#define VIRELOC_VOLUME_TRACKINGOPTIONS_HH

#include <cstdint>
#include <limits>
#include <string>

class TrackingOptions {
public:
  std::string odeint_algorithm = "rk2";  // "analytic", "leapfrog" or a GSL stepper
  // Per step and component (mm, MeV/c): small enough for electrons just off
  // a cathode, whose whole transverse momentum is of order 1e-4 MeV/c.
  double odeint_epsabs = 1e-6;
  double odeint_epsrel = 0.0;
  bool backtrack_at_entrance = false;    // move the beam back to s0 before the run
  int verbosity = 0;
  double dt_mm = std::numeric_limits<double>::infinity();
  double t_max_mm = std::numeric_limits<double>::infinity();
  double t_min_mm = -std::numeric_limits<double>::infinity();
  double tt_dt_mm = 0.0;                 // transport-table period; 0: none
  std::string tt_select = "all";         // "all", "active", "all_in_volume", "active_in_volume"
  double sc_dt_mm = 0.0;                 // space-charge period; 0: none
  double cfx_dt_mm = 0.0;                // collective-effect period; 0: none
  uint64_t emission_nsteps = 10;
  double emission_range = 10.0;
  double wp_dt_mm = 0.0;                 // particle-file period; 0: none
  std::string wp_basename = "watch_beam";
  bool wp_gzip = false;

#ifndef SWIG
  // The tolerances an integrator can meet: neither negative (nor NaN) and
  // not both 0. Otherwise says so on the error stream and returns false.
  bool tolerances_can_be_met() const;
  // The steps a run can take: dt_mm a number (negative: backwards, infinite:
  // as long as the volume), each period finite and not negative (0: none).
  // Otherwise says so on the error stream and returns false.
  bool steps_can_be_taken() const;
  // Whether the transport table of a run from time t (mm/c) through a
  // volume of the given length (m) fits in memory as an element's table
  // does: one row every tt_dt_mm until the end time, or, without one, over
  // one crossing of the volume at the speed of light. Otherwise says so on
  // the error stream and returns false.
  bool table_fits(double t, double length) const;
  // The checks of the assignments from Python (a message on the error
  // stream and false for a value that steps_can_be_taken refuses).
  static bool step_accepted(double dt);
  static bool period_accepted(double x, const char *where);
#endif
};

#endif
