// help() texts of the bunches, the trains of bunches, their statistics and
// Twiss records and the transport table. Units: x, y, X, Y, Z mm; xp, yp
// mrad; t mm/c; momenta MeV/c; energies MeV; S m; forces MeV/m.

// ---- what the two bunches share ----
%define VIRELOC_DOC_BUNCH_COMMON(CLASS, PARTICLE, INFO)
%feature("docstring") CLASS::load "load(filename) -> bool: replaces the whole bunch by the one of a native bunch file; on failure (False) the bunch stays as it was. A file of another kind (a beam file, a time-based bunch with emission times) or with more data than its counts describe is refused, naming what it holds; a file that cannot be opened is reported with the reason.";
%feature("docstring") CLASS::save "save(filename) -> bool: writes the bunch to a native bunch file, replacing it only once everything is written. A time-based bunch with emission times (t0 other than -inf, as from a cathode) keeps them in a block after the record, which readers of the record alone pass over; other files are the record alone. The file keeps no spins nor magnetic moments: loaded back, every particle has spin 0 and moment NaN, and a save of particles that carry spins says so in a warning line. Like every file the library writes, it is never written through a symbolic link nor into anything but a regular file, and a failed write leaves the old file (False, with a line naming the file and the reason).";
%feature("docstring") CLASS::save_as_dst_file "save_as_dst_file(filename, frequency) -> bool: writes the good particles as a DST file; frequency in MHz, finite and not 0 (otherwise nothing is written and the result is False). Like every file the library writes, it is never written through a symbolic link nor into anything but a regular file, and a failed write leaves the old file (False, with a line naming the file and the reason).";
%feature("docstring") CLASS::save_as_sdds_file "save_as_sdds_file(filename[, description]) -> bool: writes the bunch as an SDDS file with the given (or the default) description text. A time-based bunch with emission times gets the column t_emit (s), each particle's emission time, after the column p. Like every file the library writes, it is never written through a symbolic link nor into anything but a regular file, and a failed write leaves the old file (False, with a line naming the file and the reason).";
%feature("docstring") CLASS::size "Number of particles in the bunch, lost ones included.";
%feature("docstring") CLASS::resize "resize(n): makes the bunch hold n particles (new ones zero-filled).";
%feature("docstring") CLASS::clear "Empties the bunch and sets its coasting length to 0 (mm).";
%feature("docstring") CLASS::coasting "Coasting period length (mm); 0 for a bunched beam.";
%feature("docstring") CLASS::set_coasting "set_coasting(L): sets the coasting period length L (mm); 0 for a bunched beam.";
%feature("docstring") CLASS::append "append(bunch) | append(M): appends copies of another bunch's particles, or the particles of a phase-space matrix M (NumPy, rows as for the matrix constructor).";
%feature("docstring") CLASS::get_average_particle "get_average_particle([selector]) -> PARTICLE: the mean of the selected (default: good) particles, in the particle's units.";
%feature("docstring") CLASS::get_population "get_population([selector]) -> float: number of real particles (sum of N) of the selected (default: good) particles.";
%feature("docstring") CLASS::get_ngood "get_ngood([selector]) -> int: number of selected (default: good) macro-particles.";
%feature("docstring") CLASS::get_nlost "Number of macro-particles that are not good (lost or decayed).";
%feature("docstring") CLASS::get_total_charge "get_total_charge([selector]) -> float: total charge sum(N Q) of the selected (default: good) particles (e).";
%feature("docstring") CLASS::set_lifetime "set_lifetime(mean): draws exponential random lifetimes of the given mean (mm/c) for the particles not lost; +inf makes them stable. NaN and -inf are reported and change nothing.";
%feature("docstring") CLASS::set_polarization "set_polarization(a, S) | (a, P) | (a, P, x, y, z): sets the anomalous magnetic moment a and the spins: rows of a 3-column matrix S, or a fraction P polarised along +y or along (x, y, z), the rest isotropic (P clamped to [0, 1]). a = NaN only clears the moments; an infinite a, and spins or a direction that are not finite, are reported and change nothing.";
%feature("docstring") CLASS::get_info "get_info([selector]) -> INFO: statistics (means, sigmas, emittances, Twiss) of the selected (default: good) particles. The reference is the first particle (id 0) when selected, else the centroid; a warning says so only when that particle is lost (not when the selector leaves a good one out, as one not yet emitted).";
%feature("docstring") CLASS::get_bunch_temperature "Temperature [Tx, Ty, Tz]: variance of the per-axis kinetic energy P_i^2 / (2 mass) of the good particles, per species, summed over the species (keV^2).";
%feature("docstring") CLASS::get_particle "get_particle(i) -> PARTICLE: particle i in place, like bunch[i]; IndexError beyond the end.";
%feature("docstring") CLASS::__len__ "len(bunch): number of particles held, lost ones included. The bunches that Lattice.track, Lattice.btrack and Volume.track return no longer hold the particles lost on the way (get_lost_particles() of the line has them), so there it is the number of good particles.";
%enddef

