// help() texts of the element bases, the screen, the collective-effect base,
// the visitors and the classes that Python subclasses override. Units at the
// element interface: lengths and S in m, particle and field positions mm
// (z from the entrance), t mm/c, E in V/m, B in T.

// What every concrete element class redeclares: its copy and, where it has
// its own, the field and the length.
%define VIRELOC_DOC_ELEMENT_OVERRIDES(CLASS)
%feature("docstring") CLASS::clone "A new copy of the element (its collective effects cloned with it), as its own class.";
%feature("docstring") CLASS::get_field "get_field(x, y, z, t) | (X, Y, Z, T) -> (E, B): the fields E (V/m) and B (T) at positions in mm (z from the entrance) and times in mm/c; arrays of points give two n x 3 arrays.";
%feature("docstring") CLASS::get_length "Length of the element (m).";
%feature("docstring") CLASS::set_length "set_length(L): sets the length of the element (m); a number that is not finite is reported and changes nothing.";
%enddef

%define VIRELOC_DOC_STATIC_FIELDS(CLASS)
%feature("docstring") CLASS::get_static_Efield "The uniform static electric field [Ex, Ey, Ez] added inside the element (V/m).";
%feature("docstring") CLASS::get_static_Bfield "The uniform static magnetic field [Bx, By, Bz] added inside the element (T).";
%feature("docstring") CLASS::set_static_Efield "set_static_Efield(Ex, Ey, Ez): sets the uniform static electric field added inside the element (V/m); numbers that are not finite are reported and change nothing.";
%feature("docstring") CLASS::set_static_Bfield "set_static_Bfield(Bx, By, Bz): sets the uniform static magnetic field added inside the element (T); numbers that are not finite are reported and change nothing.";
%enddef

