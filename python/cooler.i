// The electron cooler: an element that is also an electron plasma, so every
// Plasma method applies to it. Length and radii in m, density per m^3,
// velocities in c, temperatures in eV; the column current in A.
%{
#include "vireloc/plasma/ElectronCooler.hh"

namespace vireloc_repr {
inline std::string describe(const ElectronCooler &c)
{
  return text("ElectronCooler", "length " + number(c.get_length()) + " m, radii " + number(c.get_rx()) + " x " +
                                  number(c.get_ry()) + " m, " + std::to_string(c.get_nsteps()) + " steps");
}
}  // namespace vireloc_repr
%}

%shared_ptr(ElectronCooler)

%feature("docstring") ElectronCooler::compute_cooling_force "compute_cooling_force(): finds or builds the friction tables of the
current electron temperatures (shared by every cooler with the same ones);
tracking does it too, this builds them ahead of time.";
%feature("docstring") ElectronCooler::get_current "get_current(x, y, z) -> array of 3: the electron current (A) through
the column at a point (mm).";
%feature("docstring") ElectronCooler::set_electron_mesh "set_electron_mesh(nx, ny, nz, density, Vx, Vy, Vz) | (nz, density, Vx, Vy, Vz)
| (density, Vx, Vy, Vz): the electron state, uniform, from transverse
profiles (2-D arrays repeated along z) or from 3-D arrays; density per m^3,
velocities in c.";

%ignore ElectronCooler::ElectronCooler(const ElectronCooler &);
%ignore ElectronCooler::track_beam;
%ignore ElectronCooler::cooling_force_table;

%include "vireloc/plasma/ElectronCooler.hh"

VIRELOC_ELEMENT_CLASS(10, ElectronCooler)
VIRELOC_REPR(ElectronCooler)