VIRELOC_DOC_BUNCH_COMMON(Bunch6d, Particle, Bunch6d_info)
%feature("docstring") Bunch6d::get_info "get_info([selector]) -> Bunch6d_info: statistics (means, sigmas, emittances, Twiss) of the selected (default: good) particles. The emittances are normalised by P0/m0 of the reference particle: the particle with id 0; once lost, that particle as it was where it was lost (held in the bunch marked lost, or removed by tracking), so one reference holds across its loss along a line; otherwise (no such particle, or one lost with a mass or momentum not finite) the centroid of the good particles, with a warning when that particle was lost.";
VIRELOC_DOC_BUNCH_COMMON(Bunch6dT, ParticleT, Bunch6dT_info)

%feature("docstring") Bunch6d "s-based bunch: macro-particles described at one position S (m), with x, y (mm), xp, yp (mrad), t (mm/c), Pc (MeV/c).";
%feature("docstring") Bunch6d::Bunch6d "Bunch6d([N]) | (filename) | (M[, S]) | (mass, population, Q, M) | (mass, population, Q, Pref, twiss, N[, sigma_cut]) | (generator, N):
empty, from a file, from a phase-space matrix M (x xp y yp t Pc mass Q [N [id]], S in m; or 6/7 columns with mass in MeV/c^2, population, Q in e),
a matched Gaussian bunch (Pref in MeV/c, Bunch6d_twiss, cut in sigmas) or a Bunch6dT_Generator cathode description (another description, or one make_bunch cannot sample, raises ValueError).
sigma_cut > 0 redraws every normal number beyond sigma_cut standard deviations (0: no cut). The transverse planes are then scaled to the emittance asked for,
the longitudinal plane is not: its rms length and spread are those of the cut normal, 0.540, 0.880, 0.987 times sigma_t and sigma_pt at cuts 1, 2, 3.
Particles whose energy falls below the rest energy (an energy spread that reaches it) are lost at S = 0, with a warning that counts them.
A bunch from a cathode description is described by slopes against the momentum of particle 0, and its get_info() normalises by that momentum:
for an emission of momenta near 0 in every direction these figures (emittances of hundreds of mm mrad for an emission of 0.5 eV) are not the
momentum-based ones; use Bunch6dT(generator, N).get_info() for the statistics of the emission.
A matrix row with a number that is not finite or a Pc that is not greater than 0 raises RuntimeError naming the first such row (counted from 0).";
%feature("docstring") Bunch6d::S "Position of the bunch along the line (m).";
%feature("docstring") Bunch6d::get_S "Position of the bunch along the line (m).";
%feature("docstring") Bunch6d::set_S "set_S(S): sets the position of the bunch along the line (m).";
%feature("docstring") Bunch6d::set_phase_space "set_phase_space(M): sets the coordinates from a 6-column matrix x (mm), xp (mrad), y (mm), yp (mrad), t (mm/c), Pc (MeV/c), optionally id. A row with a number that is not finite or a Pc that is not greater than 0 is reported (naming the first) and changes nothing.";
%feature("docstring") Bunch6d::get_phase_space "get_phase_space([format[, which]]) -> array: one row per particle ('good' or 'all'; none left gives 0 rows), one column per %-identifier of format (default '%x %xp %y %yp %t %Pc': mm, mrad, mm, mrad, mm/c, MeV/c). An identifier it does not know (a known one followed by more letters, digits or underscores included) raises ValueError naming it.";
%feature("docstring") Bunch6d::get_reference_particle "get_reference_particle(out) -> bool: copies into out the particle of id 0 (True): good, or as it was where it was lost (held marked lost, or removed by tracking); else the average particle of the good ones (False), also when that particle was lost with a mass or momentum not finite.";
%feature("docstring") Bunch6d::get_t_mean "Mean arrival time t of the good particles (mm/c).";
%feature("docstring") Bunch6d::get_t_min "Earliest arrival time t of the good particles (mm/c).";
%feature("docstring") Bunch6d::get_t_max "Latest arrival time t of the good particles (mm/c).";
%feature("docstring") Bunch6d::apply_force "apply_force(F, dS_mm): moves every good particle dS_mm (mm) along z under the constant force of its row of F (N x 3, MeV/m): positions, t and momentum change; a NaN Fx marks it lost.";
%feature("docstring") Bunch6d::kick "kick(F, dS_m): momentum kick of every good particle by the force of its row of F (N x 3, MeV/m) over its flight time through dS_m (m); positions unchanged.";
%feature("docstring") Bunch6d::drift "drift(dS_m): moves every good particle along its direction over dS_m (m) of path along the line.";
%feature("docstring") Bunch6d::displaced "displaced(dx, dy, dz[, dt]) | (dx, dy, dz, dt, roll, pitch, yaw) -> Bunch6d: a copy shifted by dx, dy, dz (mm) and dt (mm/c) and turned by roll, pitch, yaw (mrad).";
%feature("docstring") Bunch6d::remove_lost_particles_count "remove_lost_particles() -> int: moves the particles that are not good out of the bunch and gives their number.";
%feature("docstring") Bunch6d_QR "Bunch6d.QR(mass, population, Q, Pref, twiss, N[, sigma_cut]) -> Bunch6d: the matched bunch of the Twiss constructor from quasi-random numbers (mass MeV/c^2, Q e, Pref MeV/c).";

