// The transverse long-range (dipole) wake of a multi-cell structure, a sum
// of resonant modes given per cell (one row per cell, one column per mode):
// amplitude A (V/(pC mm m)), frequency f1 (GHz), quality factor Q and
// polarization angle (degrees; NaN: the mode kicks fully in both planes).
// Behind a source (s < 0, m) a mode gives
//   A exp(pi s / (Q lambda)) sin(2 pi s / lambda),  lambda = c / f1,
// weighted by cos(p) in x and sin(p) in y; modes with a NaN A, f1 or Q, a Q
// of 0 or a wavelength of 0 are left out. The cell is chosen from the place
// of the kick: over [S_start, S_end] (m), or over the owning element's
// length when S_end is -1; places before or beyond use the first or last.
//
// A bunch gets its own wake by the binned convolution of WakeBinning
// (dipole planes only); in an s-based train every bunch also feels the
// centroids of the bunches ahead of it, at a cost per particle that does
// not grow with the number of bunches. Fz is always 0. Time-based bunches
// are refused (an error line, zero forces).
//
// The modes remember: at every place of a kick (S within the owner), the
// amplitudes the bunches' centroids left in the modes are kept from call to
// call, decaying and turning with the time (t) that passes, so that a later
// call (the next turn of a ring) feels every bunch that went before it.
// Particles feel the remembered bunches only when they come after the last
// of them; a call whose bunches come before the remembered ones (a new run
// from an earlier time) starts the memory afresh, as reset() does. Copies
// (clones) carry the memory with them.
#ifndef SWIG
#include <map>
#endif
#ifndef VIRELOC_WAKES_LONGRANGEWAKEFIELD_HH
#define VIRELOC_WAKES_LONGRANGEWAKEFIELD_HH

#include <cstddef>
#include <memory>
#include <string>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/runtime/MatrixNd.hh"

#ifndef SWIG
#include <array>
#include <vector>

#include "vireloc/wakes/WakeBinning.hh"
#include "vireloc/wakes/centroid_wakes.hh"
#endif

class LongRangeWakefield : public CollectiveEffect {
#ifndef SWIG
  MatrixNd A, f1, Q, polarization;
  // The modes of the current cell that take part, with their plane factors.
  struct Mode {
    double A, Q, lambda, cx, cy;
  };
  std::vector<Mode> cell_modes;
  WakeBinning binning{WakePlanes{false, true, true}};
  double S_start = 0.0;  // m
  double S_end = -1.0;   // m; -1: the owning element's length
  // What the modes of the cell at one kick place remember: per mode the
  // sums over the bunches gone by of q x A e^(a S) sin(k S), q x A e^(a S)
  // cos(k S) and the same with y, S = (t_source - T) / 1000 m (<= 0) from
  // the time T (mm/c) of the last of them.
  struct Memory {
    double T = 0.0;
    std::vector<double> sums;
  };
  std::map<double, Memory> memory;  // by the kick place S_mm
#endif

public:
  // A, f1, Q and polarization of one shape with at least one row.
  LongRangeWakefield(const MatrixNd &A, const MatrixNd &f1, const MatrixNd &Q, const MatrixNd &polarization,
                     double S_start, double S_end);
  LongRangeWakefield(const MatrixNd &A, const MatrixNd &f1, const MatrixNd &Q, double S_start, double S_end);
  LongRangeWakefield(const MatrixNd &A, const MatrixNd &f1, const MatrixNd &Q, const MatrixNd &polarization);
  LongRangeWakefield(const MatrixNd &A, const MatrixNd &f1, const MatrixNd &Q);

  void set_nbins(size_t nbins);
  // Forgets what the modes remember of the bunches gone by.
  void reset() { memory.clear(); }
  // The wake averaged over the cells, without polarization (s in m).
  double w_transv(double s) const;
  // The wakes of the current cell.
  double w_x(double s) const;
  double w_y(double s) const;

#ifndef SWIG
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<LongRangeWakefield>(*this); }
  // The cells, modes and bins, for the Python repr.
  std::string summary() const;

  using CollectiveEffect::compute_force;
  // S_mm chooses the cell; dS_mm is not used.
  Beam compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                     const ParticleSelector &selector) override;
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector) override;
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector) override;

private:
  void load_cell(size_t row);
  void choose_cell(double S_mm);
  // w_x and w_y at once.
  std::array<double, 2> w_xy(double s) const;
  // A bunch's own wake, rows written.
  void own_wake(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector);
  // The centroid wakes of the bunches ahead, added to every bunch's rows.
  void add_train_wakes(std::valarray<MatrixNd> &forces, const Beam &beam, const ParticleSelector &selector,
                       const std::vector<wake_detail::CentroidSource> &sources, const std::vector<double> &mean_t);
  // The remembered wake at the place S_mm, added to the rows of a bunch's
  // particles that come after the last remembered bunch.
  void add_remembered_wake(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector, double S_mm) const;
  // Adds the sources (earliest first) to the memory at S_mm.
  void remember(double S_mm, const std::vector<wake_detail::CentroidSource> &sources);
#endif
};

#endif
