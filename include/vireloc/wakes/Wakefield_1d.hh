// A wake given as two tables sampled every hz metres behind the source:
// node k of Wt is the transverse wake at k hz (V/(pC m mm) per mm of source
// offset), node k of Wl the longitudinal one (V/(pC m)). Between nodes the
// tables are read linearly (Mesh1d_LINT: Wakefield_1d) or as the uniform
// cubic B-spline whose control points are the nodes (Mesh1d_CINT:
// Wakefield_1d_CINT); beyond either end the wake is 0. At s = 0 w_long and
// w_transv give their first node as it is (the table's value), but a
// bunch's binned convolution takes half of it for a particle's own bin
// (and a lone particle half of Wl[0]): a charge sees half of its own wake,
// the rest of the bin's charge being half ahead of it, half behind. The
// bins follow the charge (WakePlanes::follow_charge), so far particles do
// not widen them across the core.
//
// Sign: a positive Wl decelerates the charges behind a source of the same
// sign. A positive Wt pushes them away from the source's offset (the force
// is -Q q x Wt / 1e6 MeV/m); a table in the usual convention of wake
// solvers, positive where the dipole wake pulls the tail towards the
// source's offset, must be given negated.
//
// Argument order: (Wt, hz), one table, is transverse; (Wt, Wl, hz) gives
// the transverse table first. A bunch gets the binned convolution of
// WakeBinning; in an s-based train every bunch also feels the centroids of
// the bunches ahead of it. hz is kept in metres as given.
#ifndef VIRELOC_WAKES_WAKEFIELD_1D_HH
#define VIRELOC_WAKES_WAKEFIELD_1D_HH

#include <cstddef>
#include <memory>
#include <string>

#include "vireloc/elements/CollectiveEffect.hh"
#include "vireloc/numtools/TMesh1d.hh"
#include "vireloc/numtools/TMesh1d_CINT.hh"
#include "vireloc/numtools/TMesh1d_LINT.hh"

#ifndef SWIG
#include "vireloc/wakes/WakeBinning.hh"
#endif

template <class MESH>
class Wakefield_1d : public CollectiveEffect {
#ifndef SWIG
  MESH Wt;  // transverse
  MESH Wl;  // longitudinal
  double hz = 1e-3;  // m
  WakeBinning binning{WakePlanes{true, true, false, true}};  // bins that follow the charge
#endif

public:
  // No wake (both tables four zero nodes) until tables are given; hz 1 mm.
  Wakefield_1d(size_t nbins = 63);
  Wakefield_1d(const Mesh1d &Wt, double hz, size_t nbins = 63);
  Wakefield_1d(const Mesh1d &Wt, const Mesh1d &Wl, double hz, size_t nbins = 63);

  // s in m, negative behind the source.
  double w_long(double s) const;
  double w_transv(double s) const;

  void set_nbins(size_t nbins);
  // hz in m, finite and greater than 0.
  void set_hz(double hz);
  double get_hz() const { return hz; }

#ifndef SWIG
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<Wakefield_1d>(*this); }
  // The tables and the bins, for the Python repr.
  std::string summary() const;

  using CollectiveEffect::compute_force;
  Beam compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                     const ParticleSelector &selector) override;
  // S_mm, dS_mm and dt_mm are not used.
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector) override;
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector) override;

private:
  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, const ParticleSelector &selector);
#endif
};

#ifndef SWIG
extern template class Wakefield_1d<Mesh1d_LINT>;
extern template class Wakefield_1d<Mesh1d_CINT>;
#endif

#endif
