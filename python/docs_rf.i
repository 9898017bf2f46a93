// help() texts of the RF and field-map elements and of the undulator,
// toroidal-harmonic, dielectric and laser elements. Units at the interface:
// lengths in m, field-query points in mm and mm/c, E in V/m, B in T,
// frequencies in Hz, phases in rad (degrees where the name ends in d),
// powers in W.

// The operations that many element classes redeclare.
%define VIRELOC_DOC_ELEMENT_CLONE(CLASS)
%feature("docstring") CLASS::clone "A new element of the same class, an independent copy of this one.";
%enddef
%define VIRELOC_DOC_ELEMENT_LENGTH(CLASS)
%feature("docstring") CLASS::get_length "The length of the element in m.";
%enddef
%define VIRELOC_DOC_ELEMENT_SET_LENGTH(CLASS)
%feature("docstring") CLASS::set_length "Sets the length of the element, L in m.";
%enddef
%define VIRELOC_DOC_STATIC_BFIELD(CLASS)
%feature("docstring") CLASS::get_static_Bfield "The uniform static magnetic field
(T) added to the element's own field.";
%feature("docstring") CLASS::set_static_Bfield "Sets the uniform static magnetic field (T) added to
the element's own field.";
%enddef
%define VIRELOC_DOC_STATIC_EFIELD(CLASS)
%feature("docstring") CLASS::get_static_Efield "The uniform static electric field
(V/m) added to the element's own field.";
%feature("docstring") CLASS::set_static_Efield "Sets the uniform static electric field (V/m) added
to the element's own field.";
%enddef
// The power scaling of field maps: the field goes as sqrt(P_actual / P_map).
%define VIRELOC_DOC_RF_POWERS(CLASS)
%feature("docstring") CLASS::set_P_map "Sets the power (W) the map was computed for; the field scales as
sqrt(P_actual / P_map).";
%feature("docstring") CLASS::set_P_actual "Sets the power (W) the element runs at; the field scales as
sqrt(P_actual / P_map).";
%feature("docstring") CLASS::get_P_map "The power (W) the map was computed for.";
%feature("docstring") CLASS::get_P_actual "The power (W) the element runs at.";
%enddef
%define VIRELOC_DOC_RF_PHASE(CLASS)
%feature("docstring") CLASS::set_phi "Sets the RF phase offset, phi in rad (finite; else reported, nothing changed).
autophase puts phase 0 on crest and keeps a phase set before it as the offset from crest;
the energy gain goes as cos phi and the chirp dE/dt as -k V sin phi, so phi < 0 gives the tail
(later t) more energy, the chirp that a chicane (R56 < 0 here: the higher momentum arrives
earlier) compresses, and phi > 0 lengthens the bunch. Set the phase before autophase: magnets
with P/q unset take the momentum that arrives during autophase, and keep it when the phase is
changed after it (after an on-crest autophase, the on-crest momentum).";
%feature("docstring") CLASS::set_phid "Sets the RF phase offset, phi in degrees (finite; else reported, nothing changed).
autophase puts phase 0 on crest and keeps a phase set before it as the offset from crest;
the energy gain goes as cos phi and the chirp dE/dt as -k V sin phi, so phi < 0 gives the tail
(later t) more energy, the chirp that a chicane (R56 < 0 here: the higher momentum arrives
earlier) compresses, and phi > 0 lengthens the bunch. Set the phase before autophase: magnets
with P/q unset take the momentum that arrives during autophase, and keep it when the phase is
changed after it (after an on-crest autophase, the on-crest momentum).";
%enddef
%define VIRELOC_DOC_RF_DIRECTION(CLASS, NAN_GIVES)
%feature("docstring") CLASS::get_direction "The sign of the time factor exp(i direction omega t):
+1, -1, or 0 for a static map.";
%feature("docstring") CLASS::set_direction "Sets the sign of the time factor exp(i d omega t); any positive
number gives +1 (+inf too), negative -1 (-inf too), 0 a static map; NaN gives NAN_GIVES.";
%enddef
%define VIRELOC_DOC_WINDOW(CLASS)
%feature("docstring") CLASS::get_z0 "Where the element's window starts on the map's own axis, in m.";
%feature("docstring") CLASS::get_z1 "Where the element's window ends on the map's own axis, in m.";
%feature("docstring") CLASS::set_z0 "Sets the start of the element's window on the map's own axis, z in m.";
%feature("docstring") CLASS::set_z1 "Sets the end of the element's window on the map's own axis, z in m.";
%enddef

