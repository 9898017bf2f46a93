// help() texts of the magnets: multipoles, correctors, quadrupoles,
// sextupoles and bends. Lengths in m, P/q in MeV/c per unit charge, fields
// in T, gradients in T/m (T/m^2 for sextupoles), kicks in mrad.

// ---- Multipole ----
%feature("docstring") Multipole "Straight magnet of length L (m) with a complex multipole series By + i Bx = sum_n (BnL[n] / L) w^n / n!, w = (x + i y) in m; L = 0 gives a thin kick. P/q is signed, Pc/Q: positive for positive particles, negative for electrons (-Pc); given the other sign than the particles', they bend and focus the other way, and a Lattice or Volume run, or a track of the magnet on its own, warns once per magnet and track.";
%feature("docstring") Multipole::Multipole "Multipole([L[, Bn]]) | (L, P_over_q, KnL): length L (m) and fields Bn (complex, T/m^n), or normalised coefficients KnL (1/m^n) for P/q (MeV/c), KnL[n] = knl[n] - 1j ksl[n] in MAD-X's terms (see set_KnL); coefficients as an array, a list of numbers or one number. L = 0 is a thin kick, which turns the spin as the field that makes it does.";
VIRELOC_DOC_ELEMENT_OVERRIDES(Multipole)
VIRELOC_DOC_STATIC_FIELDS(Multipole)
%feature("docstring") Multipole::set_Bn "set_Bn(Bn): the multipole fields, complex array with Bn[n] in T/m^n.";
%feature("docstring") Multipole::get_Bn "The multipole fields, complex array with Bn[n] in T/m^n.";
%feature("docstring") Multipole::set_strengths "set_strengths(S): the strengths S[n] = conj(BnL[n]) 299.792458 (complex, MeV/c per m^n per unit charge).";
%feature("docstring") Multipole::get_strengths "The strengths S[n] = conj(BnL[n]) 299.792458 (complex array, MeV/c per m^n per unit charge).";
%feature("docstring") Multipole::set_KnL "set_KnL(P_over_q, KnL): normalised integrated coefficients KnL[n] (complex, 1/m^n) for P/q in MeV/c (NaN: set on autophase). KnL is the complex conjugate of the field form: KnL[n] = knl[n] - 1j ksl[n] in MAD-X's terms, so MAD-X's skew quadrupole ksl = 0.025 is KnL[1] = -0.025j (+0.025j is the opposite skew quadrupole).";
%feature("docstring") Multipole::get_KnL "get_KnL(P_over_q) -> complex array: the normalised integrated coefficients KnL[n] (1/m^n) for P/q in MeV/c.";
%feature("docstring") Multipole::set_P_over_Q "set_P_over_Q(P_over_q): recomputes the fields from the kept KnL for the rigidity P/q (MeV/c per unit charge). NaN leaves P/q unset, taken from the reference particle on autophase; an infinite P/q is refused.";

// ---- Corrector ----
%feature("docstring") Corrector "Two-plane dipole corrector (a Multipole): strengths (sx, sy) in T mm or kicks (kx, ky) in mrad; x' += kx, y' -= ky. P/q is signed, Pc/Q: positive for positive particles, negative for electrons (-Pc); given the other sign than the particles', they bend and focus the other way, and a Lattice or Volume run, or a track of the magnet on its own, warns once per magnet and track.";
%feature("docstring") Corrector::Corrector "Corrector([L[, sx[, sy]]]) | (L, P_over_q, kx, ky): length L (m) with strengths sx, sy (T mm), or kicks kx, ky (mrad) for P/q (MeV/c).";
VIRELOC_DOC_ELEMENT_OVERRIDES(Corrector)
%feature("docstring") Corrector::set_strength "set_strength(sx, sy): horizontal and vertical strengths (T mm).";
%feature("docstring") Corrector::get_strength "The horizontal and vertical strengths [sx, sy] (T mm).";
%feature("docstring") Corrector::vary_strength "vary_strength(dsx, dsy): adds dsx, dsy to the strengths (T mm).";

