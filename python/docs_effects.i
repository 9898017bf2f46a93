// help() texts of the collective effects (wakes, beam loading, matter,
// collisions, radiation, user effects) and of the Absorber. Force rows are
// Fx, Fy, Fz in MeV/m; S and dS in mm, dt in mm/c; wakes in V/(pC m) and
// V/(pC m mm), s in m (negative behind the source).

// The forms of compute_force that a concrete effect adds to those of
// CollectiveEffect: the force array is filled in place.
%define VIRELOC_DOC_EFFECT_FORCE(CLASS)
%feature("docstring") CLASS::compute_force "The force rows on a bunch (N x 3, MeV/m) and the particles the effect
creates: (bunch, S_mm, dS_mm), S and dS in mm, or (bunch_t, dt_mm), dt in
mm/c, give [force, bunch]; with a float64 (N, 3) array first, that array is
filled in place and the created bunch returned.";
%enddef
%define VIRELOC_DOC_WAKE_BINS(CLASS)
%feature("docstring") CLASS::set_nbins "Sets the number of longitudinal bins of the wake convolution. A selected
particle whose position, momentum or charge is not finite stops a force
computation with a RuntimeError naming it, before any row is written.";
%enddef

// ---- wakes ----
VIRELOC_DOC_WAKE_BINS(ShortRangeWakefield)
%feature("docstring") ShortRangeWakefield::ShortRangeWakefield "ShortRangeWakefield(a, g, l): iris radius, gap and period in m;
ShortRangeWakefield(a, g, l, Ncells): tapered, arrays of [entrance, exit]
values in m, Ncells cells. Dimensions that are not finite and positive, or
whose wakes would not be finite numbers, raise RuntimeError.";
%feature("docstring") ShortRangeWakefield::scatter_cells "New random cell offsets, uniform over full widths dx, dy in mm (finite; else RuntimeError, nothing drawn).";
%feature("docstring") ShortRangeWakefield::w_long "The longitudinal wake in V/(pC m) at s in m (negative behind the source).";
%feature("docstring") ShortRangeWakefield::w_transv "The transverse wake in V/(pC m mm) at s in m (negative behind the source).";
VIRELOC_DOC_EFFECT_FORCE(ShortRangeWakefield)

%feature("docstring") LongRangeWakefield::LongRangeWakefield "LongRangeWakefield(A, f1, Q[, polarization][, S_start, S_end]): per cell
(row) and mode (column) A in V/(pC mm m), f1 in GHz, Q, polarization in
degrees; S_start, S_end in m (S_end = -1: the owning element). NaN in A,
f1 or Q leaves a mode out; an infinite number, or a negative f1 or Q, raises
RuntimeError. The modes remember: at each kick place of its element the
effect keeps the amplitudes the bunches' centroids left in the modes from
call to call (decaying and turning with the time t that passes), so the
next turn of a ring feels every bunch that went before; particles feel them
when they come after the last remembered bunch. A call whose bunches come
earlier than the remembered ones starts afresh, and reset() forgets; copies
of the effect (and of its element) carry the memory.";
%feature("docstring") LongRangeWakefield::reset "reset(): forgets what the modes remember of the bunches gone by (at every kick place).";
VIRELOC_DOC_WAKE_BINS(LongRangeWakefield)
%feature("docstring") LongRangeWakefield::w_transv "The transverse wake averaged over the cells, in V/(pC m mm), at s in m
(negative behind the source).";
VIRELOC_DOC_EFFECT_FORCE(LongRangeWakefield)