// ---- RF_Field ----
%feature("docstring") RF_Field "Base of the RF elements: frequency (Hz), phase (rad; degrees in the *d
forms) and reference time t0 (mm/c); the field is the real part of complex
amplitudes, E in V/m and B in T. Made only through its subclasses.";
VIRELOC_DOC_ELEMENT_CLONE(RF_Field)
%feature("docstring") RF_Field::set_P_map "Sets the power (W) a field map was computed for; elements without a
map ignore it.";
%feature("docstring") RF_Field::set_P_actual "Sets the power (W) a field map runs at; elements without a map
ignore it.";
VIRELOC_DOC_RF_PHASE(RF_Field)
%feature("docstring") RF_Field::get_phi "The RF phase offset in rad.";
%feature("docstring") RF_Field::get_phid "The RF phase offset in degrees.";
%feature("docstring") RF_Field::get_frequency "The RF frequency in Hz.";
%feature("docstring") RF_Field::set_frequency "Sets the RF frequency, f in Hz (finite; else reported, nothing changed).";
%feature("docstring") RF_Field::get_period "The RF period in mm/c.";
%feature("docstring") RF_Field::get_field_abs "The moduli of the complex field
components at x, y, z in mm and t in mm/c, |E| in V/m and |B| in T.";
%feature("docstring") RF_Field::get_field_complex "The complex amplitudes at x, y, z in
mm and t in mm/c, E in V/m and B in T, two complex arrays of 3.";

// ---- Pillbox_Cavity ----
%feature("docstring") Pillbox_Cavity::Pillbox_Cavity "Pillbox_Cavity(coefficients, frequency, cell_length, n_cells): mode
amplitudes a[m][n] in V/m (row m: azimuthal order, column n: longitudinal
order), frequency in Hz, cell length in m; () gives a cavity without field.";
VIRELOC_DOC_ELEMENT_CLONE(Pillbox_Cavity)
VIRELOC_DOC_ELEMENT_LENGTH(Pillbox_Cavity)
VIRELOC_DOC_STATIC_BFIELD(Pillbox_Cavity)
%feature("docstring") Pillbox_Cavity::set_coefficients "New mode amplitudes a[m][n] in V/m (matrix); the field
is tabulated again.";
%feature("docstring") Pillbox_Cavity::get_coefficients "The mode amplitudes a[m][n] in V/m.";
%feature("docstring") Pillbox_Cavity::get_z0 "The start of the window on the cavity's axis, in m.";
%feature("docstring") Pillbox_Cavity::get_z1 "The end of the window on the cavity's axis, in m.";
%feature("docstring") Pillbox_Cavity::set_z0 "Sets the start of the window on the cavity's axis, z in m (outside
[0, z1]: 0).";
%feature("docstring") Pillbox_Cavity::set_z1 "Sets the end of the window on the cavity's axis, z in m (outside
[z0, full length]: the full length).";
%feature("docstring") Pillbox_Cavity::set_cell_length "Sets the cell length in m; the field is tabulated again.";
%feature("docstring") Pillbox_Cavity::get_cell_length "The cell length in m.";
%feature("docstring") Pillbox_Cavity::set_frequency "Sets the frequency in Hz; the radius follows (2.40483 c / (2 pi f))
and the field is tabulated again.";

