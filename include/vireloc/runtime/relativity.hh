// Special relativity: velocity addition, Lorentz boost and its matrix.
// Velocities are in units of c; four-vectors are (t, x, y, z) in one length
// unit. Callers pass |beta| < 1; otherwise the results are not finite.
#ifndef VIRELOC_RUNTIME_RELATIVITY_HH
#define VIRELOC_RUNTIME_RELATIVITY_HH

#include "vireloc/runtime/FourVector.hh"
#include "vireloc/runtime/StaticVector.hh"

#ifndef SWIG
#include <array>
#endif

namespace VRL {

// Velocity in the laboratory of a body moving with v in a frame moving with u.
StaticVector<3> relativistic_velocity_addition(StaticVector<3> const &u, StaticVector<3> const &v);
// The event X seen from the frame moving with beta relative to X's frame.
FourVector lorentz_boost(StaticVector<3> const &beta, FourVector const &X);
StaticVector<4> lorentz_boost(StaticVector<3> const &beta, StaticVector<4> const &X);
#ifndef SWIG
using BoostMatrix = std::array<double, 16>;
// Row-major 4 x 4 matrix of lorentz_boost(beta, .).
BoostMatrix lorentz_boost_matrix(StaticVector<3> const &beta);
#endif

}  // namespace VRL

#endif
