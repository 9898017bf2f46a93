// A beam-position monitor: a ConstantField (fields normally zero) that,
// every time a beam crosses it, records the mean x, y (mm) and t (mm/c) of
// the first bunch at its middle and that bunch's total charge (e). Readings
// add Gaussian noise of the resolutions (mm, mm/c) on every call and scale
// x and y by their factors. A bunch without population at the middle gives
// NaN readings and charge 0.
#ifndef VIRELOC_ELEMENTS_BPM_HH
#define VIRELOC_ELEMENTS_BPM_HH

#include "vireloc/elements/ConstantField.hh"

#ifndef SWIG
#include <limits>
#include <memory>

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
    reading_x_ = x;
    reading_y_ = y;
    reading_t_ = t;
  }
  // No beam crossed in the last run: NaN readings, charge 0.
  void clear_reading()
  {
    set_reading(std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(),
                std::numeric_limits<double>::quiet_NaN());
    total_charge_ = 0.0;
  }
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
#endif
};

#endif
