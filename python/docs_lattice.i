// help() texts of the lattice, its views and the optics-only transfer line.
// Lengths, S and placement offsets in m (angles rad) at this interface;
// misalignment sigmas in mm and mrad; BPM readings in mm; corrector
// strengths in T mm.

%feature("docstring") Lattice "Beam line: an ordered sequence of elements, each with its offsets; a Lattice is an Element, so lattices nest. Lengths and S in m.";
%feature("docstring") Lattice::Lattice "Lattice() | (other) | (filename): an empty line, a copy (elements cloned), or a line read from a twiss-table file. A file that cannot be read, a used value that is not a finite decimal number, a PC header that is not greater than 0, or a MASS header below 0.0005 GeV (no charged particle) raises ValueError naming the line and the column or header; no lattice is made. A file's apertures (columns APERTYPE, APER_1 .. APER_4, in m) go on the elements: CIRCLE (radius APER_1), RECTANGLE (half widths APER_1, APER_2) and ELLIPSE (half axes APER_1, APER_2, the 'circular' shape); a half axis of 0 is no aperture (as on markers); any other type writes one warning naming it and the row and gives none. COLLIMATOR, RCOLLIMATOR and ECOLLIMATOR rows are drifts with their aperture.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Lattice)
%feature("docstring") Lattice::get_length "Total length of the line (m).";
%feature("docstring") Lattice::verbosity "Above 0, tracking draws a progress bar (int).";
%feature("docstring") Lattice::__assign__ "__assign__(other): the lattice becomes a copy of the other one (its elements cloned).";
%feature("docstring") Lattice::append "append(element[, x, y, z[, roll, pitch, yaw], reference]): appends a clone of the element, offsets in m, angles in rad, reference 'entrance', 'center' or 'exit'.";
%feature("docstring") Lattice::append_ref "append_ref(element[, x, y, z[, roll, pitch, yaw], reference]): appends the element itself (shared), offsets in m, angles in rad. A lattice that would come to hold itself, or lattices and volumes nested more than 1000 levels deep, raise ValueError.";
%feature("docstring") Lattice::insert "insert(lattice): appends clones of all elements of another lattice.";
%feature("docstring") Lattice::insert_ref "insert_ref(lattice): appends the elements of another lattice, shared (ValueError as for append_ref).";
%feature("docstring") Lattice::accept "accept(visitor): walks the elements with a Visitor or ConstVisitor.";
%feature("docstring") Lattice::size "Number of elements at the top level of the line.";
%feature("docstring") Lattice::__len__ "len(lattice): number of elements at the top level of the line.";
%feature("docstring") Lattice::get_lost_particles "The particles lost in the last run, one row each: x (mm) xp (mrad) y (mm) yp (mrad) t (mm/c) P (MeV/c) S_lost (m) mass (MeV/c^2) Q (e) N id. A particle whose coordinates stop being finite numbers in an element's integration step is lost where that step began.";
%feature("docstring") Lattice::get_transport_table "get_transport_table([format]) -> array: the last run's samples, one row each; a Bunch6d gives a 2-D array (row, column), a Beam of several bunches a 3-D array [bunch, row, column], before any run a 0 x n array; one column per %-identifier (default '%S %mean_x %mean_y %emitt_x %emitt_y': m, mm, mm, mm mrad, mm mrad). An identifier it does not know raises ValueError naming it.";
%feature("docstring") Lattice::get_survey "get_survey(X0=0, Y0=0, Z0=0, theta0=0, phi0=0, psi0=0) -> array: the floor survey of the design line,
one row for the line's start and one for the exit of each element (nested lattices give
their elements): S, X, Y, Z (m), THETA, PHI, PSI (rad). The global frame and angles are those
of the MAD-X SURVEY: Z along the start direction, X horizontal, Y up; THETA turns about Y
(a positive bend angle makes it fall), PHI is the elevation, PSI the roll. THETA and PSI
accumulate and are not wrapped (a ring of positive bends ends at THETA = -2 pi). Bends
turn the path on their arcs, a Volume from its s0 to its s1 plane, other elements run
straight; a record's roll (a vertical bend, a twiss file's TILT, a rolled cell) turns what
it holds. Offsets' translations, pitch and yaw are misalignments and do not enter.
The start point is in m, its angles in rad.";
%feature("docstring") Lattice::get_beam_at_screens "The beams recorded at the screens in the last run (list of Beam, one per placement of a screen, sorted by S; a screen in a cell placed several times with append_ref gives each pass, and so does a screen placed in a Volume that the line holds several times).";
%feature("docstring") Lattice::get_bunch_at_screens "The bunches recorded at the screens in the last run (list of Bunch6d, the first bunch of each placement of a screen, sorted by S; a screen in a cell placed several times with append_ref gives each pass, and so does a screen placed in a Volume that the line holds several times).";
%feature("docstring") Lattice::was_interrupted "True when the last run ended early because an element could not go on,
or because Ctrl-C stopped it.";
%feature("docstring") Lattice::track "track(bunch | beam) -> Bunch6d | Beam: a copy of the input tracked forward through the line (S in m).
Ctrl-C stops the run between elements, steps or blocks of particles and raises
KeyboardInterrupt; the table and the lost particles keep what was tracked. Every run
first clears the line's BPMs (readings NaN) and screens (empty), so a monitor the run
does not reach (outside a Lattice_view, behind an interruption) shows no older run.
An aperture set on the Lattice (set_aperture) acts on every element inside it, nested
lattices included, as if set on each: at the element's exit, in its own frame.";
%feature("docstring") Lattice::btrack "btrack(bunch | beam) -> Bunch6d | Beam: a copy of the input tracked backward through the line.";
%feature("docstring") Lattice::autophase "autophase(bunch) -> float: sets the unset phases and strengths by tracking the
whole bunch given forward through the line (a full track: its cost, its table
and lost particles); each element that asks for it is set from the bunch's
average particle as the bunch arrives there. A one-particle bunch, the
reference particle alone, is enough and is the cheap way: the phases are then
those of that particle, and a whole bunch moves them only through its
average and its collective effects. An RF element is put with phase 0 on
crest, and a phase set before (set_phid) stays as its offset from crest; a
magnet with P/q unset takes the momentum of the bunch as it arrives, with the
phases so set: a phase changed after autophase leaves the magnets at the
momentum of the phase before (set phid < 0 first for the chirp that a chicane,
R56 < 0, compresses). Returns the final momentum of the first
particle (MeV/c), NaN on failure.";
%feature("docstring") Lattice::set_t0 "set_t0(t0): sets the reference time of every time-dependent element (mm/c).";
%feature("docstring") Lattice::unset_t0 "Unsets the reference time of every time-dependent element (taken again on first use).";
%feature("docstring") Lattice::set_tt_nsteps "set_tt_nsteps(n): transport-table samples along the line (0: none; -1, the default: one after every element). With M top-level elements and the line's length L, the line samples at its entrance and at up to min(n, M) points spread by length; when n > M each element of length L_e also samples floor(L_e (n - M) / L) times inside it. A table so has at most n + 1 rows, fewer when those divisions round down: four equal elements with n = 22 give 1 + 4 + 4 x 4 = 21 rows.";
%feature("docstring") Lattice::set_sc_nsteps "set_sc_nsteps(n): n space-charge kicks along the line, spread by length (0: none); the elements' own kick counts become 0. n may not exceed the number of top-level elements (size()): a larger n is refused with one line on the error stream and nothing changes (a negative n too), so a one-element line takes 0 or 1; distribute_sc_nsteps(n) spreads more kicks over the elements instead.";
%feature("docstring") Lattice::set_cfx_nsteps "set_cfx_nsteps(n): number of collective-effect kicks along the line (0: none); a negative count is reported and changes nothing.";
%feature("docstring") Lattice::distribute_sc_nsteps "distribute_sc_nsteps(n): spreads n space-charge kicks over the elements in proportion to their lengths (n above the number of elements; more kick steps than memory can schedule raise RuntimeError and change nothing).";
%feature("docstring") Lattice::distribute_cfx_nsteps "distribute_cfx_nsteps(n): spreads n collective-effect kicks over the elements in proportion to their lengths (n above the number of elements).";
%feature("docstring") Lattice::set_width "set_width(width): full width of the transverse window of every element (m, at least 0; inf: unbounded); NaN or a negative width is reported and changes nothing.";
%feature("docstring") Lattice::set_height "set_height(height): full height of the transverse window of every element (m, at least 0; inf: unbounded); NaN or a negative height is reported and changes nothing.";
%feature("docstring") Lattice::get_width "Full width of the transverse window of the first element (m; inf for an empty line).";
%feature("docstring") Lattice::get_height "Full height of the transverse window of the first element (m; inf for an empty line).";
%feature("docstring") Lattice::get_rf_elements "The RF elements of the line, nested lattices and volumes included, in line order (list).";
%feature("docstring") Lattice::get_quadrupoles "The Quadrupole elements, nested ones included, in line order (list).";
%feature("docstring") Lattice::get_correctors "The Corrector elements, nested ones included, in line order (list).";
%feature("docstring") Lattice::get_multipoles "The Multipole elements (correctors included), nested ones included, in line order (list).";
%feature("docstring") Lattice::get_sextupoles "The Sextupole elements, nested ones included, in line order (list).";
%feature("docstring") Lattice::get_solenoids "The Solenoid elements, nested ones included, in line order (list).";
%feature("docstring") Lattice::get_lattices "The nested Lattice elements, in line order (list).";
%feature("docstring") Lattice::get_volumes "The Volume elements, in line order, descending into nested lattices and volumes (list).";
%feature("docstring") Lattice::get_screens "The Screen elements, nested ones and those placed in Volumes included, in line order (list).";
%feature("docstring") Lattice::get_sbends "The SBend elements, nested ones included, in line order (list).";
%feature("docstring") Lattice::get_drifts "The Drift elements, nested ones included, in line order (list).";
%feature("docstring") Lattice::get_coils "The Coil elements, nested ones included, in line order (list).";
%feature("docstring") Lattice::get_bpms "The Bpm elements, nested ones included, in line order (list).";
%feature("docstring") Lattice::get_ncorrectors "Number of correctors in the line.";
%feature("docstring") Lattice::get_nbpms "Number of beam-position monitors in the line.";
%feature("docstring") Lattice::__getitem__ "lattice[i] | lattice[a:b:c] | lattice[pattern]: the element of record i (top level; a negative i counts from the end, as for a list; out of range: IndexError); a slice gives a plain list of those elements, in place (not a new Lattice: editing them edits this line); for a shell pattern, the matching element itself when exactly one name matches, else the list of the matches (empty when none). Any other key raises TypeError.";
%feature("docstring") Lattice::get_elements_by_name "get_elements_by_name(pattern) -> element or list: the elements whose name matches the shell pattern, in line order, nested lattices included; exactly one match gives that element itself.";
%feature("docstring") Lattice::get_bpm_readings_per_bunch "get_bpm_readings() -> array: the BPM readings x, y (mm) of the last run, one row per BPM in
the order of get_bpms(), fresh noise on every call. A Bunch6d (or a Beam of one bunch) gives
an nB x 2 array [BPM, plane]; a Beam of several bunches an array [bunch, BPM, plane], the
shapes of get_transport_table. Each placement of a BPM reads its own pass: a BPM in a cell
placed several times with append_ref shows each pass. A BPM the run did not reach, or
that no particle crossed, reads NaN.";
%feature("docstring") Lattice::set_bpm_resolution "set_bpm_resolution(r) | (resolutions): the rms noise of every BPM, or one per BPM (mm).";
%feature("docstring") Lattice::get_bpm_resolution "The rms noise of each BPM (array, mm).";
%feature("docstring") Lattice::get_correctors_strengths "nC x 2 array of the correctors' horizontal and vertical strengths (T mm).";
%feature("docstring") Lattice::set_correctors_strengths "set_correctors_strengths(S): sets the correctors' strengths from an nC x 2 array (T mm).";
%feature("docstring") Lattice::vary_correctors_strengths "vary_correctors_strengths(dS): adds an nC x 2 array of increments to the correctors' strengths (T mm).";
%feature("docstring") Lattice::reset_correctors "Sets every corrector's strength to zero.";
%feature("docstring") Lattice::get_response_matrix "get_response_matrix(probe[, excitation]) -> 2 nB x 2 nC array: orbit response (mm per T mm) by central differences of excitation (T mm).";
%feature("docstring") Lattice::orbit_correction "orbit_correction(bunch[, cut]) | (R, bunch[, cut]) | (R, target, bunch[, cut]) -> Bunch6d: corrects the orbit towards target (nB x 2, mm) with the SVD inverse of R, singular values below cut x largest dropped.";
%feature("docstring") Lattice::scatter_elements "scatter_elements([type, ]sigma_x, sigma_y, sigma_z, sigma_roll, sigma_pitch, sigma_yaw[, reference]): random Gaussian misalignments (mm, mrad) of every element or of one type, named by its class ('SBend', 'Quadrupole', ...) or in lower case ('sbend', 'rf_element'). The drawn errors replace earlier errors and sit after the design placement (the offsets and roll given to append or insert, a twiss file's TILT, which turn an element together with its reference path and stay as they are): they move the magnet as a rigid body against the design orbit, in the line's frame at its entrance, so a bend rolled by psi kicks vertically (an on-axis particle leaves at y = -rho (1 - cos angle) psi, y' = -sin(angle) psi) and its exit moves with it.";
%feature("docstring") Lattice::align_elements "align_elements([type]): removes the errors of every element or of one type; the design placement (offsets and rolls of append or insert, a file's TILT) stays.";
%feature("docstring") Lattice::get_elements_offsets "One row per element, depth first: its whole offset, design placement and errors together, as dx, dy, dz in mm (not in m as append, insert and set_offsets take the offsets: 1000 times those, shifted by the pivot when rotated about the centre or exit) and the quaternion w, x, y, z.";
%feature("docstring") Lattice::set_elements_offsets "set_elements_offsets(M): sets the whole offsets from rows dx, dy, dz (mm, not m) and w, x, y, z, as get_elements_offsets gives them. The design placements stay: where a row differs from its element's design, the difference is an error that moves the magnet as a rigid body (a bend's exit moves with it), as scatter_elements does.";