%feature("docstring") Bunch6dT "Time-based bunch: macro-particles described at one time t (mm/c), with X, Y, Z (mm) and Px, Py, Pz (MeV/c).";
%feature("docstring") Bunch6dT::Bunch6dT "Bunch6dT([N]) | (filename) | (M) | (mass, population, Q, M) | (bunch6d[, S[, backward]]) | (bunch6d, frame[, backward]) | (mass, population, Q, Pref, twiss, N[, sigma_cut]) | (generator, N):
empty, from a file, from a phase-space matrix M (X Px Y Py Z Pz [mass Q [N [t0 [id]]]], mm and MeV/c), an s-based bunch at the plane z = 1000 S mm (S in m)
or at a frame's x-y plane, a matched Gaussian bunch (Pref in MeV/c, Bunch6dT_twiss) or a Bunch6dT_Generator description (one make_bunch cannot sample raises ValueError).
sigma_cut > 0 redraws every normal number beyond sigma_cut standard deviations (0: no cut). The transverse planes are then scaled to the emittance asked for,
the longitudinal plane is not: its rms length and spread are those of the cut normal, 0.540, 0.880, 0.987 times sigma_z and sigma_pz at cuts 1, 2, 3.
A matrix row with a number that is not finite (t0 may be -inf) raises RuntimeError naming the first such row (counted from 0); particles at rest are allowed.";
%feature("docstring") Bunch6dT::t "Bunch time t (mm/c).";
%feature("docstring") Bunch6dT::get_t "Bunch time t (mm/c).";
%feature("docstring") Bunch6dT::set_phase_space "set_phase_space(M): sets the coordinates from a 6-column matrix X (mm), Px (MeV/c), Y (mm), Py (MeV/c), Z (mm), Pz (MeV/c), optionally id. A row with a number that is not finite raises RuntimeError naming the first such row, with the bunch unchanged.";
%feature("docstring") Bunch6dT::get_phase_space "get_phase_space([format[, which]]) -> array: one row per particle ('good' or 'all'; none left gives 0 rows), one column per %-identifier of format (default '%X %Px %Y %Py %Z %Pz': mm and MeV/c). An identifier it does not know (a known one followed by more letters, digits or underscores included) raises ValueError naming it.";
%feature("docstring") Bunch6dT::get_reference_particle "get_reference_particle(out[, selector]) -> bool: copies into out the selected particle of id 0 (True) or else the mean of the selected particles (False).";
%feature("docstring") Bunch6dT::get_S_mean "get_S_mean([x]) -> float: mean Z of the good particles weighted by 1/beta_z, (sum Z/beta_z - x) / sum 1/beta_z with Z in mm, given in m (0 without good particles).";
%feature("docstring") Bunch6dT::get_S_min "Smallest Z of the good particles (m); +inf without good particles.";
%feature("docstring") Bunch6dT::get_S_max "Largest Z of the good particles (m); -inf without good particles.";
%feature("docstring") Bunch6dT::kick "kick(F, dt[, selector]): momentum kick F dt / 1000 (MeV/c) of the selected particles, F an N x 3 matrix in MeV/m, dt in mm/c.";
%feature("docstring") Bunch6dT::apply_force "apply_force(F, dt[, selector]): advances every good particle over dt (mm/c) under the constant force of its row of F (N x 3, MeV/m); then t += dt.";
%feature("docstring") Bunch6dT::drift "drift(dt): moves every good particle along its velocity over dt (mm/c); then t += dt.";
%feature("docstring") Bunch6dT::displaced "displaced(dX, dY, dZ[, dt[, roll[, pitch[, yaw]]]]) -> Bunch6dT: the good particles turned by roll, pitch, yaw (mrad), shifted by dX, dY, dZ (mm), at time t + dt (mm/c).";

