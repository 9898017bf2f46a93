// help() texts of the electron plasma and of the electron cooler. Radii and
// lengths in m, query points in mm, densities per m^3, velocities in c,
// momenta in MeV/c, mass in MeV/c^2, temperatures in eV, fields in T.

// ---- Plasma ----
%feature("docstring") Plasma "A cold fluid of charged particles (electrons by default) over z in [0, length]
(m) with an elliptic cross-section of half axes rx, ry (m), sampled on a
mesh: density per m^3, momenta MeV/c, temperatures eV, query points mm.
The mesh spans the box |x| <= rx, |y| <= ry: a uniform fluid (the
constructor's, or set_plasma_mesh with numbers) fills the whole box, its
corners outside the ellipse included, so its column is square, not round;
is_point_inside_area tests the ellipse.";
%feature("docstring") Plasma::Plasma "Plasma([length, rx, ry, density, Vz, T_r, T_l]): length and radii in m,
density per m^3, Vz in c, temperatures in eV: a uniform fluid on 4 x 4 x 4
nodes. Length, radii and density must be finite and not negative: other
numbers raise RuntimeError (as every refused number of a Plasma does, with
the plasma unchanged).";
%feature("docstring") Plasma::set_temperature "Sets the transverse and longitudinal temperatures T_r, T_l in eV.";
%feature("docstring") Plasma::get_temperature "The mean temperature over the three degrees of freedom, in eV.";
%feature("docstring") Plasma::get_D_ele_r "The transverse velocity spread sqrt(T_r / m c^2), in units of c.";
%feature("docstring") Plasma::get_D_ele_l "The longitudinal velocity spread sqrt(T_l / m c^2), in units of c.";
%feature("docstring") Plasma::set_plasma_mesh "The fluid state: (nx, ny, nz, density, Vx, Vy, Vz) uniform, (nz, density,
Vx, Vy, Vz) from 2-D arrays repeated along z, or (density, Vx, Vy, Vz) from
3-D arrays; density per m^3 (finite, not negative), velocities in c.";
%feature("docstring") Plasma::set_nsteps "Sets n planes along z, each a copy of the entrance plane.";
%feature("docstring") Plasma::get_rx "The horizontal half axis of the cross-section in m.";
%feature("docstring") Plasma::get_ry "The vertical half axis of the cross-section in m.";
%feature("docstring") Plasma::set_radii "Sets the half axes of the cross-section, rx and ry in m (finite, not negative).";
%feature("docstring") Plasma::get_area "The area of the cross-section, pi rx ry, in m^2.";
%feature("docstring") Plasma::is_point_inside_area "True when the point x, y (mm) lies strictly inside the cross-section.";
%feature("docstring") Plasma::get_length "The length of the plasma in m.";
%feature("docstring") Plasma::set_length "Sets the length of the plasma, L in m (finite, not negative).";
%feature("docstring") Plasma::get_mass "The mass of one fluid particle in MeV/c^2.";
%feature("docstring") Plasma::set_mass "Sets the mass of one fluid particle, m in MeV/c^2 (finite, greater than 0).";
%feature("docstring") Plasma::get_Q "The charge of one fluid particle in e.";
%feature("docstring") Plasma::set_Q "Sets the charge of one fluid particle, q in e (finite).";
%feature("docstring") Plasma::get_static_Bfield "The uniform static magnetic field [Bx, By, Bz] (T) the fluid moves in.";
%feature("docstring") Plasma::set_static_Bfield "Sets the uniform static magnetic field the fluid moves in, Bx, By, Bz in T (finite).";
%feature("docstring") Plasma::get_density "The number density (per m^3) at x, y, z in mm.";
%feature("docstring") Plasma::get_state "The state at x, y, z in mm: a new Plasma.Cell (density per m^3, Px, Py, Pz
in MeV/c), the all-zero cell outside the mesh. Cubic B-spline interpolation;
an axis of three nodes takes its first- and last-cell pieces, which keep it
smooth.";
%feature("docstring") Plasma::get_state_bnd "The boundary state of the flow at x, y, z in mm: a new Plasma.Cell (density
per m^3, momenta in MeV/c); null_cell off the mesh, the entrance plane upstream.";
%feature("docstring") Plasma::get_velocity "The fluid velocity [Vx, Vy, Vz] in units of c at x, y, z in mm.";
%feature("docstring") Plasma::get_current_density "The current density [Jx, Jy, Jz] in A/m^2 at x, y, z in mm.";
%feature("docstring") Plasma::get_debye_length "The Debye length in m at x, y, z in mm (infinite where there is no fluid).";
%feature("docstring") Plasma::get_plasma_parameter "The plasma parameter (particles in a Debye sphere, dimensionless) at x, y,
z in mm.";
%feature("docstring") Plasma::get_density_mesh "The number density (per m^3) at every mesh node, an (nx, ny, nz) array.";
%feature("docstring") Plasma::project "Makes the velocity field divergence-free; the densities stay.";

// ---- Plasma.Cell ----
%feature("docstring") Plasma::Cell::density "The number density of the node, per m^3 (0: no fluid).";
%feature("docstring") Plasma::Cell::Px "The mean momentum of one fluid particle along x, in MeV/c.";
%feature("docstring") Plasma::Cell::Py "The mean momentum of one fluid particle along y, in MeV/c.";
%feature("docstring") Plasma::Cell::Pz "The mean momentum of one fluid particle along z, in MeV/c.";
%feature("docstring") Plasma::Cell::get_debye_length "The Debye length (m) at temperature T (eV) for particles of the mass
(MeV/c^2), from the density in the fluid's rest frame; infinite when empty.";
%feature("docstring") Plasma::Cell::Cell "Plasma_Cell(): an empty node (density 0 per m^3, momenta 0 MeV/c).";

// ---- ElectronCooler ----
%feature("docstring") ElectronCooler "Electron cooler: an element that is also the cold electron beam filling it
(a Plasma); ions crossing it feel the electrons' friction (MeV/m). Length
and radii in m, density per m^3, velocities in c, temperatures in eV.";
%feature("docstring") ElectronCooler::ElectronCooler "ElectronCooler([length, rx, ry, density, Vz]): length and radii in m,
density per m^3, Vz in c; temperatures 0.04 eV across, 1.7e-4 eV along.
Length, radii and density must be finite and not negative (else RuntimeError).";
VIRELOC_DOC_ELEMENT_CLONE(ElectronCooler)
%feature("docstring") ElectronCooler::get_length "The length of the cooler in m.";
%feature("docstring") ElectronCooler::set_nsteps "Sets the number of tracking steps, which is also the number of planes of
the electron mesh.";
%feature("docstring") ElectronCooler::set_temperature "Sets the electron temperatures T_r, T_l in eV; the friction tables follow
at the next tracking. A temperature of 0 is refused (RuntimeError): the
friction needs the electrons' Debye screening.";