// ---- Quadrupole ----
%feature("docstring") Quadrupole "Straight quadrupole of length L (m); strength K1 L (P/q) in MeV/c per m per unit charge, gradient in T/m (positive: horizontally focusing for positive charge). P/q is signed, Pc/Q: positive for positive particles, negative for electrons (-Pc); given the other sign than the particles', they bend and focus the other way, and a Lattice or Volume run, or a track of the magnet on its own, warns once per magnet and track. Quadrupole(L, +Pc, 0.5) defocuses electrons in x.";
%feature("docstring") Quadrupole::Quadrupole "Quadrupole([L[, strength]]) | (L, P_over_q, K1): length L (m), strength (MeV/c per m per unit charge), or K1 (1/m^2) for P/q (MeV/c).";
VIRELOC_DOC_ELEMENT_OVERRIDES(Quadrupole)
%feature("docstring") Quadrupole::get_K1 "get_K1(P_over_q) -> float: normalised gradient K1 (1/m^2) for P/q in MeV/c.";
%feature("docstring") Quadrupole::get_K1L "get_K1L(P_over_q) -> float: integrated normalised gradient K1 L (1/m) for P/q in MeV/c.";
%feature("docstring") Quadrupole::set_K1 "set_K1(P_over_q, K1): sets the strength from K1 (1/m^2) and P/q (MeV/c per unit charge). NaN leaves P/q unset, taken from the reference particle on autophase; an infinite P/q is refused.";
%feature("docstring") Quadrupole::set_K1L "set_K1L(P_over_q, K1L): sets the strength from K1 L (1/m) and P/q (MeV/c per unit charge). NaN leaves P/q unset, taken from the reference particle on autophase; an infinite P/q is refused.";
%feature("docstring") Quadrupole::set_P_over_Q "set_P_over_Q(P_over_q): recomputes the strength from the kept K1 for P/q (MeV/c per unit charge). NaN leaves P/q unset, taken from the reference particle on autophase; an infinite P/q is refused.";
%feature("docstring") Quadrupole::get_strength "The strength K1 L (P/q) (MeV/c per m per unit charge), i.e. 299.792458 L times the gradient in T/m.";
%feature("docstring") Quadrupole::set_strength "set_strength(S): sets the strength K1 L (P/q) (MeV/c per m per unit charge).";
%feature("docstring") Quadrupole::get_gradient "The field gradient (T/m): strength / length x 10^6 / 299792458.";
%feature("docstring") Quadrupole::set_gradient "set_gradient(G): sets the field gradient (T/m); the strength becomes G L 299.792458.";