// ---- RF_FieldMap, RF_FieldMap_CINT ----
%feature("docstring") RF_FieldMap "RF field map on a regular 3-D mesh (Cartesian or cylindrical) of complex
amplitudes, E in V/m and B in T, read by trilinear (RF_FieldMap) or
tricubic (RF_FieldMap_CINT) interpolation and scaled by sqrt(P_actual / P_map).
The tricubic map is an approximating B-spline with the node values as
control values, not an interpolating one: on a node it reads
(p[i-1] + 4 p[i] + p[i+1]) / 6 per axis, f + (h^2 / 6) f'' for a smooth
field, so a field varying as cos(k z) is read (k h)^2 / 6 low (6.6e-4 at
3 GHz on a 1 mm grid), twice the trilinear map's mean error; see the README.";
%feature("docstring") RF_FieldMap::RF_FieldMap "RF_FieldMap(Ex, Ey, Ez, Bx, By, Bz, xa, ya, hx, hy, hz, length, frequency,
direction[, P_map, P_actual]): complex arrays (nx, ny, nz) in V/m and T, first
nodes xa, ya and spacings in m (rad along the angle when cylindrical),
length in m, frequency in Hz, powers in W; three numbers stand for an absent
E or B triple; () gives no field.";
VIRELOC_DOC_ELEMENT_CLONE(RF_FieldMap)
VIRELOC_DOC_ELEMENT_LENGTH(RF_FieldMap)
%feature("docstring") RF_FieldMap::set_length "The window becomes [z0, z0 + L], L in m (L < 0: up to the last node).";
VIRELOC_DOC_RF_POWERS(RF_FieldMap)
VIRELOC_DOC_RF_PHASE(RF_FieldMap)
VIRELOC_DOC_RF_DIRECTION(RF_FieldMap, 0 (a static map))
VIRELOC_DOC_STATIC_BFIELD(RF_FieldMap)
%feature("docstring") RF_FieldMap::get_hx "The node spacing along x in m (along r when cylindrical).";
%feature("docstring") RF_FieldMap::get_hy "The node spacing along y in m (the angle step in rad when
cylindrical).";
%feature("docstring") RF_FieldMap::get_hz "The node spacing along z in m.";
%feature("docstring") RF_FieldMap::get_nx "The number of nodes along x (r).";
%feature("docstring") RF_FieldMap::get_ny "The number of nodes along y (the angle).";
%feature("docstring") RF_FieldMap::get_nz "The number of nodes along z.";
%feature("docstring") RF_FieldMap::get_xa "The first node along x (r) in m.";
%feature("docstring") RF_FieldMap::get_ya "The first node along y in m (the first angle in rad when
cylindrical).";
%feature("docstring") RF_FieldMap::get_x0 "The lower x edge of the mapped box in m.";
%feature("docstring") RF_FieldMap::get_y0 "The lower y edge of the mapped box in m.";
%feature("docstring") RF_FieldMap::get_x1 "The upper x edge of the mapped box in m.";
%feature("docstring") RF_FieldMap::get_y1 "The upper y edge of the mapped box in m.";
VIRELOC_DOC_WINDOW(RF_FieldMap)
%feature("docstring") RF_FieldMap::set_hx "Sets the node spacing along x (r), h in m.";
%feature("docstring") RF_FieldMap::set_hy "Sets the node spacing along y, h in m (rad when cylindrical).";
%feature("docstring") RF_FieldMap::set_hz "Sets the node spacing along z, h in m.";
%feature("docstring") RF_FieldMap::set_xa "Sets the first node along x (r), a in m.";
%feature("docstring") RF_FieldMap::set_ya "Sets the first node along y, a in m (rad when cylindrical).";
%feature("docstring") RF_FieldMap::is_cylindrical "True when the mesh axes are (r, angle, z).";
%feature("docstring") RF_FieldMap::set_cylindrical "True reads the mesh axes as (r, angle, z), False as
(x, y, z).";
%feature("docstring") RF_FieldMap::set_smooth "Convolves the stored map with a 3-D Gaussian of sigma nodes
(0: no change; Cartesian maps only).";

