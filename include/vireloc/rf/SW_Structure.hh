// Multi-cell standing-wave structure: on axis Ez(z) = sum_n a_n sin(n pi z / d)
// over cells of length d, n = 1 ... N; off axis each harmonic has its exact
// TM solution, Ez real, Er real, B_theta imaginary (a quarter period
// behind). A negative cell count starts the structure in the middle of a
// cell. Frequency in Hz, cell length in m at the interface.
#ifndef VIRELOC_RF_SW_STRUCTURE_HH
#define VIRELOC_RF_SW_STRUCTURE_HH

#include "vireloc/rf/RF_Structure.hh"

#ifndef SWIG
#include <tuple>
#endif

class SW_Structure : public RF_Structure {
#ifndef SWIG
public:
  struct KEY {
    std::vector<double> coefficients;
    double frequency, n_cells, cell_length;
    bool operator<(const KEY &o) const
    {
      return std::tie(coefficients, frequency, n_cells, cell_length) <
             std::tie(o.coefficients, o.frequency, o.n_cells, o.cell_length);
    }
  };
  static std::map<KEY, std::weak_ptr<Table>> field_table;
#endif

public:
  // A zero field: no coefficients, no table.
  SW_Structure() = default;
  SW_Structure(const std::vector<double> &coefficients, double frequency, double cell_length, double n_cells);
  SW_Structure(double amplitude, double frequency, double cell_length, double n_cells);
  SW_Structure(const SW_Structure &other) = default;
  ~SW_Structure() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(SW_Structure)); }
#endif

  // New amplitudes, same geometry; the window and nsteps stay.
  void set_coefficients(const std::vector<double> &a);
  // New cell length (m): re-tabulates; the window becomes the whole structure from z0.
  void set_cell_length(double d);

#ifndef SWIG
  void update_variables();
  void init_field();

protected:
  StaticVector<3, std::complex<double>> series(double r, double zp) const override;
  const char *class_name() const override { return "SW_Structure()"; }
#endif
};

#endif