// ---- Sextupole ----
%feature("docstring") Sextupole "Sextupole of length L (m), thin kick when L = 0; a thick one is integrated by default with the symplectic 'leapfrog' (kick-drift-kick per step: the one-turn determinant of a ring stays 1, so beams neither shrink nor grow over many turns), another integrator through set_odeint_algorithm; strength K2 L (P/q) in MeV/c per m^2 per unit charge, gradient in T/m^2. P/q is signed, Pc/Q: positive for positive particles, negative for electrons (-Pc); given the other sign than the particles', they bend and focus the other way, and a Lattice or Volume run, or a track of the magnet on its own, warns once per magnet.";
%feature("docstring") Sextupole::Sextupole "Sextupole([L[, strength]]) | (L, P_over_q, K2): length L (m), strength (MeV/c per m^2 per unit charge), or K2 (1/m^3) for P/q (MeV/c).";
VIRELOC_DOC_ELEMENT_OVERRIDES(Sextupole)
VIRELOC_DOC_STATIC_FIELDS(Sextupole)
%feature("docstring") Sextupole::get_K2 "get_K2(P_over_q) -> float: normalised strength K2 (1/m^3) for P/q in MeV/c.";
%feature("docstring") Sextupole::get_K2L "get_K2L(P_over_q) -> float: integrated normalised strength K2 L (1/m^2) for P/q in MeV/c.";
%feature("docstring") Sextupole::set_K2 "set_K2(P_over_q, K2): sets the strength from K2 (1/m^3) and P/q (MeV/c per unit charge). NaN leaves P/q unset, taken from the reference particle on autophase; an infinite P/q is refused.";
%feature("docstring") Sextupole::set_K2L "set_K2L(P_over_q, K2L): sets the strength from K2 L (1/m^2) and P/q (MeV/c per unit charge). NaN leaves P/q unset, taken from the reference particle on autophase; an infinite P/q is refused.";
%feature("docstring") Sextupole::set_P_over_Q "set_P_over_Q(P_over_q): recomputes the strength from the kept K2 for P/q (MeV/c per unit charge). NaN leaves P/q unset, taken from the reference particle on autophase; an infinite P/q is refused.";
%feature("docstring") Sextupole::get_strength "The strength K2 L (P/q) (MeV/c per m^2 per unit charge), i.e. 299.792458 L times the gradient in T/m^2.";
%feature("docstring") Sextupole::set_strength "set_strength(S): sets the strength K2 L (P/q) (MeV/c per m^2 per unit charge).";
%feature("docstring") Sextupole::get_gradient "The field gradient d2By/dx2 (T/m^2): strength / length x 10^6 / 299792458.";
%feature("docstring") Sextupole::set_gradient "set_gradient(G): sets the field gradient (T/m^2); the strength becomes G L 299.792458.";

// ---- SBend ----
%feature("docstring") SBend "Sector bend of arc length L (m) bending by angle (rad) towards -x, with gradient K1 (1/m^2), pole-face angles E1, E2 (rad), half gap hgap (m) and fringe integral fint.

P/q is signed, Pc/Q: positive for positive particles, negative for electrons
(-Pc). Electrons in SBend(0.5, 0.05, +Pc) bend the other way and leave at
x' = +100 mrad (twice the angle) instead of on axis; a Lattice or Volume
run, or a track of the bend on its own, whose particles have the other sign
than the bend's given P/q warns once per bend and track.

