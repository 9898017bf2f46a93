// The short-range resistive-wall wakes of a round pipe of radius b (m)
// whose wall has the conductivity sigma (S/m). With the characteristic
// length s0 = (b^2 / (sigma Z0 / 2))^(1/3) and u = |s| / s0 the wakes are
// the classical integrals over the wall impedance (exp-sinh quadrature on
// the half line); beyond 10 s0 behind the source their asymptotic forms
//   w_long  = -(c / (4 pi b)) sqrt(Z0 / (pi sigma)) |s|^(-3/2)
//   w_transv = -(c / (pi b^3)) sqrt(Z0 / (pi sigma)) |s|^(-1/2)
// take over. w_long in V/(pC m), halved at s = 0; w_transv in V/(pC m mm),
// 0 at s = 0; both 0 ahead of the source.
//
// The radius may be left NaN: each computation then borrows it from the
// owning element's aperture (the geometric mean of the half axes, or the
// one that is set) and puts NaN back afterwards, whatever happens. The
// conductivity comes as a number or from a material name (case ignored).
// A bunch gets the binned convolution of WakeBinning, each bin with the
// integral of the wakes over it (the longitudinal spike at the source is
// far narrower than a bin); in an s-based train every bunch also feels the
// centroids of the bunches ahead of it (the wakes at their distances).
#ifndef VIRELOC_WAKES_RESISTIVEWALLWAKE_HH
#define VIRELOC_WAKES_RESISTIVEWALLWAKE_HH

#include <cstddef>
#include <memory>
#include <string>

#include "vireloc/elements/CollectiveEffect.hh"

#ifndef SWIG
#include "vireloc/wakes/WakeBinning.hh"
#endif

class ResistiveWallWake : public CollectiveEffect {
#ifndef SWIG
  double radius;        // m; NaN: from the owning element
  double conductivity;  // S/m
  WakeBinning binning;
#endif

public:
  // No pipe (radius and conductivity 0): a computation is refused.
  ResistiveWallWake();
  // The radius from the owning element.
  explicit ResistiveWallWake(std::string material);
  explicit ResistiveWallWake(double conductivity);
  ResistiveWallWake(double radius, double conductivity);
  ResistiveWallWake(double radius, std::string material);

  void set_nbins(size_t nbins);

  // s in m, negative behind the source. Without a usable radius or
  // conductivity both write what is missing and throw, before any quadrature.
  double w_long(double s) const;
  double w_transv(double s) const;

#ifndef SWIG
  std::shared_ptr<CollectiveEffect> clone() const override { return std::make_shared<ResistiveWallWake>(*this); }
  // The pipe and the bins, for the Python repr.
  std::string summary() const;

  // The conductivity of a named material (S/m); a name it does not know
  // gets that of copper, with a warning naming it.
  static double material_conductivity(std::string material);

  using CollectiveEffect::compute_force;
  Beam compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                     const ParticleSelector &selector) override;
  // S_mm, dS_mm and dt_mm are not used.
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector) override;
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector) override;

private:
  // The pipe radius (m) of the computation: the own one, or the owner's.
  double borrowed_radius() const;
  // Throws, naming what is missing, unless radius and conductivity are usable.
  void check_pipe() const;
  // The wakes of a checked pipe.
  double transverse(double s) const;
  double longitudinal(double s) const;
  // The second integral of a wake behind the source, for the binned samples.
  class SecondIntegral;
  template <class BUNCH>
  BUNCH compute_force_(MatrixNd &force, const BUNCH &bunch, const ParticleSelector &selector);
#endif
};

#endif
