// help() texts of the Volume and of its tracking options. At the interface
// placements, lengths and planes are in m and rad; inside the volume
// positions are in mm, momenta in MeV/c, times and time steps in mm/c.

// ---- TrackingOptions ----
%feature("docstring") TrackingOptions "Options of time-based tracking through a Volume (its second base, or given
to one tracking call): times and time steps in mm/c.";
%feature("docstring") TrackingOptions::TrackingOptions "TrackingOptions(): the default options (rk2, dt_mm infinite, no periodic
outputs).";
%feature("docstring") TrackingOptions::odeint_algorithm "The integrator: 'rk2' (default), 'rk4', 'rkf45', 'rkck', 'rk8pd',
'msadams', 'implicit_midpoint', 'leapfrog', 'yoshida4' or 'analytic'. The fixed-step schemes ('leapfrog',
'yoshida4', 'implicit_midpoint', 'analytic') take steps of dt_mm: with dt_mm unset (inf) the step is the
length of the volume (unless a period is shorter), which a warning naming dt_mm says once per run. 'analytic'
pushes exactly through the field at the start of each step: it holds only where the field is constant along
the path (the Volume's static fields, a ConstantField, drifts); in any field that varies along the path (an
undulator, a quadrupole, an RF or a map field) it is first order in dt_mm, and a run that chooses it there
says so in one line naming the element ('leapfrog' or 'yoshida4' keep second and fourth order). A step over
an element's entrance or exit plane is taken in parts, each in the field of its side, so that fields uniform
on either side of such planes are exact too.";
%feature("docstring") TrackingOptions::odeint_epsabs "Absolute error tolerance of the adaptive integrators (mm, MeV/c); default 1e-6. Each adaptive
step keeps the error estimate of every component of the orbit (positions in mm, momenta in MeV/c, proper time)
within odeint_epsabs + odeint_epsrel |component|. That is per step, not over the run. The default holds a beam
from a cathode: an electron just off it has a momentum of about 0.001 MeV/c, and its transverse momentum stays
a few 1e-4 MeV/c after the gun, so a relative part does not help there. With 1e-6 a 100 pC gun's emittance,
bunch length and energy spread on the exit plane come within 0.1 % of the converged run, with or without space
charge; 0.001 left the emittance up to 3.5 % off. A beam of 100 MeV/c or more may take 0.001: in the cases
measured (a quadrupole; an RF map and a solenoid at 0.1 and 1 GeV/c) its sizes and spreads moved by less than
1e-3 between 0.001 and 1e-9, at up to 1.6 times the speed. Through a linearly interpolated 1-D map
(RF_FieldMap_1d, Static_Magnetic_FieldMap_1d) the slope of the field, and so the field off the axis, jumps at
every node: the adaptive steps
end a little short of each node and go over it in one short step, so that the map's kicks converge as in a
smooth field, at about two steps per node crossed whatever the tolerance. The tolerance controls the orbit
only: the adaptive
codes turn a spin outside the integrator, by the Thomas-BMT rotation of each accepted step (fourth order, from
the fields at two points of the step's path), so |S| stays 1 and the spin is as right as the orbit it follows.
A negative or non-finite tolerance is refused when assigned (reported, the field unchanged); both tolerances 0
refuse to track.";
%feature("docstring") TrackingOptions::odeint_epsrel "Relative error tolerance of the adaptive integrators; default 0: each step's error estimate of a
component is held within odeint_epsabs + odeint_epsrel |component| (negative or non-finite: refused when
assigned, the field unchanged).";
%feature("docstring") TrackingOptions::backtrack_at_entrance "True: the beam is moved back to the entrance plane s0 before the run.";
%feature("docstring") TrackingOptions::verbosity "Amount of progress output (0: none).";
%feature("docstring") TrackingOptions::dt_mm "The integration time step in mm/c (negative: tracks backwards; 0 refuses to track; NaN is refused
when assigned: reported, the field unchanged). Left unset (inf, the default) the step is the length of the
volume unless a period is shorter: the adaptive integrators take it as their first trial, the fixed-step
schemes as their step, which a warning naming dt_mm says once per run.";
%feature("docstring") TrackingOptions::t_max_mm "The time (mm/c) at which the run stops; infinite: when the beam has left (NaN: refused when assigned).";
%feature("docstring") TrackingOptions::t_min_mm "The earliest time (mm/c) a run may reach: where a backward run stops (NaN: refused when assigned).";
%feature("docstring") TrackingOptions::tt_dt_mm "The period (mm/c) of the transport-table samples; 0: none. A negative or
non-finite period is refused when assigned (reported, the field unchanged); a run whose table would not fit in
memory (one row every tt_dt_mm until t_max_mm, or over a crossing of the volume at c) is refused.";
%feature("docstring") TrackingOptions::tt_select "Which particles the transport table samples: 'all', 'active',
'all_in_volume' or 'active_in_volume'.";
%feature("docstring") TrackingOptions::sc_dt_mm "The period (mm/c) of the space-charge kicks, by the Volume's own engine
(set_sc_engine) or else cvar.SC_engine; 0: none, unless the Volume has its own engine: a run then kicks every
hundredth of the Volume's length (or its length over its sc_nsteps) and says so in one line (negative or
non-finite: refused, the field unchanged). A particle that leaves through s0 or s1 carries the impulse of the
force over its time inside since the last kick.";
%feature("docstring") TrackingOptions::cfx_dt_mm "The period (mm/c) of the collective-effect kicks (negative or non-finite:
refused, the field unchanged). Each kick gives every particle the effects of each element for the time it
spent inside that element since the last kick (entering, leaving or crossing it within the period), so that
the result does not depend on the period nor on where the bunch stands when the kicks fall. 0 with effects
placed (or carried by the Volume): a run kicks every tenth of the Volume's length (or its length over its
cfx_nsteps) and says so in one line; 0 without effects: none.";
%feature("docstring") TrackingOptions::emission_nsteps "While the particles are emitted (their start times spread over dW), the
kick and table periods become dW / emission_nsteps. A particle emitted
within a phase gets at its first space-charge kick the space charge of the
time since its emission only, and at its second the half period that the
others got at the phase's start.";
%feature("docstring") TrackingOptions::emission_range "The emission periods hold for emission_range times the spread dW of the
start times (a finite number; other values are refused when assigned).";
%feature("docstring") TrackingOptions::wp_dt_mm "The period (mm/c) of the particle files written during the run; 0: none
(negative or non-finite: refused, the field unchanged).";
%feature("docstring") TrackingOptions::wp_basename "The base name of the particle files written every wp_dt_mm. Each file is put in place whole (never through a symbolic link nor into anything but a regular file); a run whose files could not all be written says how many, naming the first and the reason.";
%feature("docstring") TrackingOptions::wp_gzip "True: the particle files are compressed with gzip.";

