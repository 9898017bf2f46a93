// A beam line known only by its optics: Twiss functions, phase advances and
// dispersion tabulated along S (m). Each tracking step moves a particle with
// the linear Twiss map between the optics at the two ends of the step, with a
// chromatic phase shift 2 pi DQ (ds / L) delta, the dispersion orbit
// u = 1000 D delta carried through the map, and a path length grown by the
// momentum compaction ALFA; delta = (Pc - P_ref) / P_ref.
//
// Table columns: S (m), BETX (m), ALFX, MUX (2 pi), BETY, ALFY, MUY, DX (m),
// DPX (rad), DY, DPY; a file's coupling columns R11, R12 (m), R21 (1/m), R22
// as well. Where they are not zero, BETX .. MUY are those of the two
// eigenmodes and the map goes through the modes: (u; v) = V (x; y) with
// V = [[I, -Rbar], [R, I]] / sqrt(1 + det R), Rbar the symplectic conjugate
// of R, each mode mapped by its Twiss functions, back with V^-1 at the
// step's end (the optics program's Edwards-Teng form; its one-turn matrix
// is then V^-1 diag(Mx, My) V); the dispersion is taken out and put back in
// x and y. Consecutive rows of equal S keep the first. Two rows
// interpolate linearly, three or more with natural cubic splines. A single
// row maps from the optics of the entering beam to that row over its S.
//
// Particle coordinates in mm and mrad; the optics of one step are the same
// for every particle and are evaluated once per step and thread.
#ifndef VIRELOC_LATTICE_TRANSFERLINE_HH
#define VIRELOC_LATTICE_TRANSFERLINE_HH

#include <string>

#include "vireloc/bunch/Bunch6d_info.hh"
#include "vireloc/elements/Element.hh"
#include "vireloc/runtime/MatrixNd.hh"

#ifndef SWIG
#include <array>
#include <memory>
#include <vector>

#include <gsl/gsl_spline.h>
#endif

class TransferLine : public Element {
public:
  TransferLine();
  // Columns S, BETX, ALFX, MUX, BETY, ALFY, MUY[, DX, DPX, DY, DPY]; P_ref in MeV/c.
  TransferLine(const MatrixNd &twiss, double P_ref, double DQ1 = 0.0, double DQ2 = 0.0, double ALFA = 0.0);
  // P_ref -1: the file's "PC" header gives it. The file's dispersion columns
  // are per unit of PT (dE / P0 c), as the optics program writes them: they
  // are taken times beta0, the velocity of the file's reference particle
  // (headers "PC", "ENERGY", "MASS"; 1 without them).
  explicit TransferLine(const std::string &filename, double P_ref = -1.0);
  TransferLine(const TransferLine &other);
  TransferLine &operator=(const TransferLine &other);
  ~TransferLine() override;

  void init_splines();

  double get_length() const override;
  double get_P_ref() const { return P_ref; }
  double get_DQ1() const { return DQ1; }
  double get_DQ2() const { return DQ2; }
  double get_ALFA() const { return ALFA; }
  size_t get_nrows() const { return S.size(); }

#ifndef SWIG
  void track0_initialize(Beam &beam, bool backtrack) override;
  using Element::track0_initialize;
  void track0(Particle &particle, int from_step, int to_step, int nsteps, size_t thread) const override;
#endif
  void accept_(Visitor &v) override;
  void accept_(ConstVisitor &v) const override;
  std::shared_ptr<Element> clone() const override;

#ifndef SWIG
  // The optics of one point, in the order of the spline columns.
  struct Optics {
    double betx, alfx, mux, bety, alfy, muy, dx, dpx, dy, dpy, r11, r12, r21, r22;
  };
  Optics optics_at(double s, size_t thread) const;

private:
  static constexpr size_t n_columns = 14;
  // The map of one step for one plane, without the chromatic shift.
  struct PlaneMap {
    double sqrt_ratio, sqrt_product, alpha_a, alpha_b;  // sqrt(bb/ba), sqrt(ba bb)
    double sin_mu, cos_mu, DQ_phase;                    // DQ_phase: phi per unit delta
    double Da, Dpa, Db, Dpb;                            // mm and mrad per unit delta
  };
  struct StepMap {
    int from = -1, to = -1, n = -1;
    double ds = 0.0;  // m
    PlaneMap x, y;
    // Through the eigenmodes: R11, R12 (mm per mrad), R21, R22 at both ends,
    // each divided by sqrt(1 + det R).
    bool coupled = false;
    double Ra[4], Rb[4], ka = 1.0, kb = 1.0;
  };
  StepMap step_map(int from, int to, int n, size_t thread) const;
  void set_table(const MatrixNd &twiss);
  void reduce_equal_S();
  void read_file(const std::string &filename);
  void free_splines();

  std::vector<double> S;  // m
  std::array<std::vector<double>, n_columns> columns;
  double P_ref = 0.0;  // MeV/c
  double DQ1 = 0.0, DQ2 = 0.0, ALFA = 0.0;
  Bunch6d_info start_optics;

  std::vector<std::array<gsl_spline *, n_columns>> splines;  // one set per thread
  std::vector<gsl_interp_accel *> accelerators;             // one per thread
  // Per thread: the map of the last step it evaluated.
  mutable std::vector<StepMap> step_cache;
#endif
};

#endif