// ---- RF_AxialMap: the common part of the 1-D and 2-D maps ----
%feature("docstring") RF_AxialMap "Common part of the cylindrically symmetric RF maps (RF_FieldMap_1d,
RF_FieldMap_2d): node spacing hz and window [z0, z1] in m, power scaling
sqrt(P_actual / P_map), phase in rad, static B in T. Made only through its
subclasses.";
VIRELOC_DOC_ELEMENT_LENGTH(RF_AxialMap)
%feature("docstring") RF_AxialMap::set_length "Sets the window becomes [z0, z0 + L], L in m (L < 0: up to the
last node).";
VIRELOC_DOC_RF_POWERS(RF_AxialMap)
VIRELOC_DOC_RF_PHASE(RF_AxialMap)
VIRELOC_DOC_RF_DIRECTION(RF_AxialMap, -1)
VIRELOC_DOC_STATIC_BFIELD(RF_AxialMap)
%feature("docstring") RF_AxialMap::get_hz "The node spacing along z in m.";
%feature("docstring") RF_AxialMap::set_hz "Sets the node spacing along z, h in m.";
%feature("docstring") RF_AxialMap::set_z0 "Sets the start of the element's window on the map's own axis, z in m.";
%feature("docstring") RF_AxialMap::set_z1 "Sets the end of the element's window on the map's own axis, z in m.";
%feature("docstring") RF_AxialMap::get_nz "The number of nodes along z.";

// ---- RF_FieldMap_1d, RF_FieldMap_1d_CINT ----
%feature("docstring") RF_FieldMap_1d "RF map given by the on-axis Ez(z) (complex, V/m) of a cylindrically
symmetric mode, expanded off the axis to third order in r; linear
(RF_FieldMap_1d) or cubic B-spline (RF_FieldMap_1d_CINT) reading. The cubic
one is an approximating B-spline with the node values as control values: on
a node it reads (p[i-1] + 4 p[i] + p[i+1]) / 6, so a field varying as
cos(k z) is read (k h)^2 / 6 low, twice the linear map's mean error.";
%feature("docstring") RF_FieldMap_1d::RF_FieldMap_1d "RF_FieldMap_1d(Ez, hz, length, frequency, direction[, P_map, P_actual]):
complex 1-D array Ez in V/m, node spacing hz and length in m (length < 0:
to the last node), frequency in Hz, powers in W; () gives a zero field.";
VIRELOC_DOC_ELEMENT_CLONE(RF_FieldMap_1d)
%feature("docstring") RF_FieldMap_1d::get_z0 "The start of the element's window on the map's axis, in m.";
%feature("docstring") RF_FieldMap_1d::get_z1 "The end of the element's window on the map's axis, in m.";
%feature("docstring") RF_FieldMap_1d::set_smooth "Smooths the table as given: sigma > 0 with a Gaussian of sigma nodes,
sigma <= -1 by |sigma| passes of neighbour averaging; otherwise no smoothing.";
%feature("docstring") RF_FieldMap_1d::get_Ez "The on-axis Ez table in V/m (smoothed when
smoothing is on).";

// ---- RF_FieldMap_2d, RF_FieldMap_2d_CINT ----
%feature("docstring") RF_FieldMap_2d "RF map of a cylindrically symmetric mode on a (z, r) grid: complex Er, Ez
(V/m) and Bt, Bz (T) read bilinearly (RF_FieldMap_2d) or bicubically
(RF_FieldMap_2d_CINT). The bicubic map is an approximating B-spline with the
node values as control values: on a node it reads (p[i-1] + 4 p[i] + p[i+1]) / 6
per axis, (k h)^2 / 6 low for a field varying as cos(k z).";
%feature("docstring") RF_FieldMap_2d::RF_FieldMap_2d "RF_FieldMap_2d(Er, Ez, Bt, Bz, hr, hz, length, frequency, direction[, P_map,
P_actual]): complex arrays (nz, nr) in V/m and T, spacings hr, hz and length
in m, frequency in Hz, powers in W; two numbers stand for an absent E or B
pair; () gives no field.";
VIRELOC_DOC_ELEMENT_CLONE(RF_FieldMap_2d)
%feature("docstring") RF_FieldMap_2d::get_hr "The node spacing along r in m.";
%feature("docstring") RF_FieldMap_2d::set_hr "Sets the node spacing along r, h in m.";
%feature("docstring") RF_FieldMap_2d::get_nr "The number of nodes along r.";