// ---- Volume ----
%feature("docstring") Volume "Elements placed anywhere in space (placements in m and rad) between an
entrance plane s0 and an exit plane s1, tracked in time through their
superposed fields (positions mm, momenta MeV/c, times mm/c, E V/m, B T).";
%feature("docstring") Volume::Volume "Volume([other]): an empty volume, or a copy of another one (its elements
cloned).";
%feature("docstring") Volume::__assign__ "Makes this volume a copy of the other one (its elements cloned).";
%feature("docstring") Volume::__getitem__ "volume[i]: the placed element i (Bpm elements excluded, no negative
indices); volume['pattern']: the elements whose name matches, one alone
or a list.";
%feature("docstring") Volume::__len__ "The number of placed elements, Bpm elements excluded.";
%feature("docstring") Volume::get_length "The length of the volume in m: the distance between s0 and s1 unless set.";
%feature("docstring") Volume::set_length "Sets the length reported for the volume, L in m; NaN goes back to the
distance between s0 and s1; an infinite length is reported and changes nothing.";
%feature("docstring") Volume::add_ref "Places the element, lattice or volume itself (shared) at x, y, z in m,
optionally turned by roll, pitch, yaw in rad, its 'entrance' (or the
named reference point) at that place. A volume that would come to hold
itself, or nesting more than 1000 levels deep, raise ValueError.";
%feature("docstring") Volume::add "Places a copy of the element, lattice or volume at x, y, z in m,
optionally turned by roll, pitch, yaw in rad, its 'entrance' (or the
named reference point) at that place. A volume that would come to hold
itself, or nesting more than 1000 levels deep, raise ValueError.";
%feature("docstring") Volume::clear "Removes every placed element.";
%feature("docstring") Volume::size "The number of placed elements, Bpm elements excluded.";
%feature("docstring") Volume::set_t0 "Sets the reference time of every time-dependent element placed in the
volume, t0 in mm/c.";
%feature("docstring") Volume::unset_t0 "Unsets the reference time of every placed element, to be found again.";
%feature("docstring") Volume::get_lost_particles "The particles lost in the last run, one row each: X Px Y Py Z Pz t_lost mass
Q N id (mm, MeV/c, mm/c, MeV/c^2, e).";
%feature("docstring") Volume::get_beam_at_s0 "The beam recorded on the entrance plane s0 in the last run (a copy).";
%feature("docstring") Volume::get_beam_at_s1 "The beam recorded on the exit plane s1 in the last run (a copy).";
%feature("docstring") Volume::get_bunch_at_s0 "The first bunch recorded on s0 in the last run (empty before any run).";
%feature("docstring") Volume::get_bunch_at_s1 "The first bunch recorded on s1 in the last run (empty when nothing arrived).";
%feature("docstring") Volume::get_beam_at_screens "The beams recorded on the placed screens in the last run, a list. One list per Volume object: for a Volume placed several times in a line, each placement's record is the line's (Lattice.get_beam_at_screens). Only crossings within the run are recorded, found in the macro step after which the particle is seen on the other side; crossings within one macro step that bring it back are not seen and stay unrecorded.";
%feature("docstring") Volume::get_beam_at_tt_screens "The beams recorded on the transport-table screens in the last run, a list. Only crossings within the run are recorded, found in the macro step after which the particle is seen on the other side; crossings within one macro step that bring it back are not seen and stay unrecorded.";
%feature("docstring") Volume::get_bunch_at_screens "The first bunch recorded on each placed screen in the last run, a list. Only crossings within the run are recorded, found in the macro step after which the particle is seen on the other side; crossings within one macro step that bring it back are not seen and stay unrecorded.";
%feature("docstring") Volume::get_bunch_at_tt_screens "The first bunch recorded on each transport-table screen in the last run, a list. Only crossings within the run are recorded, found in the macro step after which the particle is seen on the other side; crossings within one macro step that bring it back are not seen and stay unrecorded.";
%feature("docstring") Volume::get_transport_table "The table sampled every tt_dt_mm in the last run, the columns chosen by the
format (default '%mean_Z %mean_X %mean_Y %emitt_x %emitt_y': mm, mm mrad):
a 2-D array (row, column) for one bunch, 3-D [bunch, row, column] for several,
0 x n before any run. An identifier it does not know raises ValueError naming it.";
%feature("docstring") Volume::get_transport_table_from_screens "The table of the screen crossings of the last run, columns chosen by the
format (default '%S %mean_x %mean_y %emitt_x %emitt_y': m, mm, mm mrad): a
2-D array (row, column) for one bunch, 3-D [bunch, row, column] for several,
0 x n without a screen crossing. An identifier it does not know raises ValueError naming it.";
%feature("docstring") Volume::get_static_Efield "The uniform static electric field [Ex, Ey, Ez] (V/m) filling the volume.";
%feature("docstring") Volume::get_static_Bfield "The uniform static magnetic field [Bx, By, Bz] (T) filling the volume.";
%feature("docstring") Volume::set_static_Efield "Sets the uniform static electric field filling the volume, Ex, Ey, Ez in V/m (finite; else reported, nothing changed).";
%feature("docstring") Volume::set_static_Bfield "Sets the uniform static magnetic field filling the volume, Bx, By, Bz in T (finite; else reported, nothing changed).";
%feature("docstring") Volume::track "Tracks a Bunch6dT or BeamT in time from where it is and returns it at the
end, or a Bunch6d or Beam from s0 and returns it as recorded on s1; optional
TrackingOptions for this call (times in mm/c). Ctrl-C stops the run between
time steps or blocks of particles and raises KeyboardInterrupt; what the
steps before recorded (s1, screens, table) stays.";
%feature("docstring") Volume::btrack "Tracks a Bunch6dT or BeamT backwards in time and returns it; optional
TrackingOptions for this call (times in mm/c).";
%feature("docstring") Volume::autophase "Puts every RF element with an unset t0 on crest with the bunch's average
particle (a Particle, Bunch6d or Bunch6dT); returns that particle's
momentum at s1 in MeV/c (NaN when it does not arrive).";
%feature("docstring") Volume::get_nbpms "The number of Bpm elements placed in the volume.";
%feature("docstring") Volume::get_ncorrectors "The number of Corrector elements placed in the volume.";
%feature("docstring") Volume::get_rf_elements "The placed RF elements, in placement order, a list.";
%feature("docstring") Volume::get_quadrupoles "The placed Quadrupole elements, in placement order, a list.";
%feature("docstring") Volume::get_multipoles "The placed Multipole elements (correctors included), in placement order, a list.";
%feature("docstring") Volume::get_sextupoles "The placed Sextupole elements, in placement order, a list.";
%feature("docstring") Volume::get_correctors "The placed Corrector elements, in placement order, a list.";
%feature("docstring") Volume::get_solenoids "The placed Solenoid elements, in placement order, a list.";
%feature("docstring") Volume::get_screens "The placed Screen elements, in placement order, a list.";
%feature("docstring") Volume::get_sbends "The placed SBend elements, in placement order, a list.";
%feature("docstring") Volume::get_drifts "The placed Drift elements, in placement order, a list.";
%feature("docstring") Volume::get_coils "The placed Coil elements, in placement order, a list.";
%feature("docstring") Volume::get_bpms "The placed Bpm elements, in placement order, a list.";
%feature("docstring") Volume::get_elements_by_name "The placed elements, then the Bpm elements, whose name matches the shell
pattern: one element alone, else a list.";
%feature("docstring") Volume::accept "Walks the visitor over the volume, then each placed element (Bpm elements
excluded) until its should_stop() says to end.";
%feature("docstring") Volume::scatter_elements "Random Gaussian offsets of the placed elements (of one type, or all): sigmas
of x, y, z in mm and of roll, pitch, yaw in mrad.";
%feature("docstring") Volume::align_elements "Resets the offsets of the placed elements (of one type, or all) to none.";
%feature("docstring") Volume::get_s0 "The entrance plane s0 as a Frame (origin in mm).";
%feature("docstring") Volume::get_s1 "The exit plane s1 as a Frame (origin in mm).";
%feature("docstring") Volume::set_s0_from_s1 "Puts the entrance plane s0 a path length L (m) before s1, following the
bunch's average particle backwards.";
%feature("docstring") Volume::set_s1_from_s0 "Puts the exit plane s1 a path length L (m) after s0, following the bunch's
average particle.";
%feature("docstring") Volume::get_path_length "The path length (m) of the bunch's average particle from s0 to s1.";
