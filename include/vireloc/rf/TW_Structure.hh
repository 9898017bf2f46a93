// Multi-cell travelling-wave structure: a sum of space harmonics
// a_j exp(-i kz_j z), kz_j = (phase advance + 2 pi (m + j)) / d, j = 0 ... N-1
// with m the first harmonic and d = phase advance / (omega/c) the cell
// length; harmonic m + j = 0 is the synchronous (speed-of-light) wave. Each
// harmonic has its exact TM solution in r (J for a fast wave, I for a slow
// one). A negative cell count shifts the field by half a cell. Frequency in
// Hz (positive), phase advance in rad.
//
// In a Lattice the end fields (on by default) give hard-edge kicks of the
// longitudinal field at both ends; a Volume integrates the field as it is
// without them, so the two roads differ off the axis.
#ifndef VIRELOC_RF_TW_STRUCTURE_HH
#define VIRELOC_RF_TW_STRUCTURE_HH

#include "vireloc/rf/RF_Structure.hh"

#ifndef SWIG
#include <tuple>
#endif

class TW_Structure : public RF_Structure {
#ifndef SWIG
public:
  struct KEY {
    std::vector<double> coefficients;
    int first_harmonic;
    double frequency, phase_advance, n_cells;
    bool operator<(const KEY &o) const
    {
      return std::tie(coefficients, first_harmonic, frequency, phase_advance, n_cells) <
             std::tie(o.coefficients, o.first_harmonic, o.frequency, o.phase_advance, o.n_cells);
    }
  };
  static std::map<KEY, std::weak_ptr<Table>> field_table;

private:
  double phase_advance = 0.0;  // rad
  int first_harmonic = 0;
#endif

public:
  // A zero field: no coefficients, no table.
  TW_Structure() = default;
  TW_Structure(const std::vector<double> &coefficients, int first_harmonic, double frequency, double phase_advance,
               double n_cells);
  TW_Structure(double amplitude, int first_harmonic, double frequency, double phase_advance, double n_cells);
  TW_Structure(const TW_Structure &other) = default;
  ~TW_Structure() override = default;

  std::shared_ptr<Element> clone() const override { return clone_of(*this); }
#ifndef SWIG
  bool steps_blocks() const override { return field_steps_blocks(typeid(TW_Structure)); }
#endif

  // New amplitudes and first harmonic; the window and nsteps stay.
  void set_coefficients(const std::vector<double> &a, int first_harmonic);

#ifndef SWIG
  void init_field();

protected:
  StaticVector<3, std::complex<double>> series(double r, double zp) const override;
  const char *class_name() const override { return "TW_Structure()"; }
#endif
};

#endif
