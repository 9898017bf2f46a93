// The electromagnetic constants (CODATA 2018) from which every module derives
// its Coulomb factors, in the units named beside them (the speed of light is
// VRL::clight of VRL.hh).
#ifndef VIRELOC_RUNTIME_ELECTROMAGNETIC_CONSTANTS_HH
#define VIRELOC_RUNTIME_ELECTROMAGNETIC_CONSTANTS_HH

#ifndef SWIG
#include <numbers>

namespace VRL {

inline constexpr double elementary_charge = 1.602176634e-19;     // C (exact)
inline constexpr double vacuum_permittivity = 8.8541878128e-12;  // F/m
// e / (4 pi eps0) in V m; equally the Coulomb force in MeV/m between two
// elementary charges 1 mm apart.
inline constexpr double coulomb_constant = elementary_charge / (4.0 * std::numbers::pi * vacuum_permittivity);

}  // namespace VRL
#endif

#endif