%feature("docstring") ResistiveWallWake::ResistiveWallWake "ResistiveWallWake([radius,] conductivity or material): pipe radius in m
(left out: the owning element's aperture), conductivity in S/m or a
material name. The longitudinal wake is a spike s0 = (b^2 / (sigma Z0 / 2))^(1/3)
wide (21 um for copper at b = 1 cm) whose integral cancels its negative
tail: each bin of the convolution takes the integral of the wakes over it.
A radius or conductivity that is not finite and positive, or whose wakes
would not be finite numbers (e.g. a radius of 1e308), raises RuntimeError.";
VIRELOC_DOC_WAKE_BINS(ResistiveWallWake)
%feature("docstring") ResistiveWallWake::w_long "The longitudinal wake in V/(pC m) at s in m (negative behind the source); s = NaN raises RuntimeError.";
%feature("docstring") ResistiveWallWake::w_transv "The transverse wake in V/(pC m mm) at s in m (negative behind the source); s = NaN raises RuntimeError.";
VIRELOC_DOC_EFFECT_FORCE(ResistiveWallWake)

%feature("docstring") Wakefield_1d::Wakefield_1d "Wakefield_1d([nbins]) | (Wt, hz[, nbins]) | (Wt, Wl, hz[, nbins]): tables
sampled every hz m behind the source, Wt in V/(pC m mm), Wl in V/(pC m);
a table holding a number that is not finite raises RuntimeError.";
%feature("docstring") Wakefield_1d::w_long "The longitudinal wake in V/(pC m) at s in m (negative behind the source).";
%feature("docstring") Wakefield_1d::w_transv "The transverse wake in V/(pC m mm) at s in m (negative behind the source).";
VIRELOC_DOC_WAKE_BINS(Wakefield_1d)
%feature("docstring") Wakefield_1d::set_hz "Sets the spacing of the table samples, hz in m (finite, > 0).";
%feature("docstring") Wakefield_1d::get_hz "The spacing of the table samples in m.";
VIRELOC_DOC_EFFECT_FORCE(Wakefield_1d)

// ---- beam loading ----
%feature("docstring") BeamLoading::BeamLoading "BeamLoading(Ncells, frequency, phase_advance, Q, r_Q, vg[, nbins]) or
(..., vg, a, b, f_b[, nbins]): frequency in Hz, phase advance in rad per
cell, profiles Q, r_Q (ohm/m), vg (c, below 1); a particles of b e per bunch
at f_b Hz. b is signed, the charge of the beam's particles: -1e4 for 1e4
electrons per bunch. The loading decelerates a beam whose charge has the sign
of b and accelerates one of the other sign; a run whose tracked particles'
charge has the other sign than b warns once. A travelling-wave structure marches its response over the fill
time: at most 25 Ncells^2 / vg sample updates (400 cells at vg = 0.02: about
a tenth of a second); tables beyond 2 GiB and marches beyond 1e11
updates are refused. A selected particle whose position, momentum or charge
is not finite stops a force computation with a RuntimeError naming it.";
%feature("docstring") BeamLoading::solve_pde_steady "Solves the steady loaded gradient for bunches of charge q (C, signed,
negative for electrons) at f_b Hz, times factor; travelling-wave structures only.";
%feature("docstring") BeamLoading::solve_pde_transient "Solves the transient gradient of n_bunches bunches of q elementary charges
(signed, negative for electrons) at f_b Hz, times factor.";
%feature("docstring") BeamLoading::set_unloaded_gradient "The filling structure: input power P (W, an array) every dt mm/c, the first
bunch t_inj mm/c after the pulse starts, field the structure's RF element.";
%feature("docstring") BeamLoading::set_early_injection "The first bunch arrives t_inj mm/c after the structure starts to fill;
field is the structure's RF element.";
%feature("docstring") BeamLoading::set_z0 "Sets where sample 0 lies in the holding element, z0 in m.";
%feature("docstring") BeamLoading::enable_short_range "Switches the short-range wake within each bunch on.";
%feature("docstring") BeamLoading::disable_short_range "Switches the short-range wake within each bunch off.";
%feature("docstring") BeamLoading::get_vg "The group velocity per sample, in units of c (array).";
%feature("docstring") BeamLoading::get_Q "The quality factor per sample (array).";
%feature("docstring") BeamLoading::get_r_Q "The r/Q per unit length per sample, in ohm/m (array).";
%feature("docstring") BeamLoading::get_dr_Q "The derivative of r/Q along z per sample, in ohm/m per mm (array).";
%feature("docstring") BeamLoading::get_G "The transient gradient in V/m: rows samples, columns time steps.";
%feature("docstring") BeamLoading::get_G_unloaded "The unloaded gradient of the filling structure in V/m: rows samples,
columns time steps.";
%feature("docstring") BeamLoading::get_G_steady "The steady loaded gradient per sample in V/m.";
%feature("docstring") BeamLoading::get_wake_function "The short-range wake in V/(pC m), sample j at j dz behind the source.";
%feature("docstring") BeamLoading::get_Lcell "The cell length in m.";
%feature("docstring") BeamLoading::get_dt "The step dz between samples in mm (mm/c as a time step).";
%feature("docstring") BeamLoading::get_z0 "Where the structure starts in the holding element, in m.";
%feature("docstring") BeamLoading::get_z1 "Where the structure ends in the holding element, in m.";
%feature("docstring") BeamLoading::get_tfill "The fill time in mm/c (infinite for a standing-wave structure).";
VIRELOC_DOC_EFFECT_FORCE(BeamLoading)

