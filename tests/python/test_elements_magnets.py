import math

import numpy as np
import pytest

import Vireloc as V

PROTON = 938.2720813


def bunch(rows, Pc=1000.0, Q=1.0, mass=PROTON):
    """One particle per row of (x, xp, y, yp) at momentum Pc (MeV/c)."""
    rows = np.atleast_2d(np.asarray(rows, dtype=float))
    X = np.column_stack([rows, np.zeros(len(rows)), np.full(len(rows), Pc)])
    return V.Bunch6d(mass, len(rows), Q, X)


def transfer_matrix(element, Pc=1000.0, Q=1.0):
    """(x, xp, y, yp) response to unit offsets, through the element's own track."""
    out = element.track(bunch(np.eye(4), Pc, Q)).get_phase_space("%x %xp %y %yp")
    return out.T


def central_matrix(element, Pc=1000.0, eps=1e-3):
    """(x, xp, y, yp) response by central differences: free of second-order terms."""
    rows = np.vstack([eps * np.eye(4), -eps * np.eye(4)])
    out = element.track(bunch(rows, Pc)).get_phase_space("%x %xp %y %yp")
    return ((out[:4] - out[4:]) / (2 * eps)).T


def plane(kappa, L):
    if kappa > 0:
        k = math.sqrt(kappa)
        return np.array([[math.cos(k * L), math.sin(k * L) / k], [-k * math.sin(k * L), math.cos(k * L)]])
    if kappa < 0:
        k = math.sqrt(-kappa)
        return np.array([[math.cosh(k * L), math.sinh(k * L) / k], [k * math.sinh(k * L), math.cosh(k * L)]])
    return np.array([[1.0, L], [0.0, 1.0]])


def test_quadrupole_tracks_its_thick_lens_matrix_and_backtracks_to_the_input():
    L, K1 = 0.5, 2.5
    for nsteps in (1, 6):
        q = V.Quadrupole(L, 1000.0, K1)
        q.set_nsteps(nsteps)
        M = transfer_matrix(q)
        np.testing.assert_allclose(M[:2, :2], plane(K1, L), atol=1e-10)
        np.testing.assert_allclose(M[2:, 2:], plane(-K1, L), atol=1e-10)
        J = np.kron(np.eye(2), np.array([[0, 1], [-1, 0]]))
        np.testing.assert_allclose(M.T @ J @ M, J, atol=1e-10)
    b = bunch([[1.0, 2.0, -3.0, 0.5], [0.2, -1.0, 0.3, 0.0]], Pc=1100.0)
    back = q.btrack(q.track(b))
    np.testing.assert_allclose(back.get_phase_space(), b.get_phase_space(), atol=1e-10)


