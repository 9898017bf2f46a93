// A zero-length element that records the beam passing through it, cut to a
// transverse window (the element's half width and height, mm) and to a time
// window around the effective t0 when any of those is finite. With every
// window infinite it records whole bunches, lost particles included; a
// finite window keeps only good particles strictly inside. An unset t0 takes
// the mean t of the first bunch. Tracking an empty beam keeps the record. An
// aperture loses the particles outside it before the record, as on any element.
// Every crossing of a run is kept with the placement the run was passing
// (MonitorPlacement), so a screen placed several times by reference (or in a
// Volume placed several times) shows each place its own beam; get_beam gives
// the last.
#ifndef VIRELOC_ELEMENTS_SCREEN_HH
#define VIRELOC_ELEMENTS_SCREEN_HH

#include <cmath>
#include <limits>
#include <vector>

#include "vireloc/elements/TimeDependent_Field.hh"
#include "vireloc/runtime/finite_inputs.hh"

class Screen : public TimeDependent_Field {
#ifndef SWIG
protected:
  struct Record {
    const void *line = nullptr;
    size_t placement = 0;
    Beam beam;
  };
  std::vector<Record> records;  // of the last run, in the order made
  void keep(Beam beam);         // a record at the placement being passed
  double half_time_window = std::numeric_limits<double>::infinity();  // mm/c
#endif

public:
  Screen() : TimeDependent_Field(0.0) {}
  Screen(const Screen &) = default;
  ~Screen() override;

  TransportTable track_beam(Beam &beam, bool backtrack) override;
  void accept_(Visitor &visitor) override;
  void accept_(ConstVisitor &visitor) const override;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }

  const Beam &get_beam() const;
#ifndef SWIG
  // The beam recorded at placement k of line in the last run: nothing when
  // that line ran past other placements only, the last record when the last
  // run was not that line's.
  const Beam &get_beam_at(const void *line, size_t k) const;
#endif
  // A copy of the first recorded bunch; empty when nothing was recorded.
  Bunch6d get_bunch() const;
  // dt in mm/c: the full width of the window; +inf (the default) is no
  // window in time. NaN and -inf are refused (an error, nothing changed).
  void set_time_window(double dt)
  {
    if (finite_inputs::accept(std::isfinite(dt) || dt > 0.0, "Screen::set_time_window()", "a finite time window or +inf"))
      half_time_window = dt / 2.0;
  }
  double get_time_window() const { return 2.0 * half_time_window; }
#ifndef SWIG
  // Whether a crossing at t lies within the time window around t_ref: less
  // than half the window away (NaN never is). Both tracking roads record by
  // this one test.
  bool within_time_window(double t, double t_ref) const { return std::fabs(t - t_ref) < half_time_window; }
#endif
#ifndef SWIG
  // The beam recorded at this screen's plane by a Volume run. While a line
  // runs it belongs to the place of the Volume's screen of this rank in the
  // line (MonitorPlacement: the Volume's first screen stands at the
  // placement being passed), replacing a record of that place; else it
  // replaces the records kept.
  void record(Beam beam, size_t rank = 0);
#endif
};

#endif
