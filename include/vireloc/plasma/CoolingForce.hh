// Friction of a thermal electron beam on an ion, tabulated once per pair of
// electron velocity spreads (transverse D_ele_r per axis, longitudinal
// D_ele_l, both in c). Three tables of the mean integrand over the electron
// velocity distribution, each (transverse, longitudinal) in c^-2:
//   - unmagnetised: u / |u|^3 over the full distribution;
//   - magnetised, intermediate impact parameters: u / |u|^3 with the
//     transverse electron motion frozen (only the longitudinal spread);
//   - magnetised, large impact parameters: the adiabatic integrand
//     (w (w^2 - d^2) / 2, d w^2) / |u|^5, again with the longitudinal spread.
// Row i runs over 80 transverse speeds in [0, 10 D], column j over 160
// longitudinal velocities in [-10 D, 10 D]; the unmagnetised grid uses the
// larger spread, the magnetised ones D_ele_l. Outside a grid the lookups give
// the asymptote of a cold beam. The unmagnetised longitudinal axis resolves
// the smaller spread too: its nodes are v = c sinh(eta) with eta uniform,
// spaced near v = 0 as a uniform grid of the smaller spread would be and
// widening in proportion to |v| beyond c (uniform when the spreads are equal).
//
// The unmagnetised table is the exact mean over the electrons' Gaussian, a
// one-dimensional integral per node; the magnetised ones average over one
// fixed quasi-random set of 100000 longitudinal electron velocities, centred
// on zero. A table set is the same on every run and thread count. Each table
// is even (transverse part) and odd (longitudinal part) in the longitudinal
// velocity, as the electron distribution is, and the transverse part vanishes
// on the axis: the friction vanishes at zero relative velocity and opposes it
// on both sides. A built object is read-only: lookups may run from any number
// of threads.
#ifndef VIRELOC_PLASMA_COOLINGFORCE_HH
#define VIRELOC_PLASMA_COOLINGFORCE_HH

#include <cstddef>

#include "vireloc/numtools/TMesh2d.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <vector>
#endif

class CoolingForce {
public:
  struct VelocityGrid {
    double vt_min = 0.0, vt_max = 0.0, dvt = 0.0;  // transverse: first, last node, spacing
    double vl_min = 0.0, vl_max = 0.0, dvl = 0.0;  // longitudinal
    // Nodes v_j = vl_scale sinh(eta_j), eta_j = eta_min + j deta, when
    // vl_scale > 0; uniform (vl_min + j dvl) when 0.
    double vl_scale = 0.0, eta_min = 0.0, deta = 0.0;
    double longitudinal_node(size_t j) const;
    // The fractional longitudinal node index of v.
    double longitudinal_index(double v) const;
  };
  static constexpr size_t n_transverse = 80;
  static constexpr size_t n_longitudinal = 160;
  static constexpr size_t n_samples = 100000;

  typedef TMesh2d<StaticVector<2>> Table;

  Table F_unmagnetized;
  VelocityGrid grid_unmagnetized;
  Table F_magnetized_intermediate;
  Table F_magnetized_large;
  VelocityGrid grid_magnetized;
  double D_ele_r = 0.0, D_ele_l = 0.0;

  // Three 4 x 4 zero tables: the placeholder of an empty cache entry.
  CoolingForce();
  CoolingForce(double D_ele_r, double D_ele_l);

  void init_cooling_force(double D_ele_r, double D_ele_l);

  // v_perp >= 0 a transverse speed, v_par a signed longitudinal velocity (c).
  StaticVector<2> cooling_force_unmagnetized(double v_perp, double v_par) const;
  StaticVector<2> cooling_force_magnetized_intermediate(double v_perp, double v_par) const;
  StaticVector<2> cooling_force_magnetized_large(double v_perp, double v_par) const;

  // The cold-beam limits used outside the grids; (0, 0) at the origin.
  static StaticVector<2> asymptote_unmagnetized(double a, double b);
  static StaticVector<2> asymptote_magnetized_large(double a, double b);

  // Uniform nodes over [0, 10 D] x [-10 D, 10 D].
  static VelocityGrid make_grid(double D);
  // The same span; longitudinal nodes spaced near zero as those of the
  // spread D_fine (<= D) are.
  static VelocityGrid make_grid(double D, double D_fine);

#ifndef SWIG
  // The electron velocities (c) every node is averaged over.
  struct Samples {
    std::vector<double> sx, sy, sz;
  };
  static Samples electron_samples(double D_ele_r, double D_ele_l);

  // Fills rows [row_begin, row_end) of the three tables on the calling
  // thread, from the grids of this object; each row depends on nothing but
  // the samples and the grids, so any split of the rows gives the same bits.
  void fill_rows(const Samples &samples, size_t row_begin, size_t row_end, Table &unmagnetized, Table &intermediate,
                 Table &large) const;

private:
  // Nodes [j_begin, j_end) of row i (j_begin a multiple of eight), without
  // the symmetry of the electron distribution imposed.
  void fill_nodes(const Samples &samples, size_t i, size_t j_begin, size_t j_end, Table &unmagnetized,
                  Table &intermediate, Table &large) const;
  // Row i reduced to the part the electron distribution's symmetry allows.
  void keep_symmetric_part(size_t i, Table &unmagnetized, Table &intermediate, Table &large) const;
  static StaticVector<2> lookup(const Table &table, const VelocityGrid &grid, double a, double b,
                                StaticVector<2> (*asymptote)(double, double));
  void write_diagnostics() const;
#endif
};

#endif
