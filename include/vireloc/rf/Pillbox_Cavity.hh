// RF cavity made of one or more pillbox cells: the sum of the analytic TM
// standing-wave modes of a cylinder of radius R = 2.40483 c / (2 pi f),
// a[m][n] (V/m) being the amplitude of the mode of azimuthal order m
// (cos m phi) and longitudinal order n (kz = n pi / cell length), Bessel J_m
// for propagating modes (kz <= omega/c), I_m for evanescent ones.
//
// The mode sum is tabulated once on 203 x 203 x Nz nodes (Nz = 101 |n_cells|,
// at least 3) and interpolated tricubically; cavities with the same matrix
// (shape included), frequency, cell count, cell length and radius share one
// table through a process-wide cache of weak pointers (no lock: cavities are
// built and configured on one thread at a time).
//
// Complex amplitudes: E real, B imaginary, so that with the time factor
// exp(i psi) the physical E goes as cos psi and B as sin psi, as Faraday's
// law requires of a standing wave. Outside the radius the field is NaN (a
// loss), outside [z0, z1] zero. Lengths in mm inside, m at the interface.
//
// In a Lattice the end fields (on by default) give hard-edge kicks of the
// longitudinal field at both ends; a Volume integrates the field as it is
// without them, so the two roads differ off the axis. A frequency of 0 has
// no table; tables above 2 GiB are refused.
#ifndef VIRELOC_RF_PILLBOX_CAVITY_HH
#define VIRELOC_RF_PILLBOX_CAVITY_HH

#include "vireloc/rf/RF_Field.hh"

#ifndef SWIG
#include <map>
#include <tuple>
#include <vector>

#include "vireloc/numtools/TMesh3d_CINT.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class Pillbox_Cavity : public RF_Field {
#ifndef SWIG
public:
  // Per node Ex, Ey, Ez and Bx / i, By / i: the mode sum's E is real and its
  // B imaginary, so five reals carry the complex amplitudes at half the
  // memory and interpolation work of five complex numbers.
  using Table = TMesh3d_CINT<StaticVector<5>>;
  // What decides a tabulation; ordered as a tuple.
  struct KEY {
    size_t rows = 0, cols = 0;
    std::vector<double> values;
    double frequency = 0.0, n_cells = 0.0, cell_length = 0.0, radius = 0.0;
    bool operator<(const KEY &o) const
    {
      return std::tie(values, rows, cols, frequency, n_cells, cell_length, radius) <
             std::tie(o.values, o.rows, o.cols, o.frequency, o.n_cells, o.cell_length, o.radius);
    }
  };
  static std::map<KEY, std::weak_ptr<Table>> field_table;

private:
  double z0 = 0.0, z1 = 0.0;  // mm
  double cell_length = 0.0;   // mm
  double radius = 0.0;        // mm
  MatrixNd coefficients;
  std::vector<double> kz, kr;
  MatrixNd transverse_E_coefficients, B_coefficients;
  std::vector<char> propagating;
  double n_cells = 0.0;
  StaticVector<3> static_Bfield{0.0, 0.0, 0.0};
  std::shared_ptr<const Table> field_mesh;
  size_t Nz = 0;
#endif

public:
  Pillbox_Cavity();
  // coefficients in V/m, frequency in Hz, cell length in m.
  Pillbox_Cavity(const MatrixNd &coefficients, double frequency, double cell_length, double n_cells);
  Pillbox_Cavity(const Pillbox_Cavity &other);
  ~Pillbox_Cavity() override;

  void track0_initialize(Beam &beam, bool backtrack) override;
  using Element::track0_initialize;
  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(Pillbox_Cavity)); }
#endif
  double get_length() const override { return (z1 - z0) / 1000.0; }
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
#ifndef SWIG
  ComplexField get_field_complex(double x, double y, double z, double t) const override;
  // The mode sum at (x, y, z) mm, without window, radius, phase or static field.
  ComplexField get_field_analytic(double x, double y, double z) const;
  // True when the two share one table.
  bool shares_table_with(const Pillbox_Cavity &other) const { return field_mesh && field_mesh == other.field_mesh; }
#endif

  void set_coefficients(const MatrixNd &a);
  const MatrixNd &get_coefficients() const { return coefficients; }
  void set_z0(double z);
  void set_z1(double z);
  double get_z0() const { return z0 / 1000.0; }
  double get_z1() const { return z1 / 1000.0; }
  // Re-tabulates the field over the new geometry.
  void set_cell_length(double l);
  double get_cell_length() const { return cell_length / 1000.0; }
  // Changes the phase advance and re-tabulates (the radius keeps its value).
  void set_frequency(double f);
  void set_static_Bfield(double Bx, double By, double Bz) { finite_inputs::assign(static_Bfield, Bx, By, Bz, "set_static_Bfield()"); }
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }

#ifndef SWIG
private:
  class ModeSum;
  double total_length() const { return cell_length * std::fabs(n_cells); }
  void update_variables();
  void init_field();
#endif
};

#endif
