// Base of every collective effect (wakes, beam loading, matter, radiation,
// user effects). The tracking roads ask an effect for one force matrix per
// bunch: N rows (every particle of the bunch, lost ones included) by 3
// columns Fx, Fy, Fz in MeV/m, zero rows for unselected particles, a NaN in
// Fx marking a loss. An effect may also create particles, returned as a
// bunch per input bunch, appended by the caller after the kick.
//
// An element keeps clones of the effects attached to it; owner points back
// to that element and is written only by the element side.
#ifndef VIRELOC_ELEMENTS_COLLECTIVEEFFECT_HH
#define VIRELOC_ELEMENTS_COLLECTIVEEFFECT_HH

#include <memory>
#include <utility>

#include "vireloc/bunch/Beam.hh"
#include "vireloc/bunch/BeamT.hh"
#include "vireloc/bunch/Bunch6d.hh"
#include "vireloc/bunch/Bunch6dT.hh"
#include "vireloc/bunch/ParticleSelector.hh"
#include "vireloc/runtime/MatrixNd.hh"

#ifndef SWIG
#include <valarray>
#endif

class Element;

class CollectiveEffect {
public:
#ifndef SWIG
  std::weak_ptr<Element> owner;

  virtual std::shared_ptr<CollectiveEffect> clone() const = 0;
#endif
  virtual ~CollectiveEffect() = default;

#ifndef SWIG
  // S_mm: position of the kick (mm from the element's entrance, or along the
  // lattice); dS_mm: length of line assigned to the kick (mm, signed).
  virtual Beam compute_force(std::valarray<MatrixNd> &forces, const Beam &beam, double S_mm, double dS_mm,
                             const ParticleSelector &selector);
  virtual BeamT compute_force(std::valarray<MatrixNd> &forces, const BeamT &beam, double dt_mm,
                              const ParticleSelector &selector);
  virtual Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                                const ParticleSelector &selector) = 0;
  virtual Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                                 const ParticleSelector &selector) = 0;
  virtual std::pair<MatrixNd, Bunch6d> compute_force(const Bunch6d &bunch, double S_mm, double dS_mm);
  virtual std::pair<MatrixNd, Bunch6dT> compute_force(const Bunch6dT &bunch, double dt_mm);

  // Whether the effect lets spins relax towards the radiative equilibrium:
  // a Volume that carries such an effect polarises the spins of its beam
  // after each collective-effect kick.
  virtual bool polarizes_spins() const { return false; }

  // The element this effect is attached to; std::logic_error when it is gone.
  std::shared_ptr<Element> get_element() const;
#endif

protected:
  CollectiveEffect() = default;
  CollectiveEffect(const CollectiveEffect &) = default;
  CollectiveEffect &operator=(const CollectiveEffect &) = default;
};

#endif