// ---- RF_Structure, SW_Structure, TW_Structure ----
%feature("docstring") RF_Structure "Common part of SW_Structure and TW_Structure: a sum of longitudinal
harmonics of amplitudes in V/m over cells of a length in m, with a window
[z0, z1] in m. Made only through its subclasses.";
VIRELOC_DOC_ELEMENT_LENGTH(RF_Structure)
VIRELOC_DOC_STATIC_BFIELD(RF_Structure)
%feature("docstring") RF_Structure::get_coefficients "The harmonic amplitudes in V/m.";
%feature("docstring") RF_Structure::get_cell_length "The cell length in m.";
%feature("docstring") RF_Structure::get_z0 "The start of the window on the structure's axis, in m.";
%feature("docstring") RF_Structure::get_z1 "The end of the window on the structure's axis, in m.";
%feature("docstring") RF_Structure::set_z0 "Sets the start of the window on the structure's axis, z in m (outside
[0, z1]: 0).";
%feature("docstring") RF_Structure::set_z1 "Sets the end of the window on the structure's axis, z in m (outside
[z0, full length]: the full length).";
%feature("docstring") SW_Structure "Multi-cell standing-wave structure: on axis Ez = sum a_n sin(n pi z / d),
amplitudes in V/m, cell length d in m, frequency in Hz (> 0); field tables
above 2 GiB (many cells) are refused.";
%feature("docstring") SW_Structure::SW_Structure "SW_Structure(coefficients, frequency, cell_length, n_cells): harmonic
amplitudes a_n (V/m, Ez = sum a_n sin(n pi z / d)) or one amplitude, frequency
in Hz, cell length d in m, number of cells; () gives no field.";
VIRELOC_DOC_ELEMENT_CLONE(SW_Structure)
%feature("docstring") SW_Structure::set_coefficients "New harmonic amplitudes in V/m, same geometry; the
window stays.";
%feature("docstring") SW_Structure::set_cell_length "Sets the cell length in m; the field is tabulated again and
the window covers the whole structure from z0.";
%feature("docstring") TW_Structure::TW_Structure "TW_Structure(coefficients, first_harmonic, frequency, phase_advance,
n_cells): space-harmonic amplitudes (V/m) or one amplitude, index of the
first harmonic, frequency in Hz (> 0), phase advance per cell in rad,
number of cells; () gives no field.";
VIRELOC_DOC_ELEMENT_CLONE(TW_Structure)
%feature("docstring") TW_Structure::set_coefficients "New space-harmonic amplitudes in V/m
and the index of the first harmonic; the window stays.";

// ---- TW_Field ----
%feature("docstring") TW_Field "Travelling-wave field from the profiles of a structure along its length:
Q, r/Q (ohm/m) and vg/c; steady state at an input power in W, or the
transient filling from a power waveform sampled every dt mm/c.";
%feature("docstring") TW_Field::TW_Field "TW_Field(P_input, Q, r_over_Q, vg_over_c, frequency, phase_advance, n_cells[,
fringe_cells]): steady state, P_input in W, r/Q in ohm/m, frequency in Hz,
phase advance in rad. TW_Field(P_t, dt, t_offset, Q, r_over_Q, vg_over_c,
frequency, phase_advance, n_cells): transient, P_t in W every dt mm/c,
t_offset in mm/c (finite). A number refused raises RuntimeError. (): no field.";
VIRELOC_DOC_ELEMENT_CLONE(TW_Field)
%feature("docstring") TW_Field::get_length "The length of the structure (steady state: of the
window) in m.";

// ---- Undulator ----
%feature("docstring") Undulator "Planar undulator: a field going as cos(ku z) along the axis, of peak field
B0 (T); period in m, horizontal roll-off kx^2 in 1/m^2.

