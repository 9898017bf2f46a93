// The collective effect whose force is user code: a subclass (normally
// written in Python through the binding's director) overrides the two pair
// forms of compute_force, which receive only the particles that the caller's
// selector accepts (in bunch order, in a bunch with the given bunch's S or t
// and coasting length and no lost list) and return one force row per
// particle received (N x 3, Fx Fy Fz in MeV/m) and a bunch of the particles
// the effect creates. The selected-particle forms here hand the particles
// over, check the shape of the force and spread its rows over the whole
// bunch; an exception of the hook reaches the caller.
//
// Not made on its own: a subclass provides the copy (clone). One object computes one
// bunch at a time (scratch bunches are members); elements hold clones.
#ifndef VIRELOC_WAKES_USEREFFECT_HH
#define VIRELOC_WAKES_USEREFFECT_HH

#include <memory>
#include <utility>

#include "vireloc/elements/CollectiveEffect.hh"

class UserEffect : public CollectiveEffect {
#ifndef SWIG
  Beam scratch_beam;    // one bunch: the selected particles of the s-based form
  BeamT scratch_beamT;  // one bunch: the same for the time-based form
#endif

protected:
  UserEffect() = default;
#ifndef SWIG
  UserEffect(const UserEffect &) = default;
#endif

public:
  ~UserEffect() override;
#ifndef SWIG
  // The copy of the most-derived object, made by copy_subclass; throws
  // std::logic_error when there is none (no subclass to copy).
  std::shared_ptr<CollectiveEffect> clone() const override;

  // Set by a binding whose subclasses the library cannot copy itself (the
  // Python directors): the copy of the most-derived object, or null when
  // the object is of no such subclass.
  static std::shared_ptr<UserEffect> (*copy_subclass)(const UserEffect &effect);
#endif

#ifndef SWIG
  using CollectiveEffect::compute_force;
  Bunch6d compute_force(MatrixNd &force, const Bunch6d &bunch, double S_mm, double dS_mm,
                        const ParticleSelector &selector) override;
  Bunch6dT compute_force(MatrixNd &force, const Bunch6dT &bunch, double dt_mm,
                         const ParticleSelector &selector) override;
#endif
  // The user's hooks; S_mm, dS_mm (mm) and dt_mm (mm/c) are passed on as given.
  // ('virtual' repeated for the interface generator, which does not see the base's.)
  virtual std::pair<MatrixNd, Bunch6d> compute_force(const Bunch6d &bunch, double S_mm = 0.0,
                                                     double dS_mm = 0.0) override;
  virtual std::pair<MatrixNd, Bunch6dT> compute_force(const Bunch6dT &bunch, double dt_mm = 0.0) override;
};

#endif