Particles are tracked exactly in the bend's curved frame: on their circles in
the dipole field from one radial plane to the next, a gradient as kicks
between such arcs (a fourth-order split fine enough to hold the linear map to
about 1e-8), and hard-edge pole faces that the particle crosses where they
are, with the edge's off-plane field (a shift along the face of k y^2 / 2 and
a vertical kick, second-order terms that a second-order map of the same
magnet also has) and the hgap / fint correction of the vertical edge
focusing. Second-order terms of single bends agree with MAD-X's SECTORMAP to
about 1e-5, and a FODO ring's natural chromaticity with MAD-X's. A
second-order map and this tracking differ from third order on. Slopes at a
face are the ratios of the direction's components in the face's frame, as in
a drift. set_linear_map(True) asks for the linear map of each particle's own
rigidity instead, with thin pole-face kicks: the linear part is the same, the
geometric second-order terms are absent.";
%feature("docstring") SBend::set_linear_map "set_linear_map(flag): True tracks with the linear map and thin pole-face kicks (no geometric second-order terms), False (the default) exactly.";
%feature("docstring") SBend::get_linear_map "Whether the bend tracks with its linear map (True) or exactly (False, the default).";
%feature("docstring") SBend::SBend "SBend([L]) | (L, angle, P_over_Q[, E1[, E2[, K1]]]): arc length L (m), angle (rad), P/q (MeV/c per unit charge), edges E1, E2 (rad), K1 (1/m^2).";
VIRELOC_DOC_ELEMENT_OVERRIDES(SBend)
%feature("docstring") SBend::get_E1 "Entrance pole-face angle E1 (rad).";
%feature("docstring") SBend::get_E2 "Exit pole-face angle E2 (rad).";
%feature("docstring") SBend::get_E1d "Entrance pole-face angle E1 (deg).";
%feature("docstring") SBend::get_E2d "Exit pole-face angle E2 (deg).";
%feature("docstring") SBend::set_E1 "set_E1(e): entrance pole-face angle (rad).";
%feature("docstring") SBend::set_E2 "set_E2(e): exit pole-face angle (rad).";
%feature("docstring") SBend::set_E1d "set_E1d(e): entrance pole-face angle (deg).";
%feature("docstring") SBend::set_E2d "set_E2d(e): exit pole-face angle (deg).";
%feature("docstring") SBend::get_h "Curvature h of the reference path (1/m).";
%feature("docstring") SBend::set_h "set_h(h): curvature of the reference path (1/m); the bending radius becomes 1/h.";
%feature("docstring") SBend::get_rho "Bending radius of the reference path (m; inf for h = 0).";
%feature("docstring") SBend::get_K0 "Normalised dipole strength K0 (1/m).";
%feature("docstring") SBend::set_K0 "set_K0(K0): normalised dipole strength (1/m); the angle becomes K0 L.";
%feature("docstring") SBend::get_K1 "Normalised quadrupole gradient K1 (1/m^2).";
%feature("docstring") SBend::get_K1L "Integrated normalised gradient K1 L (1/m).";
%feature("docstring") SBend::set_K1 "set_K1(K1): normalised quadrupole gradient (1/m^2).";
%feature("docstring") SBend::set_K1L "set_K1L(K1L): integrated normalised gradient (1/m).";
%feature("docstring") SBend::get_gradient "Quadrupole field gradient (T/m): K1 (P/q) 10^6 / 299792458.";
%feature("docstring") SBend::set_gradient "set_gradient(G): quadrupole field gradient (T/m); K1 = G 299792458 / ((P/q) 10^6).";
%feature("docstring") SBend::get_angle "Bending angle (rad).";
%feature("docstring") SBend::get_angled "Bending angle (deg).";
%feature("docstring") SBend::set_angle "set_angle(angle): bending angle (rad); the curvature becomes angle / L.";
%feature("docstring") SBend::set_angled "set_angled(angle): bending angle (deg); the curvature becomes angle / L.";
%feature("docstring") SBend::get_hgap "Half gap of the pole faces (m), for the fringe-field correction.";
%feature("docstring") SBend::set_hgap "set_hgap(hgap): half gap of the pole faces (m).";
%feature("docstring") SBend::set_fint "set_fint(fint): fringe-field integral (dimensionless).";
%feature("docstring") SBend::get_P_over_Q "Reference rigidity P/q (MeV/c per unit charge; NaN: set on autophase).";
%feature("docstring") SBend::set_P_over_Q "set_P_over_Q(P_over_q): reference rigidity (MeV/c per unit charge). NaN leaves P/q unset, taken from the reference particle on autophase; an infinite P/q is refused.";
%feature("docstring") SBend::get_Brho "Magnetic rigidity B rho of the reference (T m).";
%feature("docstring") SBend::set_Brho "set_Brho(Brho): magnetic rigidity of the reference (T m); P/q becomes 299.792458 Brho MeV/c. NaN leaves it unset, taken from the reference particle on autophase.";
%feature("docstring") SBend::get_Bfield "Dipole field (T).";
%feature("docstring") SBend::set_Bfield "set_Bfield(B): dipole field (T); the curvature becomes 299.792458 B / (P/q) and the angle curvature times L.";
%feature("docstring") SBend::get_s0 "The entrance frame (Frame, identity).";
%feature("docstring") SBend::get_s1 "The exit frame that follows the reference arc (Frame, origin in mm).";
%feature("docstring") RBend "RBend(L, angle, P_over_q[, E1[, E2]]) -> SBend: a rectangular bend of straight length L (m), angle (rad), P/q (MeV/c), extra edge angles E1, E2 (rad). P/q is signed, Pc/Q: positive for positive particles, negative for electrons (-Pc); given the other sign than the particles', they bend and focus the other way, and a Lattice or Volume run, or a track of the magnet on its own, warns once per magnet and track.";