// ---- trains ----
%define VIRELOC_DOC_TRAIN(CLASS, BUNCH)
%feature("docstring") CLASS::size "Number of bunches in the train.";
%feature("docstring") CLASS::load "load(filename) -> bool: replaces the train by the one of a native beam file; on failure (False) it stays as it was. A bunch file, or a file with more data than its counts describe, is refused, naming what it holds.";
%feature("docstring") CLASS::save "save(filename) -> bool: writes the whole train to a native beam file (a time-based train with emission times keeps them in a block after the record). The file keeps no spins nor magnetic moments: loaded back, every particle has spin 0 and moment NaN, and a save of particles that carry spins says so in a warning line. Like every file the library writes, it is never written through a symbolic link nor into anything but a regular file, and a failed write leaves the old file (False, with a line naming the file and the reason).";
%feature("docstring") CLASS::__len__ "len(beam): number of bunches in the train.";
%enddef
VIRELOC_DOC_TRAIN(Beam, Bunch6d)
VIRELOC_DOC_TRAIN(BeamT, Bunch6dT)

%feature("docstring") Beam "Train of s-based bunches (Bunch6d), index 0 first; bunches enter and leave it as copies.";
%feature("docstring") Beam::Beam "Beam() | (bunch) | (n, bunch, dt): empty, one copy of a Bunch6d, or n copies spaced by dt (mm/c) in mean arrival time.";
%feature("docstring") Beam::append "append(bunch) | (bunch, dt) | (n, bunch, dt): appends a copy as it is, or shifted in t to lie dt (mm/c) after the last bunch, or n such copies.";
%feature("docstring") Beam::__assign__ "__assign__(bunch | beam) -> Beam: the train becomes one copy of the bunch, or a copy of the other train; gives this train.";

%feature("docstring") BeamT "Train of time-based bunches (Bunch6dT), index 0 first; bunches enter and leave it as copies.";
%feature("docstring") BeamT::BeamT "BeamT() | (bunch) | (n, bunch, dt) | (beam[, frame[, backward]]): empty, one Bunch6dT, n copies spaced by dt (mm along Z), or a Beam converted at each bunch's S (m) or at a frame's x-y plane.";
%feature("docstring") BeamT::append "append(bunch) | (bunch, dt) | (n, bunch, dt): appends a copy as it is, or moved along Z to lie dt (mm) beyond the last bunch, or n such copies.";

