// Collisions within a bunch (IntraBeamScattering) and the field of a
// multipole added to any element (MultipoleKick), both collective effects.
// MultipoleKick takes its coefficients in T/m^n like Multipole: a single
// number gives one coefficient.
%{
#include "vireloc/matter/IntraBeamScattering.hh"
#include "vireloc/matter/MultipoleKick.hh"

namespace vireloc_repr {
inline std::string describe(const IntraBeamScattering &e)
{
  std::string what = std::to_string(e.get_nx()) + " x " + std::to_string(e.get_ny()) + " x " +
                     std::to_string(e.get_nz()) + " grid, ";
  const int n = e.get_N_collisions();
  what += n == -1 ? std::string("impact parameters up to the cell radius")
                  : n == 0 ? std::string("off") : std::to_string(n) + " collisions per step";
  return text("IntraBeamScattering", what);
}
inline std::string describe(const MultipoleKick &e)
{
  return text("MultipoleKick", count(e.get_Bn().size(), "coefficient", "coefficients"));
}
}  // namespace vireloc_repr
%}

%shared_ptr(IntraBeamScattering)
%shared_ptr(MultipoleKick)
%ignore IntraBeamScattering::collision;
%include "vireloc/matter/IntraBeamScattering.hh"
%include "vireloc/matter/MultipoleKick.hh"

VIRELOC_EFFECT_CLASS(51, IntraBeamScattering)
VIRELOC_EFFECT_CLASS(57, MultipoleKick)
VIRELOC_REPR(IntraBeamScattering)
VIRELOC_REPR(MultipoleKick)
