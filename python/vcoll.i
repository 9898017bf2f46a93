// Incoherent synchrotron radiation, a collective effect of elements,
// lattices and volumes. Its compute_force is that of CollectiveEffect:
// [force array, bunch of the emitted photons].
%{
#include "vireloc/matter/IncoherentSynchrotronRadiation.hh"

namespace vireloc_repr {
inline std::string describe(const IncoherentSynchrotronRadiation &e)
{
  std::string what = e.stochastic ? "stochastic" : "classical";
  if (e.emit_photons)
    what += ", emits photons";
  return text("IncoherentSynchrotronRadiation", what);
}
}  // namespace vireloc_repr
%}

%shared_ptr(IncoherentSynchrotronRadiation)
%ignore IncoherentSynchrotronRadiation::stochastic;
%ignore IncoherentSynchrotronRadiation::emit_photons;
%feature("docstring") IncoherentSynchrotronRadiation "Incoherent synchrotron radiation of the particles bent by their element's field:
a drag against the motion, force rows in MeV/m.

The drag follows the Lienard power of the force on each particle. With
photon emission, each radiating particle emits one photon per kick carrying
the energy it lost over that kick: photon energies scale with the kick
interval, not with the critical energy of the spectrum.";
%include "vireloc/matter/IncoherentSynchrotronRadiation.hh"

VIRELOC_EFFECT_CLASS(50, IncoherentSynchrotronRadiation)
VIRELOC_REPR(IncoherentSynchrotronRadiation)