// ---- statistics records ----
%define VIRELOC_DOC_INFO_COMMON(CLASS)
%feature("docstring") CLASS::mean_Px "Mean momentum component Px (MeV/c).";
%feature("docstring") CLASS::mean_Py "Mean momentum component Py (MeV/c).";
%feature("docstring") CLASS::mean_Pz "Mean momentum component Pz (MeV/c).";
%feature("docstring") CLASS::mean_K "Mean kinetic energy (MeV).";
%feature("docstring") CLASS::mean_E "Mean total energy (MeV).";
%feature("docstring") CLASS::mean_Sx "Mean spin component Sx.";
%feature("docstring") CLASS::mean_Sy "Mean spin component Sy.";
%feature("docstring") CLASS::mean_Sz "Mean spin component Sz.";
%feature("docstring") CLASS::sigma_E "RMS spread of the total energy (MeV).";
%feature("docstring") CLASS::emitt_x "Normalised plain rms emittance in x (mm mrad): the area of the whole (x, x') distribution, dispersion included; see emitt_x_betatron.";
%feature("docstring") CLASS::emitt_y "Normalised plain rms emittance in y (mm mrad): the area of the whole (y, y') distribution, dispersion included; see emitt_y_betatron.";
%feature("docstring") CLASS::emitt_x_betatron "Normalised betatron (dispersion-corrected) rms emittance in x (mm mrad): that of the beam at fixed momentum, the correlations of x and x' with the momentum deviation taken out. It, alpha_x and beta_x describe one ellipse: beta_x times the geometric betatron emittance is sigma_x^2 - (disp_x sigma_delta)^2. Equals emitt_x without dispersion.";
%feature("docstring") CLASS::emitt_y_betatron "Normalised betatron (dispersion-corrected) rms emittance in y (mm mrad): that of the beam at fixed momentum; with alpha_y and beta_y it describes one ellipse. Equals emitt_y without dispersion.";
%feature("docstring") CLASS::emitt_4d "Normalised transverse 4d emittance (mm mrad)^2.";
%feature("docstring") CLASS::emitt_6d "Normalised 6d emittance (product of the three planes' units).";
%feature("docstring") CLASS::alpha_x "Twiss alpha in x (dimensionless) of the betatron ellipse (dispersion taken out, see emitt_x_betatron).";
%feature("docstring") CLASS::alpha_y "Twiss alpha in y (dimensionless) of the betatron ellipse (see emitt_y_betatron).";
%feature("docstring") CLASS::alpha_z "Twiss alpha in the longitudinal plane (dimensionless): -<z delta> / emittance of the plain longitudinal ellipse.";
%feature("docstring") CLASS::beta_x "Twiss beta in x (m, i.e. mm/mrad) of the betatron ellipse (dispersion taken out, see emitt_x_betatron).";
%feature("docstring") CLASS::beta_y "Twiss beta in y (m, i.e. mm/mrad) of the betatron ellipse (see emitt_y_betatron).";
%feature("docstring") CLASS::disp_x "Horizontal dispersion (mm per permille of energy deviation, for a time-based bunch of Pz deviation; i.e. m).";
%feature("docstring") CLASS::disp_y "Vertical dispersion (mm per permille of energy deviation, for a time-based bunch of Pz deviation; i.e. m).";
%feature("docstring") CLASS::disp_px "Dispersion of the horizontal slope (mrad per permille).";
%feature("docstring") CLASS::disp_py "Dispersion of the vertical slope (mrad per permille).";
%feature("docstring") CLASS::rmax "Largest radius of the selected particles (mm).";
%feature("docstring") CLASS::rmax90 "Radius holding 90% of the particles (mm).";
%feature("docstring") CLASS::rmax99 "Radius holding 99% of the particles (mm).";
%feature("docstring") CLASS::rmax99p9 "Radius holding 99.9% of the particles (mm).";
%feature("docstring") CLASS::xmax "Largest |x| of the selected particles (mm).";
%feature("docstring") CLASS::xmax90 "|x| holding 90% of the particles (mm).";
%feature("docstring") CLASS::xmax99 "|x| holding 99% of the particles (mm).";
%feature("docstring") CLASS::ymax "Largest |y| of the selected particles (mm).";
%feature("docstring") CLASS::ymax90 "|y| holding 90% of the particles (mm).";
%feature("docstring") CLASS::ymax99 "|y| holding 99% of the particles (mm).";
%feature("docstring") CLASS::transmission "Transmission: the real particles (sum of N) of the selected particles.";
%enddef
VIRELOC_DOC_INFO_COMMON(Bunch6d_info)
VIRELOC_DOC_INFO_COMMON(Bunch6dT_info)

