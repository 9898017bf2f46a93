// help() texts of the solenoids, coils, beam-position monitors, tapered
// apertures and adiabatic matching devices. Lengths and radii at this
// interface in m, fields in T, readings in mm and mm/c.

%feature("docstring") StaticFields "Uniform static fields E (V/m) and B (T) that a field element adds to its own field.";
VIRELOC_DOC_STATIC_FIELDS(StaticFields)
VIRELOC_DOC_STATIC_FIELDS(Coil)
VIRELOC_DOC_STATIC_FIELDS(AdiabaticMatchingDevice)

// ---- Solenoid ----
%feature("docstring") Solenoid "Finite solenoid of length L (m) and nominal field B (T), one thin current sheet of radius R or a thick winding of n sheets between two radii (m).";
%feature("docstring") Solenoid::Solenoid "Solenoid([L[, B[, R]]]) | (L, B, R_inner, R_outer, n): length L (m), field B (T), radii in m (0: ideal solenoid), n >= 1 sheets.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Solenoid)
%feature("docstring") Solenoid::get_KS "get_KS(P_over_q) -> float: normalised strength B 299.792458 / (P/q) (1/m) for P/q in MeV/c per unit charge.";
%feature("docstring") Solenoid::set_KS "set_KS(KS, P_over_q): sets the field from the normalised strength KS (1/m) and P/q (MeV/c per unit charge). P/q is signed, Pc/Q: positive for positive particles, negative for electrons (-Pc); given the other sign than the particles', they turn the other way round the axis, and a Lattice or Volume run, or a track of the magnet on its own, warns once per magnet and track.";
%feature("docstring") Solenoid::get_inner_R "Inner radius of the winding (m).";
%feature("docstring") Solenoid::get_outer_R "Outer radius of the winding (m).";
%feature("docstring") Solenoid::set_R "set_R(R) | (R_inner, R_outer): radius of a thin winding, or the two radii of a thick one (m).";
%feature("docstring") Solenoid::get_max_current "Total ampere-turns of the winding (A).";
%feature("docstring") Solenoid::set_max_current "set_max_current(I): total ampere-turns (A); sets the field.";
%feature("docstring") Solenoid::get_current_density "Current density of the winding (kA/m^2; inf for a thin winding with B != 0).";
%feature("docstring") Solenoid::set_current_density "set_current_density(J): current density of the winding (kA/m^2); sets the field.";

// ---- Coil ----
%feature("docstring") Coil "Circular current loop of radius R (m) in the middle plane of an element of length L (m), with the field B0 (T) at its centre.";
%feature("docstring") Coil::Coil "Coil() | (L, B0, R): length L (m), central field B0 (T), loop radius R (m).";
VIRELOC_DOC_ELEMENT_OVERRIDES(Coil)
%feature("docstring") Coil::get_R "Radius of the loop (m).";
%feature("docstring") Coil::set_R "set_R(R): radius of the loop (m).";
%feature("docstring") Coil::get_B0 "Field at the centre of the loop (T).";
%feature("docstring") Coil::set_B0 "set_B0(B0): field at the centre of the loop (T).";
%feature("docstring") Coil::set_R_and_current "set_R_and_current(R, I): radius (m) and loop current (A); B0 = mu0 I / (2 R).";

// ---- Bpm ----
%feature("docstring") Bpm "Beam-position monitor: records the mean x, y (mm) and t (mm/c) and the total charge (e) of the first bunch at its middle.";
%feature("docstring") Bpm::Bpm "Bpm([L[, resolution[, resolution_t]]]): length L (m), resolutions of x, y (mm) and of t (mm/c).";
VIRELOC_DOC_ELEMENT_OVERRIDES(Bpm)
%feature("docstring") Bpm::get_reading "The reading [x, y, t]: noisy and scaled x, y (mm) and noisy t (mm/c); NaN when no particle crossed.";
%feature("docstring") Bpm::get_reading_t "The noisy time reading t (mm/c).";
%feature("docstring") Bpm::set_resolution "set_resolution(r): rms noise of the x and y readings (mm).";
%feature("docstring") Bpm::set_resolution_t "set_resolution_t(r): rms noise of the t reading (mm/c).";
%feature("docstring") Bpm::get_resolution "RMS noise of the x and y readings (mm).";
%feature("docstring") Bpm::get_resolution_t "RMS noise of the t reading (mm/c).";
%feature("docstring") Bpm::set_scaling_factor "set_scaling_factor(sx[, sy]): scale factors of the x and y readings (dimensionless; sy < 0 takes sx).";
%feature("docstring") Bpm::get_total_charge "Total charge of the last bunch seen (e).";

// ---- Aperture_1d ----
%feature("docstring") Aperture_1d "Beam pipe whose radius varies along the axis (a sampled profile, spacing hz); no field, particles at or beyond the wall are lost.";
%feature("docstring") Aperture_1d::Aperture_1d "Aperture_1d() | (radius, hz[, length]): radii (array, m), spacing hz (m) and length (m; finite, negative: the whole profile).";
VIRELOC_DOC_ELEMENT_OVERRIDES(Aperture_1d)
%feature("docstring") Aperture_1d::get_hz "Spacing of the radius profile (m).";
%feature("docstring") Aperture_1d::get_nz "Number of samples of the radius profile.";
%feature("docstring") Aperture_1d::get_z0 "Start of the element's window on the profile (m).";
%feature("docstring") Aperture_1d::get_z1 "End of the element's window on the profile (m).";
%feature("docstring") Aperture_1d::set_hz "set_hz(hz): spacing of the radius profile (m).";
%feature("docstring") Aperture_1d::set_z0 "set_z0(z0): start of the element's window on the profile (m).";
%feature("docstring") Aperture_1d::set_z1 "set_z1(z1): end of the element's window on the profile (m).";

// ---- AdiabaticMatchingDevice ----
%feature("docstring") AdiabaticMatchingDevice "Tapered solenoid with on-axis field B0 / (1 + mu z) (B0 in T, mu in 1/m, z from the entrance) and an optional linearly tapered pipe.";
%feature("docstring") AdiabaticMatchingDevice::AdiabaticMatchingDevice "AdiabaticMatchingDevice([L[, B0[, mu]]]): length L (m), entrance field B0 (T), taper mu (1/m).";
VIRELOC_DOC_ELEMENT_OVERRIDES(AdiabaticMatchingDevice)
%feature("docstring") AdiabaticMatchingDevice::get_B0 "On-axis field at the entrance (T).";
%feature("docstring") AdiabaticMatchingDevice::set_B0 "set_B0(B0): on-axis field at the entrance (T).";
%feature("docstring") AdiabaticMatchingDevice::get_mu "Taper parameter mu (1/m).";
%feature("docstring") AdiabaticMatchingDevice::set_mu "set_mu(mu): taper parameter (1/m).";
%feature("docstring") AdiabaticMatchingDevice::get_entrance_aperture "Pipe radius at the entrance (m; negative: no taper).";
%feature("docstring") AdiabaticMatchingDevice::get_exit_aperture "Pipe radius at the exit (m; negative: no taper).";
%feature("docstring") AdiabaticMatchingDevice::set_entrance_aperture "set_entrance_aperture(a): pipe radius at the entrance (m; negative switches the taper off).";
%feature("docstring") AdiabaticMatchingDevice::set_exit_aperture "set_exit_aperture(a): pipe radius at the exit (m; negative switches the taper off).";