Collective effects that read the field at their kicks need the kicks to
follow it: synchrotron radiation needs 10 kicks per period
(set_cfx_nsteps(10 * N_periods), the undulator's own step count, or more; in
a Volume a cfx_dt_mm of lambda / 10 or less) for its loss and energy spread
within 1 %. Kicks lie on step boundaries: 3, 4, 7 and 8 per period miss the
loss by +18, -9, -4 and -22 %, and 2 per period land on the field's peaks
and double it. A run whose kicks are more
than a tenth of a period apart warns once.";
%feature("docstring") Undulator::Undulator "Undulator(lambda, K, N_periods[, kx2]): period lambda in m, undulator
parameter K, number of periods, kx^2 in 1/m^2; length lambda N_periods, 10 integration steps per period (a
number of periods whose steps do not fit an element's step count, 2^31 - 1, is refused).";
%feature("docstring") Undulator::get_B "The peak field B0 on the axis in T.";
%feature("docstring") Undulator::set_B "Sets the peak field on the axis, B0 in T.";
VIRELOC_DOC_ELEMENT_CLONE(Undulator)

// ---- ToroidalHarmonics ----
%feature("docstring") ToroidalHarmonics "Static magnetic field from a truncated expansion of its scalar potential (A)
in toroidal harmonics about a torus of major and minor radius R, r (m); the
coefficient matrices Mcc, Mcs, Msc, Mss and M00 are in A, B in T.";
%feature("docstring") ToroidalHarmonics::ToroidalHarmonics "ToroidalHarmonics(R, r): major and minor radius of the torus in m, r < R.";
%feature("docstring") ToroidalHarmonics::get_a "The focal distance a of the toroidal coordinates in m.";
%feature("docstring") ToroidalHarmonics::set_Mcc "Sets the cos-cos coefficients (A), a matrix whose shape (nr x nc)
sets the orders of the expansion.";
%feature("docstring") ToroidalHarmonics::set_Mcs "Sets the sin-cos coefficients (A), no larger than Mcc.";
%feature("docstring") ToroidalHarmonics::set_Msc "Sets the cos-sin coefficients (A), no larger than Mcc.";
%feature("docstring") ToroidalHarmonics::set_Mss "Sets the sin-sin coefficients (A), no larger than Mcc.";
%feature("docstring") ToroidalHarmonics::M00 "The coefficient of the azimuthal term M00 phi of the potential, in A.";
VIRELOC_DOC_ELEMENT_CLONE(ToroidalHarmonics)

// ---- BroadbandDielectricStructure ----
%feature("docstring") BroadbandDielectricStructure "Time-dependent field given as N 3-D maps (time slices, E in V/m and B in T)
at equally spaced times t0 .. t1 (mm/c), interpolated in space and time and
scaled by sqrt(P_actual / P_map); map geometry in m.";
%feature("docstring") BroadbandDielectricStructure::BroadbandDielectricStructure "BroadbandDielectricStructure(x0, y0, hx, hy, hz, L, t0, t1, N[, P_map,
P_actual]): first nodes, spacings and length in m, slice times t0, t1 in
mm/c, N zero slices, powers in any one unit.";
%feature("docstring") BroadbandDielectricStructure::resize "Sets the number of time slices to N (those already set are kept), laid out
from t0 to t1 (mm/c). More slices than memory can hold raise RuntimeError and change nothing.";
%feature("docstring") BroadbandDielectricStructure::set_field_n "Sets the six maps of slice n, arrays
(nx, ny, nz) of one shape, E in V/m and B in T.";
VIRELOC_DOC_ELEMENT_LENGTH(BroadbandDielectricStructure)
%feature("docstring") BroadbandDielectricStructure::set_length "Sets the length in m (L < 0: the whole map).";
%feature("docstring") BroadbandDielectricStructure::get_x0 "The first map node along x in m.";
%feature("docstring") BroadbandDielectricStructure::get_y0 "The first map node along y in m.";
%feature("docstring") BroadbandDielectricStructure::get_z0 "Where the element starts on the map's z axis, in m.";
%feature("docstring") BroadbandDielectricStructure::get_z1 "Where the element ends on the map's z axis, in m.";
%feature("docstring") BroadbandDielectricStructure::get_hx "The node spacing along x in m.";
%feature("docstring") BroadbandDielectricStructure::get_hy "The node spacing along y in m.";
%feature("docstring") BroadbandDielectricStructure::get_hz "The node spacing along z in m.";
%feature("docstring") BroadbandDielectricStructure::set_x0 "Sets the first map node along x, x0 in m.";
%feature("docstring") BroadbandDielectricStructure::set_y0 "Sets the first map node along y, y0 in m.";
%feature("docstring") BroadbandDielectricStructure::set_z0 "Where the element starts on the map's z axis, z0 in m.";
%feature("docstring") BroadbandDielectricStructure::set_z1 "Where the element ends on the map's z axis, z1 in m.";
%feature("docstring") BroadbandDielectricStructure::set_hx "Sets the node spacing along x, hx in m.";
%feature("docstring") BroadbandDielectricStructure::set_hy "Sets the node spacing along y, hy in m.";
%feature("docstring") BroadbandDielectricStructure::set_hz "Sets the node spacing along z, hz in m.";
%feature("docstring") BroadbandDielectricStructure::get_t0 "The time of the first slice in mm/c.";
%feature("docstring") BroadbandDielectricStructure::get_t1 "The time of the last slice in mm/c.";
%feature("docstring") BroadbandDielectricStructure::get_dt "The time between slices in mm/c.";
%feature("docstring") BroadbandDielectricStructure::set_t0 "Moves the whole time window to start at t0 (mm/c), the spacing
kept.";
%feature("docstring") BroadbandDielectricStructure::set_dt "Sets the time between slices (mm/c), from t0.";
%feature("docstring") BroadbandDielectricStructure::get_P_map "The power the maps were computed for (the unit of
P_actual).";
%feature("docstring") BroadbandDielectricStructure::get_P_actual "The power the element runs at (the unit of P_map).";
%feature("docstring") BroadbandDielectricStructure::set_P_map "Sets the power the maps were computed for; the field scales as
sqrt(P_actual / P_map).";
%feature("docstring") BroadbandDielectricStructure::set_P_actual "Sets the power the element runs at; the field scales as
sqrt(P_actual / P_map).";
VIRELOC_DOC_ELEMENT_CLONE(BroadbandDielectricStructure)

