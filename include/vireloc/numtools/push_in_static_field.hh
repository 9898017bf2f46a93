// Exact motion of one particle through uniform static fields: an electric
// field E (V/m), a magnetic field B (T), or both, together with the remaining
// proper lifetime and, when the anomalous magnetic moment is not NaN, the spin
// (Thomas-BMT precession).
//
// The *_t functions advance a time-based record over a lab time step dt
// (mm/c, negative runs backwards). The s-based ones advance an s-based record
// over a distance ds (mm along the z axis) by pushing a time-based copy in time
// sub-steps until it reaches z = ds; a particle that turns back, stalls or
// cannot reach ds within the sub-step budget comes out with NaN x, xp, y, yp
// and t, which the callers' loss tests catch.
//
// Units: positions mm, momenta MeV/c, masses and energies MeV, Q in e. The
// electric force per unit charge is E / 1e9 (MeV/mm), the magnetic coupling
// 0.299792458 B (MeV/c per mm at unit velocity). Stateless and allocation-free:
// any number of threads may push different particles at once.
#ifndef VIRELOC_NUMTOOLS_PUSH_IN_STATIC_FIELD_HH
#define VIRELOC_NUMTOOLS_PUSH_IN_STATIC_FIELD_HH

#include "vireloc/bunch/Particle.hh"
#include "vireloc/bunch/ParticleT.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <array>
#endif

// ---- time-based, over dt (mm/c) ----
void push_in_static_field_t(ParticleT &p, const StaticVector<3> &E, const StaticVector<3> &B, double dt);
void push_in_Bfield_t(ParticleT &p, const StaticVector<3> &B, double dt);
void push_in_Efield_t(ParticleT &p, const StaticVector<3> &E, double dt);

// ---- s-based, over ds (mm); ds = 0 leaves the particle unchanged ----
void push_in_static_field(Particle &p, const StaticVector<3> &E, const StaticVector<3> &B, double ds);
void push_in_Bfield(Particle &p, const StaticVector<3> &B, double ds);
void push_in_Efield(Particle &p, const StaticVector<3> &E, double ds);
void push_in_EBfield(Particle &p, const StaticVector<3> &E, const StaticVector<3> &B, double ds);

#ifndef SWIG
// Sub-step budget of the s-based pushes; beyond it the particle is lost.
inline constexpr int max_push_substeps = 64;

// Row-major 4 x 4 generator acting on the four-momentum (E, Px, Py, Pz).
using FieldTensor = std::array<double, 16>;

struct FieldTensorExponential {
  StaticVector<4> p;         // exp(tau G) p0
  StaticVector<4> integral;  // (integral over [0, tau] of exp(s G) ds) p0
};

// (Q/mass) times the field tensor of E (V/m) and B (T): d p / d tau = G p.
FieldTensor field_tensor(double Q_over_mass, const StaticVector<3> &E, const StaticVector<3> &B);

// The four-momentum after the proper time tau and its integral over [0, tau],
// by scaling and squaring of an 18th-order Taylor series.
FieldTensorExponential field_tensor_exponential(const FieldTensor &G, const StaticVector<4> &p0, double tau);
#endif

#endif
