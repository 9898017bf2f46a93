// RF element whose field is a complex E and/or B map on a regular 3-D mesh,
// Cartesian (x, y, z) or cylindrical (r, theta, z), as computed by a field
// solver for one mode. The field is the interpolated amplitude times
// field_scale = sqrt(P_actual / P_map) exp(i phi) times
// exp(i direction omega (t - t0)); its real part is physical. Outside the
// mapped box x and y are folded back by mirror reflections (period twice the
// width), so a half or a quarter map describes a symmetric structure; the
// reflection signs are those of a field symmetric under the mirror planes
// (Ex, By odd in x; Ey, Bx odd in y; Bz odd in x and in y).
//
// Mesh is TMesh3d_LINT or TMesh3d_CINT of StaticVector<3, complex>; the two
// instances are RF_FieldMap and RF_FieldMap_CINT. Spacings, first nodes and
// the window [z0, z1] in mm (m at the interface; the cylindrical angle in
// mrad, rad at the interface). An axis of one node is not folded: the field
// is constant along it. Meshes of unequal dimensions are refused.
//
// set_smooth(sigma) convolves every stored component with a 3-D Gaussian of
// sigma nodes, by FFT on a mirror-extended grid of twice the size, keeping
// NaN nodes NaN.
#ifndef VIRELOC_RF_RF_FIELDMAP_HH
#define VIRELOC_RF_RF_FIELDMAP_HH

#include "vireloc/rf/RF_Field.hh"
#include "vireloc/numtools/TMesh3d.hh"
#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/numtools/TMesh3d_LINT.hh"
#include "vireloc/runtime/finite_inputs.hh"

template <typename Mesh>
class RF_FieldMap : public RF_Field {
#ifndef SWIG
  Mesh mesh_E, mesh_B;
  size_t nx = 1, ny = 1, nz = 1;
  bool has_Efield = false, has_Bfield = false;
  double xa = 0.0, ya = 0.0;                // mm (ya in mrad when cylindrical)
  double hx = 1000.0, hy = 1000.0, hz = 1000.0;  // mm (hy in mrad when cylindrical)
  bool cylindrical = false;
  double x0 = 0.0, y0 = 0.0, z0 = 0.0, z1 = 0.0;  // mm
  double width_x = 0.0, width_y = 0.0;            // mm
  double r2_max = 0.0;                            // mm^2
  double direction = 0.0;
  double P_map = 1.0, P_actual = 1.0;
  std::complex<double> field_scale{1.0, 0.0};
  StaticVector<3> static_Bfield{0.0, 0.0, 0.0};
#endif

public:
  RF_FieldMap();
  RF_FieldMap(const ComplexMesh3d &Ex, const ComplexMesh3d &Ey, const ComplexMesh3d &Ez, const ComplexMesh3d &Bx,
              const ComplexMesh3d &By, const ComplexMesh3d &Bz, double xa, double ya, double hx, double hy, double hz,
              double length, double frequency, double direction, double P_map = 1.0, double P_actual = 1.0);
  // B only: the three leading numbers stand in for E and are ignored.
  RF_FieldMap(double, double, double, const ComplexMesh3d &Bx, const ComplexMesh3d &By, const ComplexMesh3d &Bz,
              double xa, double ya, double hx, double hy, double hz, double length, double frequency, double direction,
              double P_map = 1.0, double P_actual = 1.0);
  // E only: the three numbers after the meshes stand in for B and are ignored.
  RF_FieldMap(const ComplexMesh3d &Ex, const ComplexMesh3d &Ey, const ComplexMesh3d &Ez, double, double, double,
              double xa, double ya, double hx, double hy, double hz, double length, double frequency, double direction,
              double P_map = 1.0, double P_actual = 1.0);
  RF_FieldMap(const RF_FieldMap &other) = default;
  ~RF_FieldMap() override = default;

  void track0_initialize(Beam &beam, bool backtrack) override;
  using Element::track0_initialize;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(RF_FieldMap)); }
#endif
  double get_length() const override { return (z1 - z0) / 1000.0; }
  void set_length(double L) override;
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
#ifndef SWIG
  ComplexField get_field_complex(double x, double y, double z, double t) const override;
#endif
  void set_P_map(double P) override;
  void set_P_actual(double P) override;
  void set_phi(double p) override;
  void set_phid(double deg) override;

  double get_hx() const { return hx / 1000.0; }
  double get_hy() const { return hy / 1000.0; }
  double get_hz() const { return hz / 1000.0; }
  double get_nx() const { return double(nx); }
  double get_ny() const { return double(ny); }
  double get_nz() const { return double(nz); }
  double get_xa() const { return xa / 1000.0; }
  double get_ya() const { return ya / 1000.0; }
  double get_x0() const { return x0 / 1000.0; }
  double get_y0() const { return y0 / 1000.0; }
  double get_z0() const { return z0 / 1000.0; }
  double get_x1() const { return (x0 + width_x) / 1000.0; }
  double get_y1() const { return (y0 + width_y) / 1000.0; }
  double get_z1() const { return z1 / 1000.0; }
  void set_hx(double h);
  void set_hy(double h);
  void set_hz(double h) { if (finite_inputs::accept(finite_inputs::positive(h), "set_hz()", "a finite spacing greater than 0")) hz = h * 1000.0; }
  void set_xa(double a);
  void set_ya(double a);
  void set_z0(double z) { if (finite_inputs::accept(std::isfinite(z), "set_z0()")) z0 = z * 1000.0; }
  void set_z1(double z) { if (finite_inputs::accept(std::isfinite(z), "set_z1()")) z1 = z * 1000.0; }
  bool is_cylindrical() const { return cylindrical; }
  void set_cylindrical(bool c);
  double get_P_map() const { return P_map; }
  double get_P_actual() const { return P_actual; }
  double get_direction() const { return direction; }
  void set_direction(double d) { direction = d > 0.0 ? 1.0 : (d < 0.0 ? -1.0 : 0.0); }
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Bfield(double Bx, double By, double Bz) { finite_inputs::assign(static_Bfield, Bx, By, Bz, "set_static_Bfield()"); }
  void set_smooth(double sigma);

#ifndef SWIG
private:
  void init(const ComplexMesh3d *E[3], const ComplexMesh3d *B[3], double xa, double ya, double hx, double hy, double hz,
            double length, double frequency, double direction, double P_map, double P_actual);
  void update_bounding_box();
  void update_field_scale();
#endif
};

#ifndef SWIG
using RF_FieldMap_LINT_t = RF_FieldMap<TMesh3d_LINT<StaticVector<3, std::complex<double>>>>;
using RF_FieldMap_CINT_t = RF_FieldMap<TMesh3d_CINT<StaticVector<3, std::complex<double>>>>;
extern template class RF_FieldMap<TMesh3d_LINT<StaticVector<3, std::complex<double>>>>;
extern template class RF_FieldMap<TMesh3d_CINT<StaticVector<3, std::complex<double>>>>;
#endif

#endif
