// Writer of ASCII SDDS bunch files: one page with the parameters prps (the
// description), t0 [ns], z0 [m], p0 [MeV/c] and Q [nC], and one row per
// particle with the columns x [mm], xp [mrad], y [mm], yp [mrad], z [mm],
// E [MeV], t [s], px, py, pz, p [MeV/c], optionally t_emit [s] (the
// emission time of a particle still to leave a cathode), and the row index
// ID.
//
// The description is escaped so that it cannot end its quoted text or break
// a header line. Rows are formatted in parallel and written in order.
#ifndef VIRELOC_BUNCH_SDDSWRITER_HH
#define VIRELOC_BUNCH_SDDSWRITER_HH

#ifndef SWIG
#include <cstddef>
#include <functional>
#include <string>

class SDDSWriter {
public:
  static constexpr size_t ncolumns = 11;
  static constexpr size_t max_columns = 12;
  struct Parameters {
    double t0 = 0;  // ns
    double z0 = 0;  // m
    double p0 = 0;  // MeV/c
    double Q = 0;   // nC
  };
  // Fills the eleven column values of row i (twelve with the emission
  // times); called from worker threads.
  using RowFunction = std::function<void(size_t i, double *values)>;

  // The text used when the caller gives no description.
  static const char *default_description();
  // Backslash before '"' and '\'; control characters become blanks.
  static std::string escape(const char *text);
  // False, with one line on VRL::error(), when the file cannot be written.
  static bool write(const char *filename, const char *description, const Parameters &parameters, size_t rows, const RowFunction &row,
                    bool emission_times = false);
};
#endif

#endif
