// A time-dependent electromagnetic field given as N three-dimensional field
// maps (time slices) at the equally spaced times t0 .. t1 (mm/c). A sample
// interpolates trilinearly in space in the two slices that bracket its time
// and linearly between them, scaled by sqrt(P_actual / P_map); uniform static
// E (V/m) and B (T) are added. Map node (i, j, k) lies at
// (x0 + i hx, y0 + j hy, k hz) (mm) in map coordinates; the element spans the
// map coordinates z0 .. z1 along the axis. Outside the time window the field
// is NaN (the particle is lost); outside the map in space it is zero.
//
// Slice times: resize(N) lays them out from t0 and t1. set_t0 moves the
// whole window (t1 and every slice time follow, the spacing kept) and
// set_dt changes the spacing from t0 (t1 and the slice times follow), so
// the slice times are always t0 + k dt. With one slice the field is that
// slice's map at every time of the window [t0, t1].
#ifndef VIRELOC_ELEMENTS_BROADBANDDIELECTRICSTRUCTURE_HH
#define VIRELOC_ELEMENTS_BROADBANDDIELECTRICSTRUCTURE_HH

#include <cstddef>

#include "vireloc/elements/GenericField.hh"
#include "vireloc/elements/StaticFields.hh"
#include "vireloc/numtools/TMesh3d.hh"

#ifndef SWIG
#include <memory>
#include <utility>
#include <vector>

#include "vireloc/runtime/StaticVector.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class BroadbandDielectricStructure : public GenericField, public StaticFields {
public:
  // x0, y0, hx, hy, hz, L in m; t0, t1 in mm/c; N slices of zero 4 x 4 x 4
  // maps; P_map and P_actual in any one unit.
  BroadbandDielectricStructure(double x0, double y0, double hx, double hy, double hz, double L, double t0,
                               double t1, size_t N, double P_map = 1.0, double P_actual = 1.0);

  void resize(size_t N);
  // The six maps of slice n (V/m and T); they must share one shape.
  void set_field_n(size_t n, const Mesh3d &Ex, const Mesh3d &Ey, const Mesh3d &Ez, const Mesh3d &Bx,
                   const Mesh3d &By, const Mesh3d &Bz);

  double get_length() const override { return (z1_ - z0_) / 1000.0; }
  // L < 0: the whole map; otherwise z1 = min(z0 + L, the map's last node).
  void set_length(double L) override;

  double get_x0() const { return x0_ / 1000.0; }
  double get_y0() const { return y0_ / 1000.0; }
  double get_z0() const { return z0_ / 1000.0; }
  double get_z1() const { return z1_ / 1000.0; }
  double get_hx() const { return hx_ / 1000.0; }
  double get_hy() const { return hy_ / 1000.0; }
  double get_hz() const { return hz_ / 1000.0; }
  void set_x0(double x0) { if (finite_inputs::accept(std::isfinite(x0), "BroadbandDielectricStructure::set_x0()")) x0_ = 1000.0 * x0; }
  void set_y0(double y0) { if (finite_inputs::accept(std::isfinite(y0), "BroadbandDielectricStructure::set_y0()")) y0_ = 1000.0 * y0; }
  void set_z0(double z0) { if (finite_inputs::accept(std::isfinite(z0), "BroadbandDielectricStructure::set_z0()")) z0_ = 1000.0 * z0; }
  void set_z1(double z1) { if (finite_inputs::accept(std::isfinite(z1), "BroadbandDielectricStructure::set_z1()")) z1_ = 1000.0 * z1; }
  void set_hx(double hx) { if (finite_inputs::accept(std::isfinite(hx), "BroadbandDielectricStructure::set_hx()")) hx_ = 1000.0 * hx; }
  void set_hy(double hy) { if (finite_inputs::accept(std::isfinite(hy), "BroadbandDielectricStructure::set_hy()")) hy_ = 1000.0 * hy; }
  void set_hz(double hz) { if (finite_inputs::accept(std::isfinite(hz), "BroadbandDielectricStructure::set_hz()")) hz_ = 1000.0 * hz; }

  double get_t0() const { return t0_; }
  double get_t1() const { return t1_; }
  double get_dt() const { return dt_; }
  void set_t0(double t0);
  void set_dt(double dt);

  double get_P_map() const { return P_map_; }
  double get_P_actual() const { return P_actual_; }
  void set_P_map(double P);
  void set_P_actual(double P);

  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(BroadbandDielectricStructure)); }
#endif

#ifndef SWIG
  size_t get_number_of_slices() const { return slices_.size(); }

private:
  struct Slice {
    Mesh3d field[6];  // Ex, Ey, Ez (V/m), Bx, By, Bz (T)
  };

  void lay_out_times();

  double x0_, y0_;        // mm
  double hx_, hy_, hz_;   // mm
  double z0_ = 0.0, z1_;  // mm
  double t0_, t1_, dt_;   // mm/c
  double P_map_, P_actual_;
  double scale_ = 1.0;    // sqrt(P_actual / P_map)
  std::vector<Slice> slices_;
  std::vector<double> times_;  // mm/c
#endif
};

#endif