%feature("docstring") Bunch6d_info "Statistics of an s-based bunch (Bunch6d.get_info), one row of a transport table: S in m, positions mm, slopes mrad, t mm/c, momenta MeV/c, energies MeV, emittances mm mrad.";
%feature("docstring") Bunch6d_info::Bunch6d_info "Bunch6d_info(): a record of zeros (an empty bunch).";
%feature("docstring") Bunch6d_info::get_bunch_info "get_bunch_info([format]) -> list of float: the fields named by the %-identifiers of format (default '%S %mean_x %mean_y %emitt_x %emitt_y'), in their units. An identifier it does not know (a known one followed by more letters, digits or underscores included) raises ValueError naming it.";
%feature("docstring") Bunch6d_info::S "Position of the bunch (m).";
%feature("docstring") Bunch6d_info::mean_x "Mean horizontal position (mm).";
%feature("docstring") Bunch6d_info::mean_y "Mean vertical position (mm).";
%feature("docstring") Bunch6d_info::mean_t "Mean arrival time (mm/c).";
%feature("docstring") Bunch6d_info::mean_xp "Mean horizontal slope (mrad).";
%feature("docstring") Bunch6d_info::mean_yp "Mean vertical slope (mrad).";
%feature("docstring") Bunch6d_info::mean_P "Mean momentum (MeV/c).";
%feature("docstring") Bunch6d_info::sigma_x "RMS horizontal size (mm).";
%feature("docstring") Bunch6d_info::sigma_y "RMS vertical size (mm).";
%feature("docstring") Bunch6d_info::sigma_t "RMS bunch length in time (mm/c).";
%feature("docstring") Bunch6d_info::sigma_px "RMS of the horizontal momentum px = 1000 Px / P_ref (mrad).";
%feature("docstring") Bunch6d_info::sigma_py "RMS of the vertical momentum py = 1000 Py / P_ref (mrad).";
%feature("docstring") Bunch6d_info::sigma_pt "RMS energy deviation pt (permille).";
%feature("docstring") Bunch6d_info::sigma_P "RMS momentum spread (MeV/c).";
%feature("docstring") Bunch6d_info::emitt_z "Normalised longitudinal emittance (mm/c permille).";
%feature("docstring") Bunch6d_info::beta_z "Longitudinal Twiss beta (mm/c per permille): <t t> / emittance of the plain (t, energy) ellipse, chirp included.";
%feature("docstring") Bunch6d_info::disp_z "Longitudinal dispersion (mm/c per permille).";

%feature("docstring") Bunch6dT_info "Statistics of a time-based bunch (Bunch6dT.get_info), one row of a transport table: t in mm/c, positions mm, momenta MeV/c, energies MeV, emittances mm mrad.";
%feature("docstring") Bunch6dT_info::Bunch6dT_info "Bunch6dT_info(): a record of zeros (an empty bunch).";
%feature("docstring") Bunch6dT_info::get_bunch_info "get_bunch_info([format]) -> list of float: the fields named by the %-identifiers of format (default '%t %mean_X %mean_Y %emitt_x %emitt_y'), in their units. An identifier it does not know (a known one followed by more letters, digits or underscores included) raises ValueError naming it.";
%feature("docstring") Bunch6dT_info::t "Bunch time (mm/c).";
%feature("docstring") Bunch6dT_info::mean_X "Mean position X (mm).";
%feature("docstring") Bunch6dT_info::mean_Y "Mean position Y (mm).";
%feature("docstring") Bunch6dT_info::mean_Z "Mean position Z (mm).";
%feature("docstring") Bunch6dT_info::sigma_X "RMS size in X (mm).";
%feature("docstring") Bunch6dT_info::sigma_Y "RMS size in Y (mm).";
%feature("docstring") Bunch6dT_info::sigma_Z "RMS size in Z (mm).";
%feature("docstring") Bunch6dT_info::sigma_Px "RMS spread of Px (MeV/c).";
%feature("docstring") Bunch6dT_info::sigma_Py "RMS spread of Py (MeV/c).";
%feature("docstring") Bunch6dT_info::sigma_Pz "RMS spread of Pz (MeV/c).";
%feature("docstring") Bunch6dT_info::emitt_z "Normalised longitudinal emittance (mm permille).";
%feature("docstring") Bunch6dT_info::beta_z "Longitudinal Twiss beta (mm per permille): <Z Z> / geometric emittance of the plain (Z, Pz) ellipse, chirp included.";
%feature("docstring") Bunch6dT_info::disp_z "Longitudinal dispersion (mm per permille).";