%feature("docstring") BeamLoadingSW "Beam loading of a standing-wave cavity in time-based tracking: the missing
part of the cavity's field while it fills and as the beam current
(A) loads it, per cell (gradients MV/m, R/Q ohm/m), as forces in MeV/m.";
%feature("docstring") BeamLoadingSW::BeamLoadingSW "BeamLoadingSW(field, Q, R_over_Q, cells, mass, charge,
injection_fraction): the cavity, Q, R/Q in ohm/m, cell count, mass in
MeV/c^2 and charge in e of the beam, injection time in fill times.

R/Q multiplies a cell's gradient taken as the mean |Ez| over the cell
(the unloaded gradient of each cell is that mean): a charge q crossing a
cell with transit factor T lowers its gradient by (omega / 2) (R/Q) q T,
and the beam sees the element's field scaled by the cell's gradient over
its unloaded one. An R/Q quoted for the
accelerating voltage (the field times the transit factor) is T^2 times
this one: divide it by T^2 (for example 0.617 for cells of a pi-mode
structure crossed at c, T = pi / 4) before giving it here.

The cavity's state goes on from one call to the next: a bunch tracked by a
later call, at a later time, finds the cavity as the bunches before it left
it, filled again over the time between them with the loaded Q; a call that
starts no later than the one that began this state (the same bunch tracked
again, or autophase's runs) starts with the cavity as filled at injection.
Every bunch loads it, one of a single macro-particle too. A new t0 (as
autophase's trials set) also starts afresh.

The transit factors are tabulated and looked up with entrance times taken
from the field's t0 (less the entrance position, over one RF period at
any frequency), so the loading does not depend on where t = 0 is; they are
read through the cubic spline that passes through the table's nodes. In a
Volume each particle loads the cells along its path inside the cavity
since the last kick (its own time inside) and feels the gradient the cells
have at the kick, where the field is sampled.";
VIRELOC_DOC_EFFECT_FORCE(BeamLoadingSW)
%feature("docstring") BeamLoadingSW::get_TT1 "The transit-factor table of the first cell, a 21 x 21 x 21 array: entrance
beta_z i / 20, entrance time from t0 (less the entrance position)
(-1/2 + j / 20) RF periods, field ratio 1 - 0.04 k.";
%feature("docstring") BeamLoadingSW::get_TT2 "The transit-factor table of a full cell, a 21 x 21 x 21 array.";
%feature("docstring") BeamLoadingSW::get_Lcell "The cell length in m.";
%feature("docstring") BeamLoadingSW::get_tfill "The fill time 2 Q / omega in mm/c.";
%feature("docstring") BeamLoadingSW::get_tinj "The injection time after the generator starts, in mm/c.";

// ---- matter ----
%feature("docstring") StoppingPower "Energy loss in matter: a force row of magnitude dE/dx (MeV/m) against the
motion; the material from X0 (cm), Z, A (g/mol), density (g/cm^3), I (eV)
or by name. Electrons and positrons in air and water take tables from 10 keV
to 1 GeV, joined continuously below by the scaled Bethe formula and above by
the Bethe formula plus the radiative loss E/X0. Everything else takes the
Bethe formula without shell or density corrections: protons in water come
out 0.5 % low at 10 MeV and 0.75 % low at 100 MeV, muons above 1 GeV too high
(+7 % at 1 GeV, +19 % at 10 GeV, +32 % at 100 GeV).";
%feature("docstring") StoppingPower::StoppingPower "StoppingPower([X0, Z, A, density, I]) or (name): X0 in cm, A in g/mol,
density in g/cm^3, I in eV; the defaults make an inert effect. The name is
one of 'air', 'water', 'beryllium', 'lithium',
'liquid_hydrogen', 'titanium' or 'tungsten' (any case, no blanks); any other name
raises RuntimeError.";
%feature("docstring") StoppingPower::__assign__ "Makes this effect a copy of the other one (its material); returns it.";
VIRELOC_DOC_EFFECT_FORCE(StoppingPower)

%feature("docstring") EnergyStraggling "Random fluctuation of the ionisation loss in matter, as a force along the
motion in MeV/m; material as for StoppingPower. Every layer draws from the
Vavilov law of its kappa = xi / T_max: thin layers (kappa below 0.1) its
Landau-like body from a table with the rare hard collisions out to T_max
drawn one by one, so the shape and the variance xi T_max (1 - beta^2/2) are
both the law's; kappa 0.1 to 0.29 the tabulated law; 0.29 to 0.58 two half
layers from the table; up to 10 the Edgeworth series; above, a Gaussian with
the law's skewness. Each kick is drawn for the length it stands for.";
%feature("docstring") EnergyStraggling::EnergyStraggling "EnergyStraggling([X0, Z, A, density, I]) or (name): X0 in cm, A in g/mol,
density in g/cm^3, I in eV; the defaults make an inert effect. The name is
one of 'air', 'water', 'beryllium', 'lithium',
'liquid_hydrogen', 'titanium' or 'tungsten' (any case, no blanks); any other name
raises RuntimeError.";
VIRELOC_DOC_EFFECT_FORCE(EnergyStraggling)

%feature("docstring") MultipleCoulombScattering "Multiple Coulomb scattering in matter: random transverse kicks as force
rows in MeV/m; material as for StoppingPower. By default the width is
Wentzel's and the angles come from the core and tail: the single collisions
of the whole layer on screened atoms (Wentzel's screened Rutherford law, with
Thomas-Fermi screening and Moliere's Coulomb correction, per element Z^2 on
the nucleus up to its size and Z on the atomic electrons up to the largest
angle a free electron at rest allows, sin(theta) = m_e / M, while electrons
and positrons scatter on electrons to any angle): those above half of
Moliere's chi_c are drawn one by one, a Poisson number of them, the rest as a
Gaussian, each kick taking its share of the layer, so the kicks of a layer
add up to its distribution (Moliere's where his theory holds) however it is
cut. Large angles: a kick turns the direction by its whole angle, up to
backwards; in s-based tracking a particle whose direction turns past 90
degrees is lost (an Absorber says how many on one warning line); in a Volume
none is lost by its angle. disable_fruehwirth_model() draws a plain Gaussian of the Wentzel width, or of
the Highland width after disable_wentzel_model(), without its logarithmic
term unless enable_log_term() adds it.";
%feature("docstring") MultipleCoulombScattering::MultipleCoulombScattering "MultipleCoulombScattering([X0, Z, A, density, I]) or (name): X0 in cm, A in
g/mol, density in g/cm^3, I in eV; the defaults make an inert effect. The
name is one of 'air', 'water', 'beryllium', 'lithium',
'liquid_hydrogen', 'titanium' or 'tungsten' (any case, no blanks); any other name
raises RuntimeError.";
%feature("docstring") MultipleCoulombScattering::enable_log_term "Adds the logarithmic term 0.038 ln(Q^2 x / beta^2) to the Highland width,
x the thickness of the whole layer (the length of the element the effect is
attached to, or the step when called alone), so the width does not depend on
the number of kicks.";
%feature("docstring") MultipleCoulombScattering::disable_log_term "Leaves the logarithmic term out of the Highland width.";
%feature("docstring") MultipleCoulombScattering::enable_fruehwirth_model "Angles from the layer's single collisions, a Gaussian core and the
single-scattering tail (the default).";
%feature("docstring") MultipleCoulombScattering::disable_fruehwirth_model "Angles from a plain 2-d Gaussian of the width.";
%feature("docstring") MultipleCoulombScattering::enable_wentzel_model "Width from the Wentzel formula (the default): summed over the elements of
air (N, O, Ar by mass) and water (H2O), in proportion to the charge |Q|;
with the core and tail, the collisions' own angles.";
%feature("docstring") MultipleCoulombScattering::disable_wentzel_model "Width from the Highland formula; with the core and tail, the collisions'
angles scaled to its spread.";
VIRELOC_DOC_EFFECT_FORCE(MultipleCoulombScattering)

%feature("docstring") Absorber "A slab of matter: a field-free element carrying multiple scattering, energy
straggling and stopping power for one material (X0 cm, A g/mol, density
g/cm^3, I eV, or by name); length in m. All three effects are on by default;
the scattering takes Wentzel's width and draws the core-and-tail angles of
the absorber's single collisions, each of its kicks its share of the whole slab, so that the
angles behind it do not depend on the number of kicks, unless
disable_fruehwirth_model() asks for a Gaussian (of Wentzel's width, or
Highland's after disable_wentzel_model()). With the stopping power on, each
kick's straggling of a heavy particle has the variance of its whole step as
the particle slows down along it, so that the energy spread behind the slab
does not depend on the number of kicks either. Large angles: scattering turns
a particle by each kick's whole angle; in a Lattice a particle whose direction
turns past 90 degrees cannot go on along s and is lost, and the absorber then
writes one warning line saying how many of how many it lost by their angle
(slow electrons in thick windows: 1 MeV electrons lose about 60 % in 500 um
of titanium); in a Volume the scattering loses none by their angle. There are no nuclear interactions:
nothing is removed by inelastic collisions with nuclei.";
%feature("docstring") Absorber::Absorber "Absorber([length, X0, Z, A, density, I]) or (length, name): length in m
(finite, at least 0: a negative length raises RuntimeError), X0 in cm, A in
g/mol, density in g/cm^3, I in eV. The name is one of
'air', 'water', 'beryllium', 'lithium',
'liquid_hydrogen', 'titanium' or 'tungsten' (any case, no blanks); any other name
raises RuntimeError.";
VIRELOC_DOC_ELEMENT_CLONE(Absorber)
%feature("docstring") Absorber::enable_multiple_coulomb_scattering "Switches multiple Coulomb scattering on (the effects are rebuilt).";
%feature("docstring") Absorber::disable_multiple_coulomb_scattering "Switches multiple Coulomb scattering off (the effects are rebuilt).";
%feature("docstring") Absorber::enable_energy_straggling "Switches energy straggling on (the effects are rebuilt).";
%feature("docstring") Absorber::disable_energy_straggling "Switches energy straggling off (the effects are rebuilt).";
%feature("docstring") Absorber::enable_stopping_power "Switches the stopping power on (the effects are rebuilt).";
%feature("docstring") Absorber::disable_stopping_power "Switches the stopping power off (the effects are rebuilt).";
%feature("docstring") Absorber::enable_log_term "Adds the logarithmic term to the Highland width of the scattering.";
%feature("docstring") Absorber::disable_log_term "Leaves the logarithmic term out of the Highland width of the scattering.";
%feature("docstring") Absorber::enable_fruehwirth_model "Scattering angles from a Gaussian core with a single-scattering tail.";
%feature("docstring") Absorber::disable_fruehwirth_model "Scattering angles from a plain 2-d Gaussian.";
%feature("docstring") Absorber::enable_wentzel_model "Scattering width from the Wentzel formula.";
%feature("docstring") Absorber::disable_wentzel_model "Scattering width from the Highland formula.";
%feature("docstring") Absorber::set_shape "Limits the effects to the particles inside a transverse shape ('none',
'rectangular', 'circular') of half axes a, b in m (b = -1: b = a).";
%feature("docstring") Absorber::get_shape "The name of the transverse shape: 'none', 'rectangular' or 'circular'.";

// ---- collisions, multipole kicks, radiation ----
%feature("docstring") IntraBeamScattering "Coulomb collisions between the particles of one bunch (Monte Carlo of
small-angle Rutherford collisions over a density grid), as force rows in
MeV/m.";
%feature("docstring") IntraBeamScattering::IntraBeamScattering "IntraBeamScattering([nx, ny, nz, N_collisions]): grid nodes per axis (>= 2)
and collisions per particle and step (0: off; -1: impact parameters up to
the cell radius).";
VIRELOC_DOC_EFFECT_FORCE(IntraBeamScattering)

%feature("docstring") MultipoleKick "A static transverse multipole field By + i Bx = sum Bn[n] (x + i y)^n / n!
(T, Bn in T/m^n) added to the element it is attached to, as Lorentz force
rows in MeV/m.";
%feature("docstring") MultipoleKick::MultipoleKick "MultipoleKick([Bn]): the complex coefficients Bn in T/m^n (a number: one
coefficient).";
%feature("docstring") MultipoleKick::set_Bn "Replaces the coefficients Bn, complex, in T/m^n (NaN or infinity refused).";
%feature("docstring") MultipoleKick::get_Bn "The coefficients Bn, complex, in T/m^n.";
VIRELOC_DOC_EFFECT_FORCE(MultipoleKick)

