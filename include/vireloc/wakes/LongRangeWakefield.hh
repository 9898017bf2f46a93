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
#endif

public:
  // A, f1, Q and polarization of one shape with at least one row.
  LongRangeWakefield(const MatrixNd &A, const MatrixNd &f1, const MatrixNd &Q, const MatrixNd &polarization,
                     double S_start, double S_end);
  LongRangeWakefield(const MatrixNd &A, const MatrixNd &f1, const MatrixNd &Q, double S_start, double S_end);
  LongRangeWakefield(const MatrixNd &A, const MatrixNd &f1, const MatrixNd &Q, const MatrixNd &polarization);
  LongRangeWakefield(const MatrixNd &A, const MatrixNd &f1, const MatrixNd &Q);

  void set_nbins(size_t nbins);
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
  // The centroid wakes of the bunches ahead, added to every bunch's rows.
  void add_train_wakes(std::valarray<MatrixNd> &forces, const Beam &beam, const ParticleSelector &selector);
#endif
};

#endif
