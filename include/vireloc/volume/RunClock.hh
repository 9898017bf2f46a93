// The clock of one phase of a time-based run: the step that the options and
// the periods allow, the count of steps per macro step, the end of the phase,
// the macro steps at which the periodic events fire and the times at which
// they will. The step counters of the run and of the phase go on here.
#ifndef VIRELOC_VOLUME_RUNCLOCK_HH
#define VIRELOC_VOLUME_RUNCLOCK_HH

#ifndef SWIG
#include <cstdint>

class RunClock {
public:
  // The periods of a phase (mm/c, 0: none); dt_mm the step asked for (its
  // sign the direction), length_mm the Volume's length.
  struct Periods {
    double sc = 0.0, cfx = 0.0, wp = 0.0, tt = 0.0;
  };

  // The count of steps of length step in a period: the ceiling of
  // |period / step|, 0 for a zero or undefined one.
  static uint64_t steps_of(double period, double step);

  // Starts a phase at time T0 whose end time is `end` (infinite: none),
  // the beam time kept within [t_min, t_max]. The run step counter goes on.
  void start_phase(double T0, double end, double t_min, double t_max, double dt_mm, double length_mm,
                   const Periods &periods);

  double step() const { return dt; }                     // signed, mm/c
  double step_length() const { return dt < 0.0 ? -dt : dt; }
  uint64_t macro() const { return n; }                   // steps per macro step
  uint64_t sc_steps() const { return n_sc; }
  uint64_t cfx_steps() const { return n_cfx; }
  uint64_t wp_steps() const { return n_wp; }
  uint64_t tt_steps() const { return n_tt; }
  uint64_t run_steps() const { return run_count; }
  bool has_end() const { return finite_end; }
  bool backward() const { return dt < 0.0; }

  // The time reached by a macro step from T: T + n dt within [t_min, t_max].
  double after_macro_step(double T) const;
  // Counts the macro step just taken.
  void count_macro_step()
  {
    run_count += n;
    phase_count += n;
  }
  // Whether a phase with an end time goes on after the steps counted.
  bool before_end() const { return phase_count < n_end; }
  // Whether the event of count k fired in the macro step just counted: the
  // run step counter passed a multiple of k.
  bool fired(uint64_t k) const { return k != 0 && run_count / k != (run_count - n) / k; }
  // The time of the next event of count k after the macro step just counted
  // at time T: the end of the first macro step in which it fires, or of the
  // phase's last one when that comes first. Without an end time the phase
  // may stop before: the kick there makes up for it.
  double next_event_time(uint64_t k, double T) const;

private:
  double dt = 1.0, t_lo = 0.0, t_hi = 0.0;
  uint64_t n = 1, n_sc = 0, n_cfx = 0, n_wp = 0, n_tt = 0, n_end = 0;
  uint64_t run_count = 0, phase_count = 0;
  bool finite_end = false;
};
#endif

#endif