%feature("docstring") IncoherentSynchrotronRadiation::IncoherentSynchrotronRadiation "IncoherentSynchrotronRadiation([stochastic, emit_photons]): the mean drag
(MeV/m), or the loss of the photons each particle emits at a kick (a Poisson
number with energies from the synchrotron spectrum), with or without photon
records. In an undulator it needs 10 kicks per period or more (kicks further
apart warn once per run). In a sector bend of a Lattice it reads the field
at each particle's place on the arc, turned into the arc's frame (so a
gradient's field grows with x), and the drag acts over the particle's own
path (1 + x/rho) dS: the damping is shared between the planes as the
radiation integrals say.";
VIRELOC_DOC_EFFECT_FORCE(IncoherentSynchrotronRadiation)

// ---- user effects ----
%feature("docstring") UserEffect "Base of collective effects written in Python: a subclass overrides
compute_force(bunch, S_mm, dS_mm) and compute_force(bunch_t, dt_mm), each
returning [force (N x 3, MeV/m), bunch of the particles it creates].";
%feature("docstring") UserEffect::UserEffect "UserEffect(): called from the __init__ of a Python subclass.";
%feature("docstring") UserEffect::compute_force "Override: (bunch, S_mm, dS_mm) with S, dS in mm, or (bunch_t, dt_mm) with dt
in mm/c; return [force, created bunch], force N x 3 in MeV/m for the
particles received.";