@pytest.mark.parametrize("Pc, Q", [(1000.0, 1.0), (1100.0, 1.0), (900.0, -1.0)])
def test_thin_quadrupole_kicks_by_its_integrated_gradient_over_the_rigidity_ratio(Pc, Q):
    # x' -= K1L x / r and y' += K1L y / r (mrad per mm = 1/m), r = (Pc/Q) / (P/q): positions unchanged.
    K1L = 0.4
    thin = V.Quadrupole(0.0)
    thin.set_K1L(1000.0, K1L)
    rows = np.array([[1.5, 0.2, -2.0, 0.3], [-0.7, -1.0, 0.4, 0.0]])
    out = thin.track(bunch(rows, Pc, Q)).get_phase_space("%x %xp %y %yp")
    r = (Pc / Q) / 1000.0
    ref = rows.copy()
    ref[:, 1] -= K1L * rows[:, 0] / r
    ref[:, 3] += K1L * rows[:, 2] / r
    np.testing.assert_allclose(out, ref, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("L, angle, K1", [(1.0, 0.3, 0.0), (2.0, -0.4, 0.6), (1.5, 0.2, -1.1)])
def test_sector_bend_tracks_its_combined_function_matrix(L, angle, K1):
    # The linear map on request, and the exact tracking's linear part (its
    # gradient split measured to 2e-9 here).
    b = V.SBend(L, angle, 1000.0, 0.0, 0.0, K1)
    b.set_nsteps(3)
    h = angle / L
    for linear, M, atol in ((True, transfer_matrix, 1e-10), (False, central_matrix, 2e-8)):
        b.set_linear_map(linear)
        T = M(b)
        np.testing.assert_allclose(T[:2, :2], plane(h * h + K1, L), atol=atol)
        np.testing.assert_allclose(T[2:, 2:], plane(-K1, L), atol=atol)
        back = b.btrack(b.track(bunch([[1.0, 0.5, -0.5, 0.2]], Pc=1010.0)))
        np.testing.assert_allclose(back.get_phase_space("%x %xp %y %yp"), [[1.0, 0.5, -0.5, 0.2]], atol=1e-10)


def test_rectangular_bend_is_a_drift_like_matrix_horizontally():
    L, angle = 1.0, 0.2
    b = V.RBend(L, angle, 1000.0)
    assert isinstance(b, V.SBend)
    assert b.get_E1() == pytest.approx(angle / 2) and b.get_E2() == pytest.approx(angle / 2)
    M = central_matrix(b)
    rho = b.get_length() / angle
    np.testing.assert_allclose(M[:2, :2], [[1.0, rho * math.sin(angle)], [0.0, 1.0]], atol=1e-9)


@pytest.mark.parametrize("Q", [1.0, -1.0])
def test_corrector_kicks_by_the_integrated_field_over_the_rigidity(Q):
    sx, sy, Pc = 2.0, -1.0, 500.0  # T mm, MeV/c
    c = V.Corrector(0.0, sx, sy)
    out = c.track(bunch([[0, 0, 0, 0]], Pc=Pc, Q=Q)).get_phase_space("%xp %yp")[0]
    Brho = Pc / (299.792458 * Q)
    # By L = -sx/1000 and Bx L = -sy/1000 (T m); a thin kick on axis keeps Pz.
    assert out[0] / 1000 == pytest.approx(sx / 1000 / Brho, rel=1e-12)
    assert out[1] / 1000 == pytest.approx(-sy / 1000 / Brho, rel=1e-12)
    np.testing.assert_allclose(c.get_strength().ravel(), [sx, sy], rtol=1e-15)
    c.set_kick(Pc, 1.0, 2.0)
    np.testing.assert_allclose(c.get_kick(Pc).ravel(), [1.0, 2.0], rtol=1e-15)
    c.vary_strength(0.5, 0.5)
    assert c.get_strengths().shape == (1, 1)


def test_corrector_without_its_dipole_coefficient_reports_and_keeps_its_state(capsys):
    c = V.Corrector(0.0, 1.0, 0.0)
    c.set_strengths(np.array([], dtype=complex))
    capsys.readouterr()
    c.vary_strength(1.0, 1.0)
    assert "Corrector::vary_strength()" in capsys.readouterr().err
    assert c.get_strengths().size == 0
    assert np.isnan(c.get_strength()).all()


def test_multipole_coefficients_cross_as_complex_arrays():
    m = V.Multipole(2.0, np.array([0.1, 3.0 + 1.0j]))
    np.testing.assert_allclose(m.get_Bn().ravel(), [0.1, 3.0 + 1.0j])
    m.set_length(1.0)
    np.testing.assert_allclose(m.get_Bn().ravel(), [0.2, 6.0 + 2.0j])
    np.testing.assert_allclose(m.get_strengths().ravel(), np.conj([0.2, 6.0 + 2.0j]) * 299.792458)
    np.testing.assert_allclose(m.get_KnL(1000.0).ravel(), np.conj([0.2, 6.0 + 2.0j]) * 0.299792458)
    E, B = m.get_field(10.0, 20.0, 500.0, 0.0)
    # By + i Bx = 0.2 + (6 + 2i)(0.01 + 0.02i) at w = (10 + 20i) mm.
    assert B.ravel() == pytest.approx([0.14, 0.22, 0.0])
    # Unset normalised coefficients: a NaN result never replaces the kept ones.
    K = np.array([0.0, 0.5 - 0.25j])
    u = V.Multipole(1.0, math.nan, K)
    assert np.isnan(u.get_KnL(300.0)).any()
    np.testing.assert_allclose(u.get_KnL(math.nan).ravel(), K)
    u.set_P_over_Q(300.0)
    np.testing.assert_allclose(u.get_KnL(300.0).ravel(), K, rtol=1e-15)
    # What a getter returns goes back in; a matrix of coefficients does not.
    u.set_Bn(u.get_Bn())
    np.testing.assert_allclose(u.get_KnL(300.0).ravel(), K, rtol=1e-15)
    with pytest.raises(ValueError, match="one-dimensional"):
        u.set_Bn(np.ones((2, 2), dtype=complex))
    np.testing.assert_allclose(u.get_KnL(300.0).ravel(), K, rtol=1e-15)


def test_quadrupole_and_sextupole_unit_conversions():
    q = V.Quadrupole(0.5, 2000.0, 1.5)
    assert q.get_strength() == pytest.approx(1.5 * 0.5 * 2000.0)
    assert q.get_gradient() == pytest.approx(1.5 * 2000.0 / 299.792458)
    q.set_gradient(10.0)
    assert q.get_K1(2000.0) == pytest.approx(10.0 * 299.792458 / 2000.0)
    q.set_P_over_Q(1000.0)  # back to the kept normalised gradient
    assert q.get_strength() == pytest.approx(1.5 * 0.5 * 1000.0)
    assert math.isnan(V.Quadrupole(1.0, math.nan, 2.0).get_strength())
    assert V.Quadrupole(1.0, math.nan, 2.0).get_K1L(7.0) == 2.0
    # A zero-length quadrupole keeps K1L itself as its normalised strength.
    thin = V.Quadrupole(0.0)
    thin.set_K1L(math.nan, 0.4)
    assert thin.get_K1L(1.0) == 0.4
    thin.set_P_over_Q(1000.0)
    assert thin.get_strength() == pytest.approx(400.0)
    s = V.Sextupole(0.25, 1000.0, 4.0)
    assert s.get_K2L(1000.0) == pytest.approx(1.0)
    assert s.get_gradient() == pytest.approx(s.get_strength() / (299.792458 * 0.25))
    s.set_static_Bfield(0.0, 0.0, 1.0)
    assert s.get_field(0.0, 0.0, 250.0, 0.0)[1].ravel()[2] == 1.0
    assert s.get_field(0.0, 0.0, 250.0001, 0.0)[1].ravel()[2] == 0.0


def test_bend_accessors_and_exit_frame():
    b = V.SBend(1.0, 0.1, 1000.0)
    b.set_angled(90.0)
    assert b.get_angle() == pytest.approx(math.pi / 2) and b.get_angled() == pytest.approx(90.0)
    b.set_angle(0.1)
    origin = b.get_s1().get_origin().ravel()
    np.testing.assert_allclose(origin, [-10000 * (1 - math.cos(0.1)), 0.0, 10000 * math.sin(0.1)], atol=1e-9)
    assert b.get_Brho() == pytest.approx(1000.0 / 299.792458)
    assert b.get_Bfield() == pytest.approx(0.1 * 1000.0 / 299.792458)
    b.set_E1d(10.0)
    assert b.get_E1() == pytest.approx(math.radians(10.0))
    assert math.isinf(V.SBend(1.0).get_rho())
    # The field on a grid of points, from NumPy vectors.
    E, B = b.get_field(np.zeros(3), np.zeros(3), np.array([-10.0, 500.0, 2000.0]), np.zeros(1))
    assert B.shape == (3, 3) and not E.any()
    np.testing.assert_allclose(B[:, 1], [0.0, b.get_Bfield(), 0.0])


def test_magnets_refuse_unknown_attributes_and_none():
    q = V.Quadrupole(1.0)
    with pytest.raises(AttributeError):
        q.K1 = 3.0
    with pytest.raises(TypeError):
        V.Quadrupole.get_K1(None, 1.0)
    with pytest.raises(TypeError):
        V.Multipole(1.0, "not coefficients")


def test_a_lattice_completes_strengths_left_unset_from_its_reference_particle():
    P = 1500.0
    unset = [V.Quadrupole(0.4, math.nan, 1.2), V.SBend(1.0, 0.05, math.nan, 0.01, 0.02, 0.1),
             V.Multipole(0.0, math.nan, np.array([0.0, 0.2 + 0.1j])), V.Sextupole(0.3, math.nan, 5.0),
             V.Corrector(0.0, math.nan, 0.5, -0.25)]
    given = [V.Quadrupole(0.4, P, 1.2), V.SBend(1.0, 0.05, P, 0.01, 0.02, 0.1),
             V.Multipole(0.0, P, np.array([0.0, 0.2 + 0.1j])), V.Sextupole(0.3, P, 5.0), V.Corrector(0.0, P, 0.5, -0.25)]
    a, b = V.Lattice(), V.Lattice()
    for e in unset:
        a.append_ref(e)
    for e in given:
        b.append_ref(e)
    assert isinstance(a[0], V.Quadrupole) and isinstance(a[4], V.Corrector) and isinstance(a[1], V.SBend)
    beam = bunch([[0.0, 0.0, 0.0, 0.0], [1.0, 0.2, -0.5, 0.1]], Pc=P)
    np.testing.assert_allclose(a.track(beam).get_phase_space(), b.track(beam).get_phase_space(), rtol=1e-14, atol=1e-14)
    assert unset[0].get_strength() == pytest.approx(1.2 * 0.4 * P)
    assert unset[1].get_P_over_Q() == pytest.approx(P)
    np.testing.assert_allclose(unset[4].get_kick(P).ravel(), [0.5, -0.25], rtol=1e-14)


def test_multipole_skew_coefficient_is_the_conjugate_of_the_optics_programs():
    # MAD-X's thin skew quadrupole ksl = 0.025 kicks px' = +0.025 y: here
    # KnL[1] = knl - 1j ksl = -0.025j.
    m = V.Multipole(0.0, 1000.0, np.array([0.0, -0.025j]))
    M = transfer_matrix(m)
    assert M[1, 2] == pytest.approx(0.025, rel=1e-9) and M[3, 0] == pytest.approx(0.025, rel=1e-9)


def test_coefficients_are_taken_from_any_sequence_of_numbers():
    # Lists and tuples give what the same NumPy array gives; a sequence of
    # anything else is refused and leaves the coefficients as they were.
    c = [0.5, 0.1 + 0.2j, -3.0]
    expected = V.Multipole(2.0, np.array(c, complex)).get_Bn()
    for seq in (c, tuple(c)):
        np.testing.assert_array_equal(V.Multipole(2.0, seq).get_Bn(), expected)
        np.testing.assert_array_equal(V.MultipoleKick(seq).get_Bn(), V.MultipoleKick(np.array(c)).get_Bn())
        m = V.Multipole(2.0)
        m.set_KnL(1000.0, seq)
        np.testing.assert_array_equal(m.get_KnL(1000.0), V.Multipole(2.0, 1000.0, np.array(c)).get_KnL(1000.0))
    m = V.Multipole(2.0, c)
    for bad in (["a", 1.0], [[1.0, 2.0], [3.0, 4.0]]):
        with pytest.raises((TypeError, ValueError)):
            m.set_Bn(bad)
        np.testing.assert_array_equal(m.get_Bn(), expected)
    m.set_Bn([None])  # NaN: reported and refused
    np.testing.assert_array_equal(m.get_Bn(), expected)


def edge(h, E, psi):
    """Thin pole face in the vertical plane: R43 = -h tan(E - psi)."""
    return np.array([[1.0, 0.0], [-h * math.tan(E - psi), 1.0]])


def fringe_psi(h, E, hgap, fint):
    """Fringe-field correction of a pole face of half gap hgap and integral fint."""
    return 2.0 * hgap * fint * h * (1.0 + math.sin(E) ** 2) / math.cos(E)


def vertical_matrix(element, d=1e-2):
    """(y, yp) response by central differences of +-d (mm, mrad): even orders cancel."""
    rows = np.zeros((4, 4))
    rows[0, 2], rows[1, 2], rows[2, 3], rows[3, 3] = d, -d, d, -d
    out = element.track(bunch(rows)).get_phase_space("%y %yp")
    return np.column_stack([out[0] - out[1], out[2] - out[3]]) / (2 * d)


# (make the bend, L of the arc, angle, K1, entrance and exit pole-face angles)
FRINGE_BENDS = [
    ("sector", lambda: V.SBend(1.0, 0.5, 1000.0, 0.3, -0.1), 1.0, 0.5, 0.0, 0.3, -0.1),
    ("sector with gradient", lambda: V.SBend(1.2, 0.4, 1000.0, 0.2, 0.35, -0.8), 1.2, 0.4, -0.8, 0.2, 0.35),
    ("rectangular", lambda: V.RBend(1.0, 0.4, 1000.0, 0.05, 0.1), None, 0.4, 0.0, 0.05 + 0.2, 0.1 + 0.2),
]


@pytest.mark.parametrize("name, make, L, angle, K1, E1, E2", FRINGE_BENDS, ids=[c[0] for c in FRINGE_BENDS])
def test_pole_face_fringe_weakens_the_vertical_edge_focusing_as_the_thin_edge_form(name, make, L, angle, K1, E1, E2):
    hgap, fint = 0.05, 0.7
    b = make()
    b.set_hgap(hgap)
    b.set_fint(fint)
    if L is None:  # the rectangular bend's arc: L / sinc(angle / 2)
        L = 1.0 * (angle / 2) / math.sin(angle / 2)
    h = angle / L
    ref = edge(h, E2, fringe_psi(h, E2, hgap, fint)) @ plane(-K1, L) @ edge(h, E1, fringe_psi(h, E1, hgap, fint))
    M = vertical_matrix(b)
    # measured 2e-16 without a gradient; with one, the exact road's split of
    # the gradient holds the linear map to about 1e-8 (measured 9.7e-9)
    np.testing.assert_allclose(M, ref, rtol=0, atol=1e-9 if K1 == 0.0 else 5e-8)
    # At this size a correction 0.5 % off moves the matrix by more than 1e-5.
    off = edge(h, E2, 1.005 * fringe_psi(h, E2, hgap, fint)) @ plane(-K1, L) @ edge(h, E1, 1.005 * fringe_psi(h, E1, hgap, fint))
    assert np.abs(off - ref).max() > 1e-5
