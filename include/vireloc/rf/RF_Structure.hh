// Common part of the standing- and travelling-wave accelerating structures:
// a field given as a sum of longitudinal harmonics of amplitudes a_j (V/m),
// each with its exact cylindrically symmetric TM solution in r (Bessel J
// for a fast or propagating harmonic, modified Bessel I otherwise). The sum
// is tabulated once on 101 radial x floor(101 |n_cells|) longitudinal nodes
// (Ez, Er, B_theta per node) over the radius R = 2.40483 c / (2 pi f) and
// the full length L = d |n_cells|, and interpolated bicubically; equal
// structures share one table through their class's cache of weak pointers,
// which a mutex guards.
//
// The window [z0, z1] is on the structure's own coordinate; the element's
// local z is read at z + z0, so that its length z1 - z0 covers the whole
// window. Outside the window the field is 0; beyond R it is NaN (a loss).
// The table is multiplied by exp(i (omega (t - t0) + phi)); t0 is 0 while
// unset (with a warning). Lengths in mm inside, m at the interface.
#ifndef VIRELOC_RF_RF_STRUCTURE_HH
#define VIRELOC_RF_RF_STRUCTURE_HH

#include "vireloc/rf/RF_Field.hh"

#ifndef SWIG
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "vireloc/numtools/TMesh2d_CINT.hh"
#include "vireloc/rf/shared_field_table.hh"
#include "vireloc/runtime/finite_inputs.hh"
#endif

class RF_Structure : public RF_Field {
#ifndef SWIG
public:
  // Node (p, q): Ez, Er, B_theta at r = R p / 100, z = L q / (nz - 1).
  using Table = TMesh2d_CINT<StaticVector<3, std::complex<double>>>;
  static constexpr size_t radial_nodes = 101;
  // R f = 2.40483 c / (2 pi) in mm Hz: the radius at which a pillbox's lowest mode resonates at f.
  static constexpr double radius_times_frequency = 114742739792.8778;
  static constexpr double c_SI = 299792458.0;  // m/s

protected:
  double z0 = 0.0, z1 = 0.0;  // mm
  double cell_length = 0.0;   // mm
  double radius = 0.0;        // mm
  std::vector<double> coefficients, kz, kr, Er_coef, Bt_coef;
  std::vector<char> bessel_J;  // J (true) or I (false) per harmonic
  double n_cells = 0.0;
  StaticVector<3> static_Bfield{0.0, 0.0, 0.0};
  std::shared_ptr<const Table> mesh;
#endif

public:
  void track0_initialize(Beam &beam, bool backtrack) override;
  using Element::track0_initialize;
  double get_length() const override { return (z1 - z0) / 1000.0; }
  std::pair<StaticVector<3>, StaticVector<3>> get_field(double x, double y, double z, double t) const override;
  using Element::get_field;
#ifndef SWIG
  ComplexField get_field_complex(double x, double y, double z, double t) const override;
  // The series at (x = r, y = 0, z) mm, without window, radius, phase or static field.
  ComplexField get_field_analytic(double r, double z) const;
  bool shares_table_with(const RF_Structure &other) const { return mesh && mesh == other.mesh; }
  size_t table_columns() const { return mesh ? mesh->size2() : 0; }
#endif

  const std::vector<double> &get_coefficients() const { return coefficients; }
  double get_cell_length() const { return cell_length / 1000.0; }
  double get_z0() const { return z0 / 1000.0; }
  double get_z1() const { return z1 / 1000.0; }
  // z < 0 or beyond z1 gives 0.
  void set_z0(double z);
  // Below z0 or beyond the full length gives the full length.
  void set_z1(double z);
  StaticVector<3> get_static_Bfield() const { return static_Bfield; }
  void set_static_Bfield(double Bx, double By, double Bz) { finite_inputs::assign(static_Bfield, Bx, By, Bz, "set_static_Bfield()"); }

#ifndef SWIG
protected:
  RF_Structure();
  RF_Structure(const RF_Structure &) = default;
  double total_length() const { return cell_length * std::fabs(n_cells); }
  // The harmonic series (Ez, Er, B_theta) at r, z' (z shifted already).
  virtual StaticVector<3, std::complex<double>> series(double r, double zp) const = 0;
  virtual const char *class_name() const = 0;
  // N zero entries in each per-harmonic table.
  void clear_harmonics(size_t N);
  // g = J0 or I0, h = J1 / x or I1 / x of x = kr_j r, with their limits at small x.
  void radial(size_t j, double r, double &g, double &h) const;
  // The table of this structure's series, shared through cache under key.
  template <typename Key>
  void init_table(std::map<Key, std::weak_ptr<Table>> &cache, std::mutex &lock, const Key &key);
  // Tabulates the series into a new table.
  void fill(Table &table) const;
  // Whether every key value is finite (callers throw, or for a setter report
  // and change nothing, when not).
  static bool key_is_valid(const std::vector<double> &a, std::initializer_list<double> numbers);
#endif
};

#ifndef SWIG
template <typename Key>
void RF_Structure::init_table(std::map<Key, std::weak_ptr<Table>> &cache, std::mutex &lock, const Key &key)
{
  const double nz = std::floor(101.0 * std::fabs(n_cells));
  check_field_table_size(class_name(), {double(radial_nodes), nz}, sizeof(typename Table::value_type),
                         "use fewer cells");
  mesh = shared_field_table(cache, lock, key, [this, nz] {
    auto table = std::make_shared<Table>(radial_nodes, size_t(nz));
    fill(*table);
    return table;
  });
}
#endif

#endif
