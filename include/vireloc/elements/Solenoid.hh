// A finite solenoid of length L (m) and nominal field B (T, the field inside
// an infinitely long winding of the same current per length). The winding is
// one thin current sheet of radius R, or a thick winding between R_inner and
// R_outer modelled as n concentric thin sheets, each at the middle radius of
// its layer and carrying 1/n of the current. Radii are stored in mm.
//
// s-based tracking uses the hard-edge (Larmor) map step by step, with spin
// precession in the body and the spin turn of the edges' radial fields at the
// two faces; the field is never sampled there. Time-based tracking asks
// get_field for the full 3-D field, fringes included: a table of (Br, Bz) on
// 501 radii (0 .. 2 R_outer) by 1001 axial nodes (centre .. L/2 + F) computed
// once per init from the exact elliptic-integral field of the sheets, and
// the exact field itself beyond 2 R_outer. F is the distance beyond each end
// where the on-axis field has fallen to 1e-4 of its centre value.
//
// A radius of 0 is an ideal solenoid: no aperture, B uniform inside the
// length (B/2 on the end planes), no fringe. Otherwise the aperture is a
// circle of radius R_inner.
//
// The geometry and strength setters rebuild the table (about 5e5 exact
// evaluations per sheet, on the thread pool): call them to configure, not in
// loops.
#ifndef VIRELOC_ELEMENTS_SOLENOID_HH
#define VIRELOC_ELEMENTS_SOLENOID_HH

#include "vireloc/elements/GivenRigidity.hh"
#include "vireloc/elements/Boundless.hh"
#include "vireloc/elements/Element.hh"

#ifndef SWIG
#include <memory>
#include <utility>
#include <vector>

#include "vireloc/numtools/TMesh2d_LINT.hh"
#include "vireloc/runtime/StaticVector.hh"
#endif

class Solenoid : public Element, public Boundless
#ifndef SWIG
    , public GivenRigidity
#endif
{
public:
  Solenoid();
  // Thin solenoid: L (m), B (T), R (m).
  explicit Solenoid(double L, double B = 0.0, double R = 0.0);
  // Thick solenoid of n >= 1 sheets between R_inner and R_outer (m).
  Solenoid(double L, double B, double R_inner, double R_outer, int n);

  // 1/m, for P/q in MeV/c per unit charge.
  double get_KS(double P_over_q) const { return field_ * 299.792458 / P_over_q; }
  void set_KS(double KS, double P_over_q);
  double get_inner_R() const { return R_inner_ / 1000.0; }
  double get_outer_R() const { return R_outer_ / 1000.0; }
  void set_R(double R);
  void set_R(double R_inner, double R_outer);
  void set_length(double L);
  // Total ampere-turns (A).
  double get_max_current() const;
  void set_max_current(double I);
  // A/(m mm), that is kA/m^2; infinite for a thin winding with B != 0.
  double get_current_density() const;
  void set_current_density(double J);

  double get_length() const override { return length_; }
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
#ifndef SWIG
  void get_fields(size_t n, const double *x, const double *y, const double *z, double t, double *const E[3],
                  double *const B[3]) const override;
#endif
  // A path that leaves the aperture within a step (the body's helix) is
  // lost where it meets the wall, with its coordinates there.
  void track0(Particle &p, int from_step, int to_step, int nsteps, size_t thread) const override;
#ifndef SWIG
  // track0 with wall in place of the solenoid's own aperture.
  void track0_within(Particle &p, int from_step, int to_step, int nsteps, const Aperture &wall) const;
#endif
  void accept_(Visitor &v) override;
  void accept_(ConstVisitor &v) const override;
  std::shared_ptr<Element> clone() const override;

#ifndef SWIG
  // Rebuilds sheet radii, aperture, F and the field table.
  void init();
  // (Br, Bz) in T at radius r >= 0 (mm) and axial position z (mm) from the centre.
  StaticVector<2> get_field_exact(double r, double z) const;
  double get_fringe_extent() const { return F_; }  // mm
  double get_B() const { return field_; }
#endif

private:
#ifndef SWIG
  // Thin-sheet contributions of the winding at (r, z from the centre).
  StaticVector<2> sheets_field(double r, double z) const;
  void set_F();
  void rebuild(double L, double B, double R_inner, double R_outer);
  static void edge_turn(Particle &p, double k, double way, double E_tot);

  double length_ = 0.0;   // m
  double field_ = 0.0;    // T
  double F_ = 0.0;        // mm
  double R_inner_ = 0.0;  // mm
  double R_outer_ = 0.0;  // mm
  std::vector<double> radii_;  // mm, n + 1 layer bounds
  int nsheets_ = 1;
  TMesh2d_LINT<StaticVector<2>> table_;
  static constexpr size_t nr_ = 501, nz_ = 1001;
#endif
};

#endif