// ---- Element ----
%feature("docstring") Element "Base of every beam-line element (not constructible): aperture, size, name, step counts, collective effects; lengths in m, coordinates in mm.";
%feature("docstring") Element::clone "A new copy of the element (its collective effects cloned with it), as its own class.";
%feature("docstring") Element::get_length "Length of the element (m).";
%feature("docstring") Element::get_field "get_field(x, y, z, t) | (X, Y, Z, T) -> (E, B): the fields E (V/m) and B (T) at positions in mm (z from the entrance) and times in mm/c; arrays of points give two n x 3 arrays.";
%feature("docstring") Element::set_width "set_width(width): full width of the element's transverse window (m, at least 0; inf: unbounded); NaN or a negative width is reported and changes nothing.";
%feature("docstring") Element::set_height "set_height(height): full height of the element's transverse window (m, at least 0; inf: unbounded); NaN or a negative height is reported and changes nothing.";
%feature("docstring") Element::get_width "Full width of the element's transverse window (m; inf when unset).";
%feature("docstring") Element::get_height "Full height of the element's transverse window (m; inf when unset).";
%feature("docstring") Element::set_nsteps "set_nsteps(n): number of integration steps of the element's tracking step (at least 0; 0 counts as 1); a negative count is reported and changes nothing.";
%feature("docstring") Element::set_tt_nsteps "set_tt_nsteps(n): number of transport-table samples inside the element (0: none); a negative count is reported and changes nothing.";
%feature("docstring") Element::set_sc_nsteps "set_sc_nsteps(n): number of space-charge kicks inside the element (0: none; in a Lattice the last kick of one element and the first of the next share one force computation when nothing happens to the particles between them, so the second kick does not see what the first did to the velocities: for 1 nC in a 1 mm rms bunch through two 0.1 m drifts the shared kick differs from a kick found anew by an rms fraction of one kick of 1.2e-5 in the slope and 3.6e-5 in P for 2 GeV/c protons, 1.7e-3 and 3.8e-3 for 100 MeV/c protons, 1.2e-6 and 3.9e-4 for 50 MeV/c electrons and 5.6e-4 and 7.8e-3 for 5 MeV/c electrons: it grows steeply as the energy falls (470 times in the slope from 50 to 5 MeV/c electrons), is larger in P than in the slope, and for relativistic beams shrinks in proportion to the kick with more kick steps); a negative count is reported and changes nothing; more than memory can schedule raise RuntimeError and change nothing.";
%feature("docstring") Element::set_cfx_nsteps "set_cfx_nsteps(n): number of collective-effect kicks inside the element (0: none); a negative count is reported and changes nothing; more than memory can schedule raise RuntimeError and change nothing.";
%feature("docstring") Element::get_nsteps "Number of integration steps of the element's tracking step.";
%feature("docstring") Element::get_tt_nsteps "Number of transport-table samples inside the element (0: none).";
%feature("docstring") Element::get_sc_nsteps "Number of space-charge kicks inside the element (0: none).";
%feature("docstring") Element::get_cfx_nsteps "Number of collective-effect kicks inside the element (0: none).";
%feature("docstring") Element::get_name "Name of the element (str).";
%feature("docstring") Element::set_name "set_name(name): sets the name of the element (str).";
%feature("docstring") Element::set_aperture "set_aperture(a[, b[, shape]]): half axes a and b (m; b = -1: b = a) and shape 'circular' (default), 'rectangular' or 'none'; half axes that are not finite or are negative (but -1: unset) raise RuntimeError and change nothing; another shape text is reported and changes nothing. On a Lattice it acts on every element inside it, nested lattices included. A particle outside it at an element's entrance is lost there; one whose path leaves it within the element is lost where the path meets the wall (S_lost and the lost row's coordinates at that point): in drifts, quadrupoles, sector bends and solenoids found on the path in closed form (a lattice's aperture too), in other elements that track through a length (field-integrated magnets, field maps, RF structures) by halving the step the particle left it in down to a micrometre, each half tracked from the state at its start (a path that leaves and comes back within one of their steps is seen only as far as their integrators look). Elements tracked in other ways (Volume, user elements, screens) test it at their exit.";
%feature("docstring") Element::set_aperture_x "set_aperture_x(a): horizontal half axis of the aperture (m); a number that is not finite or is negative (but -1: unset) raises RuntimeError and changes nothing.";
%feature("docstring") Element::set_aperture_y "set_aperture_y(b): vertical half axis of the aperture (m); a number that is not finite or is negative (but -1: unset) raises RuntimeError and changes nothing.";
%feature("docstring") Element::set_aperture_shape "set_aperture_shape(shape): 'circular', 'rectangular' or 'none'; any other text is reported and keeps the shape.";
%feature("docstring") Element::get_aperture_x "Horizontal half axis of the aperture (m; -0.001 when unset).";
%feature("docstring") Element::get_aperture_y "Vertical half axis of the aperture (m; -0.001 when unset).";
%feature("docstring") Element::get_aperture_shape "Shape of the aperture: 'circular', 'rectangular' or 'none'.";
%feature("docstring") Element::get_aperture_area "Area of the aperture (m^2; inf for shape 'none').";
%feature("docstring") Element::is_point_inside_aperture "is_point_inside_aperture(x, y) -> bool: whether the point (x, y) in mm lies inside the aperture.";
%feature("docstring") Element::is_particle_inside_aperture "is_particle_inside_aperture(particle) -> bool: whether a Particle's (x, y) or a ParticleT's (X, Y), in mm, lies inside the aperture.";
%feature("docstring") Element::add_collective_effect "add_collective_effect(effect): attaches a clone of the CollectiveEffect to this element.";
%feature("docstring") Element::clear_collective_effects "Detaches every collective effect from this element.";
%feature("docstring") Element::get_collective_effects "The attached collective effects, in the order of attachment (list).";
%feature("docstring") Element::set_sc_engine "set_sc_engine(engine): the SpaceCharge engine of this element, kept by its copies (Lattice.append); None restores the global cvar.SC_engine.";
%feature("docstring") Element::set_offsets "set_offsets(x, y, z[, roll[, pitch[, yaw[, reference]]]]) | (frame) | (M): in a Lattice, the element's errors (offsets in m, angles in rad about the reference 'entrance', 'center' or 'exit'), replacing earlier ones and set after its design placement (the offsets given to append or insert, a twiss file's TILT, which stay): they move the magnet as a rigid body against the design orbit, so a rolled bend kicks vertically. A Frame or a matrix of origin (mm) and quaternion sets the whole offset, design included, as get_offsets gives it (mm, not m). In a Volume, the placed element's offset frame.";
%feature("docstring") Element::get_offsets "The element's whole offset in its container as a Frame: its origin in mm (not in m as set_offsets and append take the offsets: 1000 times those, shifted by the pivot when rotated about the centre or exit) and its rotation quaternion; in a Lattice its design placement and errors together.";
%feature("docstring") Element::scatter_element "scatter_element(sigma_x, sigma_y, sigma_z, sigma_roll, sigma_pitch, sigma_yaw[, reference]): random Gaussian errors, sigmas in mm and mrad, set as set_offsets(x, y, z, roll, pitch, yaw) sets them (after the design placement, which stays).";
%feature("docstring") Element::S_in_line "get_S([reference]) -> float: position of the element's 'entrance', 'center' or 'exit' (default) in its container (m; NaN when in none).";
%feature("docstring") Element::remove "Removes the element from the Lattice that holds it.";
%feature("docstring") Element::replace_with "replace_with(element): puts the given element in this element's place in its Lattice.";
%feature("docstring") Element::insert "insert(element[, x, y, z[, roll, pitch, yaw], reference]): places a clone of element before this one in its Lattice; offsets in m, angles in rad.";
%feature("docstring") Element::insert_ref "insert_ref(element[, x, y, z[, roll, pitch, yaw], reference]): places element itself (shared) before this one in its Lattice; offsets in m, angles in rad.";
%feature("docstring") Element::insert_after "insert_after(element[, x, y, z[, roll, pitch, yaw], reference]): places a clone of element after this one in its Lattice; offsets in m, angles in rad.";
%feature("docstring") Element::insert_ref_after "insert_ref_after(element, x, y, z, roll, pitch, yaw[, reference]): places element itself (shared) after this one in its Lattice; offsets in m, angles in rad.";
%feature("docstring") Element::__assign__ "__assign__(other) -> element: takes only what every element has from another element (of any class): its name, aperture, window width and height, step counts (nsteps, tt, sc, cfx) and collective effects (cloned); its own parameters (length, strengths, fields) stay. Gives this element.";
%feature("docstring") Element::track "track(bunch | beam) -> Bunch6d | Beam: a copy of the input tracked forward through this element alone, in its own frame (S advances by the length in m).";
%feature("docstring") Element::btrack "btrack(bunch | beam) -> Bunch6d | Beam: a copy of the input tracked backward through this element alone.";
%feature("docstring") Element::track_table "track_table(beam[, backtrack]) -> TransportTable: tracks the Beam in place through this element and gives the samples taken inside it.";

