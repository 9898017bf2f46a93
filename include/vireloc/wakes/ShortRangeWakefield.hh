// Short-range longitudinal and transverse dipole wakes of a periodic
// accelerating structure, from closed-form fits in its iris radius a, gap g
// and period l (metres). A uniform structure has one set of a, g, l; a
// tapered one has entrance and exit values, varied linearly along the
// owning element, and Ncells cells whose transverse offsets (mm, set by
// scatter_cells) the dipole deposit is taken relative to.
//
// w_long(s) = exp(-sqrt(s / s00)) / (a^2 pi 1e12 / (Z0 c)) in V/(pC m), halved
// at s = 0; w_transv(s) = (s0 / a^4) (1 - (1 + x) e^-x) / (1e15 pi / (4 Z0 c)),
// x = sqrt(s / s0), in V/(pC m mm), 0 at s = 0; both 0 ahead of the source
// (s > 0). s00 and s0 are stored negative, like s behind the source.
//
// A tapered structure recomputes its parameters for every bunch from the
// bunch's place in the owning element (S for a Bunch6d, the mean Z for a
// Bunch6dT, over the element's length), so it needs an owner, and w_long
// and w_transv report the last bunch's place (the mean values before the
// first). The force is the binned convolution of WakeBinning; trains are
// computed bunch by bunch, with no wake between bunches.
#ifndef VIRELOC_WAKES_SHORTRANGEWAKEFIELD_HH
#define VIRELOC_WAKES_SHORTRANGEWAKEFIELD_HH

#include <cstddef>
#include <memory>
#include <string>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/runtime/VectorNd.hh"

#ifndef SWIG
#include <vector>

#include "vireloc/wakes/WakeBinning.hh"
#endif

class ShortRangeWakefield : public CollectiveEffect {
#ifndef SWIG
  double a_in = 1.0, a_out = 1.0, g_in = 1.0, g_out = 1.0, l_in = 1.0, l_out = 1.0;  // m
  size_t Ncells = 1;
  std::vector<double> cell_dx, cell_dy;  // mm
  // The current parameters, which w_long and w_transv read.
  double a2 = 0.0;     // m^2
  double s00 = 0.0;    // m, negative
  double s0 = 0.0;     // m, negative
  double s0_a4 = 0.0;  // 1/m^3, negative
  WakeBinning binning;
#endif

public:
  // A uniform structure; a, g, l in m, each finite and greater than 0.
  ShortRangeWakefield(double a = 1.0, double g = 1.0, double l = 1.0);
  // A tapered structure: element 0 of each vector at the entrance, element 1
  // at the exit (further elements ignored), Ncells >= 1 cells.
  ShortRangeWakefield(const VectorNd &a, const VectorNd &g, const VectorNd &l, size_t Ncells);

  void set_nbins(size_t nbins);
  // New cell offsets, uniform over the full widths dx and dy (mm) about 0:
  // all horizontal offsets are drawn first, then all vertical ones.
  void scatter_cells(double dx, double dy);

  // s in m, negative behind the source.
  double w_long(double s) const;
  double w_transv(double s) const;

#ifndef SWIG
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<ShortRangeWakefield>(*this); }
  // What the structure is, for the Python repr.
  std::string summary() const;

  using CollectiveEffect::compute_force;
  // S_mm places a tapered structure's bunch in the element; dS_mm unused.
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector) override;
  // dt_mm unused; a tapered structure places the bunch by its mean Z.
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector) override;

private:
  void set_parameters(double a, double g, double l);
  // The parameters at the fraction x of the structure; the cell there.
  size_t taper(double x);
  template <class BUNCH, class WHERE>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, const ParticleSelector &selector, WHERE where_mm);
#endif
};

#endif