// ---- Twiss records ----
%define VIRELOC_DOC_TWISS_COMMON(CLASS)
%feature("docstring") CLASS::emitt_x "Normalised emittance in x (mm mrad).";
%feature("docstring") CLASS::emitt_y "Normalised emittance in y (mm mrad).";
%feature("docstring") CLASS::alpha_x "Twiss alpha in x (dimensionless).";
%feature("docstring") CLASS::alpha_y "Twiss alpha in y (dimensionless).";
%feature("docstring") CLASS::alpha_z "Longitudinal Twiss alpha (dimensionless).";
%feature("docstring") CLASS::beta_x "Twiss beta in x (m, i.e. mm/mrad).";
%feature("docstring") CLASS::beta_y "Twiss beta in y (m, i.e. mm/mrad).";
%feature("docstring") CLASS::disp_x "Horizontal dispersion (m, i.e. mm per permille).";
%feature("docstring") CLASS::disp_px "Dispersion of the horizontal slope (mrad per permille).";
%feature("docstring") CLASS::disp_y "Vertical dispersion (m, i.e. mm per permille).";
%feature("docstring") CLASS::disp_py "Dispersion of the vertical slope (mrad per permille).";
%enddef
VIRELOC_DOC_TWISS_COMMON(Bunch6d_twiss)
VIRELOC_DOC_TWISS_COMMON(Bunch6dT_twiss)
%feature("docstring") Bunch6d_twiss "Twiss parameters of a matched s-based bunch: emittances normalised (mm mrad), beta in m, longitudinal t (mm/c) against pt (permille).";
%feature("docstring") Bunch6d_twiss::Bunch6d_twiss "Bunch6d_twiss(): all parameters zero.";
%feature("docstring") Bunch6d_twiss::emitt_z "Normalised longitudinal emittance (mm/c permille).";
%feature("docstring") Bunch6d_twiss::beta_z "Longitudinal Twiss beta (mm/c per permille).";
%feature("docstring") Bunch6d_twiss::sigma_t "RMS bunch length in time (mm/c) of the uncut normal (a sigma_cut makes the bunch's rms shorter); negative: uniform of full width |sigma_t|.";
%feature("docstring") Bunch6d_twiss::sigma_pt "RMS energy deviation pt (permille) of the uncut normal (a sigma_cut makes the bunch's rms smaller); negative: uniform of full width |sigma_pt|.";
%feature("docstring") Bunch6d_twiss::disp_z "Longitudinal dispersion (mm/c per permille).";
%feature("docstring") Bunch6dT_twiss "Twiss parameters of a matched time-based bunch: emittances normalised (mm mrad), beta in m, longitudinal Z (mm) against (Pz - Pref)/Pref (permille).";
%feature("docstring") Bunch6dT_twiss::Bunch6dT_twiss "Bunch6dT_twiss(): all parameters zero.";
%feature("docstring") Bunch6dT_twiss::emitt_z "Normalised longitudinal emittance (mm permille).";
%feature("docstring") Bunch6dT_twiss::beta_z "Longitudinal Twiss beta (mm per permille).";
%feature("docstring") Bunch6dT_twiss::sigma_z "RMS bunch length (mm) of the uncut normal (a sigma_cut makes the bunch's rms shorter); negative: uniform of full width |sigma_z|.";
%feature("docstring") Bunch6dT_twiss::sigma_pz "RMS relative momentum deviation (permille); negative: uniform of full width |sigma_pz|.";
%feature("docstring") Bunch6dT_twiss::disp_z "Longitudinal dispersion (mm per permille).";

// ---- transport table ----
%feature("docstring") TransportTable "Snapshots of beam statistics along a line, one entry per bunch per snapshot.";
%feature("docstring") TransportTable::TransportTable "TransportTable() | (beam): empty, or with one snapshot of a Beam or BeamT.";
%feature("docstring") TransportTable::clear "Removes every snapshot.";
%feature("docstring") TransportTable::append "append(table) | (beam[, selector]) | (bunch[, selector]): adds the snapshots of another table, or one snapshot of the selected particles of a beam or bunch.";
%feature("docstring") TransportTable::get_transport_table "get_transport_table([format]) -> array: one row per snapshot; a table of one bunch gives a 2-D array (row, column), of several bunches a 3-D array [bunch, row, column], an empty table a 0 x n array of the format's n columns; one column per %-identifier (default '%S %mean_x %mean_y %emitt_x %emitt_y': m, mm, mm, mm mrad, mm mrad). An identifier it does not know raises ValueError naming it.";
%feature("docstring") Bunch6d_get_particle "Bunch6d_get_particle(bunch, i) -> Particle: particle i of the bunch, in place (the flat form behind bunch.get_particle(i)).";
%feature("docstring") Bunch6dT_get_particle "Bunch6dT_get_particle(bunch, i) -> ParticleT: particle i of the bunch, in place (the flat form behind bunch.get_particle(i)).";