// ---- GenericField, ConstantField, Drift ----
%feature("docstring") GenericField "Base of the elements described by their electromagnetic field (not constructible): every particle is integrated through get_field; also a Parallel_ODE_Solver.";
VIRELOC_DOC_ELEMENT_OVERRIDES(GenericField)
%feature("docstring") GenericField::enable_end_fields "Adds the hard-edge kicks of the longitudinal fields at both ends.";
%feature("docstring") GenericField::disable_end_fields "Removes the hard-edge kicks of the longitudinal fields at both ends.";

%feature("docstring") ConstantField "Element of uniform static fields E (V/m) and B (T) inside 0 <= z <= L, zero outside.";
%feature("docstring") ConstantField::ConstantField "ConstantField([L]) | (other): a field-free element of length L (m), or a copy.";
VIRELOC_DOC_ELEMENT_OVERRIDES(ConstantField)
VIRELOC_DOC_STATIC_FIELDS(ConstantField)
%feature("docstring") ConstantField::is_field_free "True when both static fields are zero.";

%feature("docstring") Drift "Field-free straight section.";
%feature("docstring") Drift::Drift "Drift([L]) | (other): a drift of length L (m), or a copy.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Drift)

// ---- time-dependent fields and the screen ----
%feature("docstring") TimeDependent_Field "Base of the elements whose action depends on the beam's arrival time: a reference time t0 (mm/c), unset, set or synchronised.";
%feature("docstring") TimeDependent_Field::TimeDependent_Field "TimeDependent_Field([L]) | (other): a field-free element of length L (m; finite, at least 0, else RuntimeError naming it) with t0 unset, or a copy.";
VIRELOC_DOC_ELEMENT_OVERRIDES(TimeDependent_Field)
%feature("docstring") TimeDependent_Field::set_t0 "set_t0(t): sets the reference time t0 (mm/c), ending any synchronisation; a number that is not finite is reported and changes nothing.";
%feature("docstring") TimeDependent_Field::get_t0 "The effective reference time t0 (mm/c), followed through any synchronisation.";
%feature("docstring") TimeDependent_Field::unset_t0 "Unsets t0: the next beam sets it on first use (autophase).";
%feature("docstring") TimeDependent_Field::synchronize_with "synchronize_with(other): follows the effective t0 of another TimeDependent_Field (refused when it would close a cycle).";
%feature("docstring") TimeDependent_Field::t0_is_synchronized "True when t0 follows another element.";
%feature("docstring") TimeDependent_Field::t0_is_set "True when t0 is set.";
%feature("docstring") TimeDependent_Field::t0_is_unset "True when t0 is unset (taken from the beam on first use).";

%feature("docstring") Screen "Zero-length element recording the beam passing through it, cut to its transverse window (mm) and a time window (mm/c) around t0.
An aperture (set_aperture) stops the particles outside it, as on any element, before the record.
In a Volume each particle is recorded once, at a crossing made within the run, in the macro step after
which it is seen on the other side of the plane; crossings within one macro step that bring it back to
the side it came from are not seen and stay unrecorded.";
%feature("docstring") Screen::Screen "Screen() | (other): a screen with infinite windows, or a copy.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Screen)
%feature("docstring") Screen::get_bunch "A copy of the first recorded bunch (Bunch6d); empty when nothing was recorded.";
%feature("docstring") Screen::get_beam_copy "A copy of the recorded Beam.";
%feature("docstring") Screen::set_time_window "set_time_window(dt): full width of the time window around t0 (mm/c): a crossing is recorded when it lies less than dt/2 from t0, in a Lattice and in a Volume alike; +inf, the default, is no window in time. NaN and -inf are reported and change nothing.";
%feature("docstring") Screen::get_time_window "Full width of the time window around t0 (mm/c; inf: none).";

