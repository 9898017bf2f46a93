// A beam-position monitor: a ConstantField (fields normally zero) that,
// every time a beam crosses it, records the mean x, y (mm) and t (mm/c) of
// each bunch at its middle and each bunch's total charge (e), one pass per
// crossing of a run, each pass tagged with the placement the run was
// passing (MonitorPlacement). get_reading gives the last pass's first
// bunch; a line reads each placement's own pass. Readings
// add Gaussian noise of the resolutions (mm, mm/c) on every call and scale
// x and y by their factors. A bunch without population at the middle gives
// NaN readings and charge 0.
#ifndef VIRELOC_ELEMENTS_BPM_HH
#define VIRELOC_ELEMENTS_BPM_HH

#include "vireloc/elements/ConstantField.hh"

#ifndef SWIG
#include <array>
#include <limits>
#include <memory>
#include <vector>

#include "vireloc/elements/MonitorPlacement.hh"

#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class Bpm : public ConstantField {
public:
  // L (m), resolution (mm), resolution_t (mm/c).
  explicit Bpm(double L = 0.0, const double resolution = 0.0, const double resolution_t = 0.0);

  // (x, y, t): noisy and scaled x and y (mm), noisy t (mm/c).
  StaticVector<3> get_reading() const;
  double get_reading_t() const;
  void set_resolution(double r) { if (finite_inputs::accept(std::isfinite(r), "Bpm::set_resolution()")) resolution_ = r; }
  double get_resolution() const { return resolution_; }
  void set_resolution_t(double r) { if (finite_inputs::accept(std::isfinite(r), "Bpm::set_resolution_t()")) resolution_t_ = r; }
  double get_resolution_t() const { return resolution_t_; }
  // sy < 0 takes sx for both planes.
  void set_scaling_factor(double sx, double sy = -1.0);
  double get_total_charge() const { return total_charge_; }

  TransportTable track_beam(Beam &beam, bool backtrack) override;
#ifndef SWIG
  // The reading of a Volume run: x, y (mm), t (mm/c); NaN when no particle crossed.
  void set_reading(double x, double y, double t)
  {
    passes_.clear();
    reading_x_ = x;
    reading_y_ = y;
    reading_t_ = t;
  }
  // No beam crossed in the last run: NaN readings, charge 0, no pass.
  void clear_reading()
  {
    set_reading(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::quiet_NaN());
    total_charge_ = 0.0;
  }
  // One crossing: the line and placement it was made at, and per bunch the
  // mean x, y (mm), t (mm/c) (NaN when nothing crossed) and the charge (e).
  struct Pass {
    const void *line = nullptr;
    size_t placement = 0;
    std::vector<std::array<double, 4>> bunches;
  };
  // The pass of placement k of line in the last run; a pass without bunches
  // when that line ran past other placements only; null when the last run
  // was not that line's (a nested line queried, a Volume's reading).
  const Pass *pass_at(const void *line, size_t k) const;
  // Records a crossing (an s-based pass, or one of a Volume run through the
  // BPM placed inside it); its first bunch becomes get_reading()'s. A pass
  // made while no line runs replaces the passes kept.
  void add_pass(Pass pass);
  // The reading (x, y, t) of bunch b of a pass with fresh noise and the
  // scaling; NaN when the pass has no such bunch. A null pass gives
  // get_reading() for bunch 0 and NaN for the others.
  StaticVector<3> get_reading(const Pass *pass, size_t b) const;
#endif
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }

private:
#ifndef SWIG
  double reading_x_ = 0.0, reading_y_ = 0.0;  // mm
  double reading_t_ = 0.0;                    // mm/c
  double scaling_x_ = 1.0, scaling_y_ = 1.0;
  double resolution_ = 0.0;    // mm
  double resolution_t_ = 0.0;  // mm/c
  double total_charge_ = 0.0;  // e
  std::vector<Pass> passes_;   // of the last run, in the order made
  StaticVector<3> noisy(double x, double y, double t) const;
#endif
};

#endif
