// Base of the space-charge engines. VRL::SC_engine holds a shared pointer to
// one; the tracking asks it for the space-charge forces of a bunch. The
// engines themselves live in the spacecharge area and derive from this class.
// The bunch types are only declared here: the runtime layer does not see them.
#ifndef VIRELOC_RUNTIME_SPACECHARGE_HH
#define VIRELOC_RUNTIME_SPACECHARGE_HH

#include <memory>

class MatrixNd;
class Bunch6d;
class Bunch6dT;
class ParticleSelector;

class SpaceCharge {
public:
  virtual ~SpaceCharge() = default;

#ifndef SWIG
  // Resizes force to N x 3 (N particles of the bunch, lost ones included)
  // and fills row i with the force on particle i (Fx, Fy, Fz in MeV/m) when
  // the selector accepts it, a zero row otherwise.
  virtual void compute_force(MatrixNd &force, const Bunch6d &bunch, const ParticleSelector &selector) = 0;
  virtual void compute_force(MatrixNd &force, const Bunch6dT &bunch, const ParticleSelector &selector) = 0;
#endif
  // The forces on the good particles, as a new matrix.
  virtual MatrixNd compute_force(const Bunch6d &bunch);
  virtual MatrixNd compute_force(const Bunch6dT &bunch);

protected:
  SpaceCharge() = default;
  SpaceCharge(const SpaceCharge &) = default;
  SpaceCharge &operator=(const SpaceCharge &) = default;
};

#ifndef SWIG
// The engine that start-up installs as VRL::SC_engine (defined with the
// engines, above the runtime layer).
std::shared_ptr<SpaceCharge> make_default_space_charge_engine();
#endif

#endif