// ---- collective effects ----
%feature("docstring") CollectiveEffect "Base of the collective effects (not constructible): attached to an element, it gives one force row (Fx, Fy, Fz in MeV/m) per particle at each kick.";
// The forms every effect answers: the pair forms give [F, created]; the
// force-argument forms fill the caller's array in place and give created.
%define VIRELOC_DOC_EFFECT_COMPUTE_FORCE(CLASS)
%feature("docstring") CLASS::compute_force "compute_force(bunch, S_mm, dS_mm[, selector]) | (bunchT, dt_mm) | (beam, S_mm, dS_mm) | (beamT, dt_mm) -> [F, created]: forces F (N x 3, MeV/m; a list per bunch for trains) and the particles the effect creates; S, dS in mm, dt in mm/c.
compute_force(F, bunch, S_mm, dS_mm[, selector]) | (F, bunchT, dt_mm[, selector]) -> created: fills F, a writeable C-contiguous float64 array of shape (N, 3), in place (MeV/m); trains take a list of such arrays.";
%enddef
VIRELOC_DOC_EFFECT_COMPUTE_FORCE(CollectiveEffect)

// ---- visitors ----
%define VIRELOC_DOC_VISITOR(CLASS)
%feature("docstring") CLASS::visit "visit(element): called for each element of a walk with the most specific class it has an overload for (Element, Lattice, Volume, SBend, Screen, Sextupole, Multipole, Quadrupole, TimeDependent_Field).";
%feature("docstring") CLASS::should_stop "Asked before each element of a walk: True ends the walk.";
%enddef
VIRELOC_DOC_VISITOR(Visitor)
VIRELOC_DOC_VISITOR(ConstVisitor)
%feature("docstring") Visitor "Walk over the elements of a Lattice or a Volume (accept): visit is called for each element.";
%feature("docstring") Visitor::Visitor "Visitor(): a visitor that does nothing.";
%feature("docstring") ConstVisitor "Read-only walk over the elements of a Lattice or a Volume (accept).";
%feature("docstring") ConstVisitor::ConstVisitor "ConstVisitor(): a read-only visitor that does nothing.";
%feature("docstring") UserVisitor "Visitor written in Python: override visit(element), receiving each element as its own class; stop_at ends the walk.";
%feature("docstring") UserVisitor::UserVisitor "UserVisitor(): call from the subclass's __init__.";
%feature("docstring") UserVisitor::visit "visit(element): override in Python; called with each element of the walk (as its own class).";
%feature("docstring") UserVisitor::should_stop "True once the element given to stop_at was reached.";
%feature("docstring") UserVisitor::stop_at "stop_at(element): ends the walk after this element.";

// ---- Python-written elements and effects ----
%feature("docstring") UserElement "Element written in Python: override track(bunch) and btrack(bunch), which change the Bunch6d in place; the bunch's S then moves by the length (m).";
%feature("docstring") UserElement::UserElement "UserElement([length]): length in m (default 0); call from the subclass's __init__.";
%feature("docstring") UserElement::get_length "Length of the element (m).";
%feature("docstring") UserElement::track "track(bunch): override in Python; changes the Bunch6d in place for forward tracking (positions mm, slopes mrad, t mm/c, Pc MeV/c).";
%feature("docstring") UserElement::btrack "btrack(bunch): override in Python; changes the Bunch6d in place for backward tracking.";
%feature("docstring") UserField "Field element written in Python: override get_field(x, y, z, t) -> (E, B), mm and mm/c in, E (V/m) and B (T) out.";
%feature("docstring") UserField::UserField "UserField([length]): length in m (default 0); call from the subclass's __init__.";
%feature("docstring") UserField::get_length "Length of the element (m).";
%feature("docstring") UserField::get_field "get_field(x, y, z, t) -> (E, B): override in Python; positions in mm, t in mm/c, E in V/m, B in T (zero fields by default).";
%feature("docstring") UserEffect "Collective effect written in Python: override compute_force(bunch, S_mm, dS_mm) and/or compute_force(bunchT, dt_mm), returning [F, created].";
%feature("docstring") UserEffect::UserEffect "UserEffect(): call from the subclass's __init__.";
%feature("docstring") UserEffect::compute_force "compute_force(bunch[, S_mm[, dS_mm]]) | (bunchT[, dt_mm]) -> [F, created]: override in Python; F an N x 3 array of forces (MeV/m) on the given particles, created a bunch of new particles; S, dS in mm, dt in mm/c.
The other forms (selector, trains, a caller's (N, 3) float64 array F filled in place) reach these through the library, as for every CollectiveEffect.";
