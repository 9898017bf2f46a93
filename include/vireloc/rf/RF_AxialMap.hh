// Common state of the cylindrically symmetric complex RF maps (the 1-D
// on-axis and the 2-D (z, r) maps): the table's own coordinate Z (node i at
// Z = i hz, mm), the window z0 <= Z <= z1 that the element covers (its local
// z is Z - z0), the power scaling and phase, the direction of the time
// factor and a uniform static B added inside the window.
//
// The tables are multiplied by field_scale = polar(sqrt(P_actual / P_map),
// phi) and by exp(i omega direction (t - t0)); t0 is 0 while unset (with a
// warning), never taken from the first query. A field that comes out NaN in
// any component is returned NaN in all six, so that the tracking loops,
// which look at Ex, see the loss.
#ifndef VIRELOC_RF_RF_AXIALMAP_HH
#define VIRELOC_RF_RF_AXIALMAP_HH

#include "vireloc/rf/RF_Field.hh"
#include "vireloc/runtime/finite_inputs.hh"

#ifndef SWIG
#include <limits>
#endif

class RF_AxialMap : public RF_Field {
#ifndef SWIG
protected:
  double hz = 0.0;           // mm
  double z0 = 0.0, z1 = 0.0;  // mm, table coordinates
  size_t nz = 0;              // nodes along Z
  double direction = 0.0;
  double P_map = 0.0, P_actual = 0.0;
  std::complex<double> field_scale{0.0, 0.0};
  StaticVector<3> static_Bfield{0.0, 0.0, 0.0};
#endif

public:
  void track0_initialize(Beam &beam, bool backtrack) override;
  using Element::track0_initialize;
  double get_length() const override { return (z1 - z0) / 1000.0; }
  // L < 0: the window runs to the last node; otherwise z1 = z0 + L.
  void set_length(double L) override;
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
  void set_P_map(double P) override;
  void set_P_actual(double P) override;
  void set_phi(double p) override;
  void set_phid(double deg) override;

  double get_hz() const { return hz / 1000.0; }
  void set_hz(double h) { if (finite_inputs::accept(finite_inputs::positive(h), "set_hz()", "a finite spacing greater than 0")) hz = h * 1000.0; }
  void set_z0(double z) { if (finite_inputs::accept(std::isfinite(z), "set_z0()")) z0 = z * 1000.0; }
  void set_z1(double z) { if (finite_inputs::accept(std::isfinite(z), "set_z1()")) z1 = z * 1000.0; }
  double get_nz() const { return double(nz); }
  double get_P_map() const { return P_map; }
  double get_P_actual() const { return P_actual; }
  double get_direction() const { return direction; }
  // +1, 0 or -1 (NaN gives -1).
  void set_direction(double d) { direction = d > 0.0 ? 1.0 : (d == 0.0 ? 0.0 : -1.0); }
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Bfield(double Bx, double By, double Bz) { finite_inputs::assign(static_Bfield, Bx, By, Bz, "set_static_Bfield()"); }

#ifndef SWIG
  std::complex<double> get_field_scale() const { return field_scale; }
  // polar(rho, phi) as the C++ standard defines it for every rho and phi,
  // written out because std::polar(inf, 0) gives (inf, NaN).
  static std::complex<double> polar_scale(double power_ratio, double phi);

protected:
  RF_AxialMap() = default;
  RF_AxialMap(const RF_AxialMap &) = default;
  // Shared constructor steps; nodes along Z, spacing and length in m.
  void init_common(size_t nodes, double hz_m, double length, double frequency, double direction, double P_map,
                   double P_actual);
  // What the constructors ask of these numbers first: a spacing and a map
  // power greater than 0, a finite length (negative: to the last node),
  // frequency and direction, an applied power of at least 0; else the
  // constructor's refusal naming the argument.
  static void require_numbers(const char *where, double hz_m, double length, double frequency, double direction,
                              double P_map, double P_actual);
  void update_field_scale();
  // Table coordinate Z of local z, or NaN outside the window.
  double table_z(double z) const
  {
    const double Z = z + z0;
    return (z < 0.0 || z > z1 - z0 || Z < 0.0 || Z > z1) ? std::numeric_limits<double>::quiet_NaN() : Z;
  }
  // field_scale exp(i omega direction (t - t0)).
  std::complex<double> phase_factor(double t) const;
  // P times the field of an axial TM mode given by its on-axis Ez, E[0], and
  // the derivatives E[1], E[2], E[3] along Z (per mm, mm^2, mm^3; read off
  // the axis only): the paraxial expansion to third order in r with the
  // wave number kd (omega times the direction, 0 for a static field), plus
  // the static B; NaN in any component makes all six NaN.
  ComplexField axial_expansion(double x, double y, std::complex<double> P, const std::complex<double> (&E)[4],
                               double kd) const;
  // The common start of a field query: the t0 warning naming class_name,
  // then false outside the window; inside, the node coordinate u along Z
  // and the phase factor P.
  bool enter(const char *class_name, double z, double t, double &u, std::complex<double> &P) const
  {
    warn_if_t0_unset(class_name);
    const double Z = table_z(z);
    if (std::isnan(Z))
      return false;
    P = phase_factor(t);
    u = Z / hz;
    return true;
  }
#endif
};

#endif
