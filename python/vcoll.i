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

The classical mode applies the mean drag, the Lienard power of the force on
each particle. The stochastic mode has each particle emit, at each kick, a
Poisson number of photons, (5 / (2 sqrt 3)) alpha gamma l / rho on average
over the kick's path l, of energies drawn from the synchrotron spectrum in
units of the local critical energy (3/2) hbar c gamma^3 / rho (a normal draw
of the same mean and variance where more than 64 are expected and no photon
records are kept): the energy spread grows as Sands' (55 / (24 sqrt 3)) r_e
lambda_c (m c^2)^2 gamma^7 / |rho|^3 per unit length at any kick count, and the
mean loss is the classical one.

The kicks must follow the field: in an undulator 10 kicks per period (its own
step count, set_cfx_nsteps(10 * N_periods)) or more for a loss and a spread
within 1 % (2 per period double the loss, 8 per period lose 22 % of it); a
run whose kicks are more than a tenth of a period apart warns once.

With photon emission the effect returns photon records (mass 0, charge 0,
the emitter's position, direction, weight and id): in the stochastic mode the
photons drawn, whose spectrum is the synchrotron spectrum (mean energy
8 / (15 sqrt 3) of the critical one) and whose energies add up to the
particles' loss (the reference particle, id 0, keeps the classical drag and
leaves no records); a call whose records would not fit in memory is refused
with an error naming the photon records. In the classical mode one
record per radiating particle and kick, carrying the mean loss of that kick.";
%include "vireloc/matter/IncoherentSynchrotronRadiation.hh"

VIRELOC_EFFECT_CLASS(50, IncoherentSynchrotronRadiation)
VIRELOC_REPR(IncoherentSynchrotronRadiation)