%feature("docstring") Lattice_view "A stretch of a lattice, from a start to an end element (both included), tracked forward.";
%feature("docstring") Lattice_view::Lattice_view "Lattice_view(lattice, start, end): the stretch of the Lattice from element start to element end (top-level records). An end that comes before the start raises ValueError.";
%feature("docstring") Lattice_view::track "track(bunch | beam) -> Bunch6d | Beam: a copy of the input tracked forward through the stretch (S in m).";
%feature("docstring") Lattice_view::autophase "autophase(bunch) -> float: autophases the stretch by tracking the whole bunch
given through it, as Lattice.autophase does (a one-particle bunch is enough);
the final momentum of its first particle (MeV/c), NaN on failure.";
%feature("docstring") Lattice_view::get_transport_table "get_transport_table([format]) -> array: the stretch's samples, one row each; 2-D for one bunch, 3-D [bunch, row, column] for several, 0 x n before any run (default '%S %mean_x %mean_y %emitt_x %emitt_y': m, mm, mm, mm mrad, mm mrad). An identifier it does not know raises ValueError naming it.";

%feature("docstring") TransferLine "Beam line known by its optics: Twiss functions, phase advances and dispersion tabulated along S (m); linear map per step. Coordinates in mm and mrad.";
%feature("docstring") TransferLine::TransferLine "TransferLine([filename[, P_ref]]) | (other) | (twiss, P_ref[, DQ1, DQ2, ALFA]): from a twiss-table file or a matrix of columns S (m), BETX (m), ALFX, MUX (2 pi), BETY, ALFY, MUY[, DX (m), DPX, DY, DPY]; P_ref in MeV/c (finite, not 0; -1 with a file: the file's PC header), DQ1, DQ2, ALFA finite, else RuntimeError naming the argument. A file's dispersion and its DQ1, DQ2 are per PT (dE / P0 c) and are turned into per delta (dP / P0) alike, times the file's beta0. A file's coupling columns R11, R12 (m), R21 (1/m), R22 are carried: where they are not zero, BETX .. MUY are the eigenmodes' and each step maps x and y through the modes, (u; v) = V (x; y) with V = [[I, -Rbar], [R, I]] / sqrt(1 + det R) (Rbar the symplectic conjugate of R), as the optics program's coupled twiss means them (its one-turn matrix is V^-1 diag(Mx, My) V); the dispersion stays in x and y. A matrix table has no coupling columns. A twiss-table file that is refused (as Lattice(filename) refuses one, or empty, header-only, without its optics columns or a reference momentum) raises ValueError.";
%feature("docstring") TransferLine::__assign__ "__assign__(other): the line becomes a copy of the other one.";
%feature("docstring") TransferLine::get_length "Length of the line (m).";
%feature("docstring") TransferLine::get_P_ref "Reference momentum (MeV/c).";
%feature("docstring") TransferLine::get_DQ1 "Horizontal chromaticity (dimensionless).";
%feature("docstring") TransferLine::get_DQ2 "Vertical chromaticity (dimensionless).";
%feature("docstring") TransferLine::get_ALFA "Momentum compaction factor (dimensionless).";
%feature("docstring") TransferLine::get_nrows "Number of rows of the optics table.";