// ---- LaserBeam ----
%feature("docstring") LaserBeam "Pulsed laser crossing the beam: particles scatter its photons (Thomson or
Compton) and recoil, the photons join the bunch. Pulse energy in mJ, rms
length in ps, wavelength in nm, spot sizes in mm, focus position in m. The
scattering rate carries the crossing's flux factor (1 - beta . k): a laser
at right angles gives half the head-on yield. With set_nsteps(0) the step
count resolves the pulse length, the spot sizes the beam crosses at an angle
and the Rayleigh lengths, for any bunch and pulse lengths; a count set by
hand below that gets a warning with the recommended count.";
%feature("docstring") LaserBeam::LaserBeam "LaserBeam([length]): a laser interaction region of the length in m (finite, at least 0, else RuntimeError naming it).";
%feature("docstring") LaserBeam::tLaser_IP "The time (mm/c) the pulse centre passes the focus; NaN: taken from
the first bunch's mean arrival.";
%feature("docstring") LaserBeam::length "The length of the element in m.";
%feature("docstring") LaserBeam::pulse_energy "The energy of one pulse in mJ.";
%feature("docstring") LaserBeam::pulse_length "The rms pulse length in ps (negative: a flat top of half
length |pulse_length|).";
%feature("docstring") LaserBeam::wavelength "The laser wavelength in nm.";
%feature("docstring") LaserBeam::Rx "The rms horizontal spot size at the focus in mm (negative: flat top).";
%feature("docstring") LaserBeam::Ry "The rms vertical spot size at the focus in mm (negative: flat top).";
%feature("docstring") LaserBeam::R "The rms spot size at the focus in mm, for both planes where Rx, Ry are unset.";
%feature("docstring") LaserBeam::M2x "The horizontal beam-quality factor M^2.";
%feature("docstring") LaserBeam::M2y "The vertical beam-quality factor M^2.";
%feature("docstring") LaserBeam::M2 "The beam-quality factor M^2 of both planes where M2x, M2y are unset.";
%feature("docstring") LaserBeam::P "The laser polarisation (-1 to 1; NaN: unpolarised).";
%feature("docstring") LaserBeam::lambda_e "The helicity of the scattering particles (NaN: unpolarised).";
%feature("docstring") LaserBeam::rep_frequency "The pulse repetition frequency in Hz.";
%feature("docstring") LaserBeam::number_of_pulses "How many pulses the beam meets.";
%feature("docstring") LaserBeam::min_number_of_gammas_per_slice "The photon macro-particles drawn per particle
in a step where less than one scattering is expected (0: every step follows
single emissions). The particle itself recoils from a Poisson number of
emissions of the same mean, so its energy loss has the spread of the photons
it emits; the photons' weights sum to the expected emission.";
%feature("docstring") LaserBeam::Nmin "Photon macro-particles standing for fewer real photons than Nmin are
dropped.";
%feature("docstring") LaserBeam::check_R "Fills Rx, Ry (mm) from R when both are unset; False, with
an error, when no size is set.";
%feature("docstring") LaserBeam::check_M2 "Fills M2x, M2y from M2 when both are unset; False, with
an error, when none is set.";
%feature("docstring") LaserBeam::get_M2 "The beam-quality factor M^2 of both planes.";
%feature("docstring") LaserBeam::get_M2x "The horizontal beam-quality factor M^2.";
%feature("docstring") LaserBeam::get_M2y "The vertical beam-quality factor M^2.";
%feature("docstring") LaserBeam::set_M2 "Sets the beam-quality factor M^2 of both planes, used while M2x and M2y are both unset (finite; else reported, nothing changed).";
%feature("docstring") LaserBeam::set_M2x "Sets the horizontal beam-quality factor M^2; NaN unsets it (M2 then stands for both planes when M2y is unset too); infinities are refused.";
%feature("docstring") LaserBeam::set_M2y "Sets the vertical beam-quality factor M^2; NaN unsets it (M2 then stands for both planes when M2x is unset too); infinities are refused.";
%feature("docstring") LaserBeam::get_zR "The Rayleigh length of the spot size R, in mm. A getter: nothing is filled in.";
%feature("docstring") LaserBeam::get_zRx "The horizontal Rayleigh length in mm, from Rx and M2x, or R and M2 while those are unset (they stay unset).";
%feature("docstring") LaserBeam::get_zRy "The vertical Rayleigh length in mm, from Ry and M2y, or R and M2 while those are unset (they stay unset).";
%feature("docstring") LaserBeam::set_zR "Sets the spot size R from a Rayleigh length z in mm.";
%feature("docstring") LaserBeam::set_zRx "Sets Rx from a horizontal Rayleigh length z in mm.";
%feature("docstring") LaserBeam::set_zRy "Sets Ry from a vertical Rayleigh length z in mm.";
%feature("docstring") LaserBeam::get_position "The z of the focus in m.";
%feature("docstring") LaserBeam::set_position "Puts the focus on the axis at z in m.";
%feature("docstring") LaserBeam::get_direction "The direction the laser travels (any length).";
%feature("docstring") LaserBeam::set_direction "Sets the direction the laser travels (any length; finite numbers, else reported, nothing changed).";
VIRELOC_DOC_ELEMENT_LENGTH(LaserBeam)
VIRELOC_DOC_ELEMENT_SET_LENGTH(LaserBeam)
%feature("docstring") LaserBeam::unset_t0 "Forgets the reference time and tLaser_IP, which the next bunch
sets again.";
VIRELOC_DOC_ELEMENT_CLONE(LaserBeam)
