"""Solenoid and coil fields against physics that does not come from the
library: the closed on-axis form, a numerical Biot-Savart integration of the
current sheet (SciPy), Maxwell's equations by central differences, and the
current loop in complete elliptic integrals (scipy.special)."""
import numpy as np
import pytest
from scipy.integrate import quad
from scipy.optimize import brentq
from scipy.special import ellipe, ellipk

import Vireloc as V


def field(element, x, y, z):
    """B (T) of an element at a point in mm of its own frame."""
    _, B = element.get_field(x, y, z, 0.0)
    return np.ravel(B)


def sheet_biot_savart(B, R, h, r, z):
    """(Br, Bz) of a current sheet of radius R spanning -h..h (mm) with the
    nominal field B, at (r, z) from its centre: the axial integral in closed
    form, the azimuthal one by quadrature."""

    def parts(phi):
        A = r * r + R * R - 2 * r * R * np.cos(phi)
        u2, u1 = h - z, -h - z
        br = np.cos(phi) * (1 / np.sqrt(A + u2 * u2) - 1 / np.sqrt(A + u1 * u1))
        bz = (R - r * np.cos(phi)) * (u2 / (A * np.sqrt(A + u2 * u2)) - u1 / (A * np.sqrt(A + u1 * u1)))
        return br, bz

    br = quad(lambda p: parts(p)[0], 0, 2 * np.pi, limit=400, epsabs=1e-14)[0]
    bz = quad(lambda p: parts(p)[1], 0, 2 * np.pi, limit=400, epsabs=1e-14)[0]
    return B * R * br / (4 * np.pi), B * R * bz / (4 * np.pi)


L, B0, R = 0.4, 1.5, 0.05  # m, T, m
H, RMM = 1000 * L / 2, 1000 * R  # half length, radius in mm


@pytest.fixture(scope="module")
def thin():
    return V.Solenoid(L, B0, R)


def test_on_axis_centre_field_is_the_closed_form(thin):
    Bz = field(thin, 0.0, 0.0, H)[2]
    assert Bz == pytest.approx(B0 * H / np.hypot(RMM, H), rel=1e-13)


@pytest.mark.parametrize(
    "r,dz",
    [
        (110.0, 0.0),  # beyond two radii: the exact formula
        (130.0, 180.0),
        (101.0, -260.0),
        (250.0, 400.0),
    ],
)
def test_field_outside_two_radii_matches_biot_savart(thin, r, dz):
    phi = 0.7
    x, y = r * np.cos(phi), r * np.sin(phi)
    Bx, By, Bz = field(thin, x, y, H + dz)
    Br_ref, Bz_ref = sheet_biot_savart(B0, RMM, H, r, dz)
    assert np.hypot(Bx, By) * np.sign(Bx * np.cos(phi) + By * np.sin(phi)) == pytest.approx(Br_ref, abs=1e-12)
    assert Bz == pytest.approx(Bz_ref, abs=1e-12)
    assert Bx * np.sin(phi) == pytest.approx(By * np.cos(phi), abs=1e-14)  # radial


@pytest.mark.parametrize("r,dz", [(12.3, 17.0), (30.0, 150.0), (40.0, 215.0), (62.0, -190.0), (85.0, 330.0), (5.0, -420.0)])
def test_tabulated_field_inside_two_radii_matches_biot_savart(thin, r, dz):
    Bx, _, Bz = field(thin, r, 0.0, H + dz)
    Br_ref, Bz_ref = sheet_biot_savart(B0, RMM, H, r, dz)
    # Bilinear interpolation between nodes 0.2 mm apart radially and
    # (L/2 + F)/1000, about 1.7 mm, axially.
    assert Bx == pytest.approx(Br_ref, abs=5e-4 * B0)
    assert Bz == pytest.approx(Bz_ref, abs=5e-4 * B0)


def test_mirrored_points_have_equal_Bz_and_opposite_Br(thin):
    for r, d in [(20.0, 100.0), (70.0, 230.0), (150.0, 300.0)]:
        up, down = field(thin, r, 0.0, H - d), field(thin, r, 0.0, H + d)
        assert up[2] == pytest.approx(down[2], abs=1e-15)
        assert up[0] == pytest.approx(-down[0], abs=1e-15)
        assert down[0] > 0  # the field lines open up downstream


def derivatives(element, p, d):
    """Jacobian dB_i/dx_j by central differences at p (mm)."""
    J = np.empty((3, 3))
    for j in range(3):
        e = np.zeros(3)
        e[j] = d
        J[:, j] = (field(element, *(p + e)) - field(element, *(p - e))) / (2 * d)
    return J


@pytest.mark.parametrize(
    "p,d,tol",
    [
        ((80.0, 90.0, H + 150.0), 1e-3, 1e-7),  # exact formula outside two radii
        ((-120.0, 40.0, H - 260.0), 1e-3, 1e-7),
        # The bilinear table, across several of its cells.
        ((20.0, 15.0, H + 120.0), 2.0, 5e-3),
        ((0.0, 33.0, H - 215.0), 2.0, 5e-3),
    ],
)
def test_field_is_divergence_and_curl_free(thin, p, d, tol):
    J = derivatives(thin, np.array(p), d)
    scale = np.abs(J).max()
    assert scale > 1e-4  # T/mm: a point where the field does vary
    assert abs(np.trace(J)) < tol * scale
    curl = np.array([J[2, 1] - J[1, 2], J[0, 2] - J[2, 0], J[1, 0] - J[0, 1]])
    assert np.abs(curl).max() < tol * scale


def test_field_ends_where_the_on_axis_field_falls_to_1e4_of_the_centre(thin):
    def profile(z):  # on-axis field of the sheet over 0 .. 2H, relative to B
        return 0.5 * (z / np.hypot(RMM, z) + (2 * H - z) / np.hypot(RMM, 2 * H - z))

    c = H / np.hypot(RMM, H)
    F = -brentq(lambda z: profile(z) - 1e-4 * c, -50 * RMM, 0.0, xtol=1e-12)
    for x in (0.0, 10.0, 300.0):
        assert field(thin, x, 0.0, -F * 0.999)[2] != 0
        assert np.all(field(thin, x, 0.0, -F * 1.001) == 0)
        assert np.all(field(thin, x, 0.0, 2 * H + F * 1.001) == 0)


def test_thick_solenoid_of_one_sheet_is_the_thin_one(thin):
    thick = V.Solenoid(L, B0, R, R, 1)
    for p in [(0.0, 0.0, 10.0), (20.0, 5.0, H + 30.0), (140.0, 0.0, 2 * H + 50.0)]:
        np.testing.assert_array_equal(field(thick, *p), field(thin, *p))


def test_thick_solenoid_centre_field_averages_its_sheets():
    Ri, Ro, n = 0.04, 0.08, 4
    thick = V.Solenoid(L, B0, Ri, Ro, n)
    mids = 1000 * (Ri + (np.arange(n) + 0.5) * (Ro - Ri) / n)
    expected = np.mean(B0 * H / np.hypot(mids, H))
    assert field(thick, 0.0, 0.0, H)[2] == pytest.approx(expected, rel=1e-13)
    assert thick.get_inner_R() == pytest.approx(Ri) and thick.get_outer_R() == pytest.approx(Ro)
    assert thick.get_aperture_x() == pytest.approx(Ri)


@pytest.mark.parametrize("r,dz", [(170.0, 60.0), (200.0, -330.0)])
def test_thick_winding_is_its_sheets_by_biot_savart(r, dz):
    Ri, Ro, n = 0.04, 0.08, 3
    thick = V.Solenoid(L, B0, Ri, Ro, n)
    mids = 1000 * (Ri + (np.arange(n) + 0.5) * (Ro - Ri) / n)
    ref = np.mean([sheet_biot_savart(B0, m, H, r, dz) for m in mids], axis=0)
    Bx, _, Bz = field(thick, r, 0.0, H + dz)
    assert Bx == pytest.approx(ref[0], abs=1e-12) and Bz == pytest.approx(ref[1], abs=1e-12)


def test_zero_radius_is_an_ideal_solenoid_without_aperture():
    s = V.Solenoid(L, B0)
    assert s.get_aperture_shape() == "none"
    for x in (0.0, 3.0, 1e4):
        assert np.array_equal(field(s, x, 0.0, 0.5 * H), [0.0, 0.0, B0])
        assert np.array_equal(field(s, x, 0.0, -1e-9), [0.0, 0.0, 0.0])
        assert np.array_equal(field(s, x, 0.0, 2 * H + 1e-9), [0.0, 0.0, 0.0])
        assert np.array_equal(field(s, x, 0.0, 0.0), [0.0, 0.0, B0 / 2])  # the end plane
    assert np.all(np.isfinite(field(s, 0.0, 0.0, 2 * H)))


def test_field_on_the_end_circle_of_the_sheet_is_finite():
    # A node of the table lies exactly on the sheet (r = R) at the end plane
    # when the radius is a multiple of the node spacing.
    s = V.Solenoid(0.2, 1.0, 0.05)
    for p in [(50.0, 0.0, 0.0), (50.0, 0.0, 200.0), (0.0, 50.0, 100.0)]:
        assert np.all(np.isfinite(field(s, *p)))


def test_strength_and_current_accessors():
    s = V.Solenoid(L, B0, R)
    P = 200.0
    assert s.get_KS(P) == pytest.approx(B0 * 299.792458 / P)
    s.set_KS(0.5, P)
    assert s.get_KS(P) == pytest.approx(0.5)
    s.set_max_current(1e5)
    assert s.get_max_current() == pytest.approx(1e5)
    mu0 = 4e-7 * np.pi
    assert field(s, 0.0, 0.0, H)[2] == pytest.approx(mu0 * 1e5 / L * H / np.hypot(RMM, H), rel=1e-9)
    assert np.isinf(s.get_current_density())  # thin winding
    s.set_current_density(3.0)
    assert field(s, 0.0, 0.0, H)[2] == 0.0
    assert s.get_current_density() == 0.0
    s.set_R(0.02, 0.04)
    s.set_current_density(3.0)
    assert s.get_current_density() == pytest.approx(3.0)
    s.set_length(0.6)
    assert s.get_length() == pytest.approx(0.6)
    assert field(s, 0.0, 0.0, 300.0)[2] > 0


def test_refused_geometry_changes_nothing(capsys):
    s = V.Solenoid(L, B0, R)
    s.set_R(0.05, 0.01)
    s.set_R(-0.01)
    s.set_length(-1.0)
    s.set_length(float("inf"))
    err = capsys.readouterr().err
    assert "R_inner <= R_outer" in err and "length" in err
    assert s.get_inner_R() == pytest.approx(R) and s.get_length() == pytest.approx(L)
    with pytest.raises(Exception, match="at least one sheet"):
        V.Solenoid(L, B0, 0.01, 0.02, 0)


def test_copies_carry_the_table():
    s = V.Solenoid(L, B0, R)
    c = s.clone()
    for p in [(20.0, 5.0, H + 30.0), (0.0, 0.0, 1.0)]:
        np.testing.assert_array_equal(field(c, *p), field(s, *p))


# ---- Coil ----

def loop_field(B0, R, r, zeta):
    """(Br, Bz) of a current loop of radius R (mm) with centre field B0."""
    I_mu0 = 2 * R * B0  # mu0 I in T mm
    m = 4 * R * r / ((R + r) ** 2 + zeta**2)
    K, E = ellipk(m), ellipe(m)
    s = np.sqrt((R + r) ** 2 + zeta**2)
    d2 = (R - r) ** 2 + zeta**2
    Bz = I_mu0 / (2 * np.pi * s) * (K + (R * R - r * r - zeta**2) / d2 * E)
    Br = I_mu0 * zeta / (2 * np.pi * r * s) * (-K + (R * R + r * r + zeta**2) / d2 * E)
    return Br, Bz


@pytest.mark.parametrize("r,zeta", [(5.0, 0.0), (20.0, 10.0), (35.0, -40.0), (60.0, 25.0), (10.0, 300.0)])
def test_coil_matches_the_loop_formula(r, zeta):
    c = V.Coil(0.2, 0.3, 0.03)
    Bx, By, Bz = field(c, r * 0.6, r * 0.8, 100.0 + zeta)
    Br_ref, Bz_ref = loop_field(0.3, 30.0, r, zeta)
    # The complete integrals are taken at single precision.
    assert np.hypot(Bx, By) * np.sign(Bx) == pytest.approx(Br_ref, rel=1e-6, abs=1e-10)
    assert Bz == pytest.approx(Bz_ref, rel=1e-6, abs=1e-10)


def test_coil_on_axis_and_static_fields():
    c = V.Coil(0.2, 0.3, 0.03)
    c.set_static_Bfield(0.01, 0.02, 0.03)
    c.set_static_Efield(1.0, 2.0, 3.0)
    E, B = map(np.ravel, c.get_field(0.0, 0.0, 100.0, 0.0))
    assert np.allclose(E, [1, 2, 3]) and B[2] == pytest.approx(0.33, rel=1e-14)
    assert field(c, 0.0, 0.0, 100.0 + 30.0)[2] == pytest.approx(0.03 + 0.3 / 2**1.5, rel=1e-14)
    # Far from the loop and with no radius only the static fields remain.
    np.testing.assert_array_equal(field(c, 0.0, 0.0, 100.0 + 2000.0), [0.01, 0.02, 0.03])
    c.set_R(0.0)
    np.testing.assert_array_equal(field(c, 1.0, 0.0, 100.0), [0.01, 0.02, 0.03])
    c.set_R_and_current(0.05, 1000.0)
    assert c.get_R() == pytest.approx(0.05)
    assert c.get_B0() == pytest.approx(4e-7 * np.pi * 1000.0 / (2 * 0.05))


def test_coil_field_is_divergence_and_curl_free():
    c = V.Coil(0.2, 0.3, 0.03)
    J = derivatives(c, np.array([12.0, -7.0, 115.0]), 1e-3)
    assert abs(np.trace(J)) < 1e-5 * np.abs(J).max()
    curl = np.array([J[2, 1] - J[1, 2], J[0, 2] - J[2, 0], J[1, 0] - J[0, 1]])
    assert np.abs(curl).max() < 1e-5 * np.abs(J).max()


# ---- tracking through the hard-edge map ----

def proton_bunch(Q, rows):
    M = np.array(rows, float)
    return V.Bunch6d(V.cvar.protonmass, 1.0, Q, M)


@pytest.mark.parametrize("Q", [1.0, -1.0])
def test_map_is_the_paraxial_lorentz_solution(Q):
    from scipy.linalg import expm

    Lm, B, P = 1.2, 2.0, 250.0
    s = V.Solenoid(Lm, B, 0.1)
    s.set_nsteps(6)
    rows = [[1.0, 2.0, -3.0, 0.5, 0.0, P], [-4.0, -1.0, 2.0, 3.0, 0.0, P]]
    out = s.track(proton_bunch(Q, rows)).get_phase_space("%x %xp %y %yp")
    k = 0.5 * 299.792458 * B * Q / P
    G = np.array([[0, 1, 0, 0], [0, 0, 0, 2 * k], [0, 0, 0, 1], [0, -2 * k, 0, 0]], float)
    edge_in = np.array([[1, 0, 0, 0], [0, 1, k, 0], [0, 0, 1, 0], [-k, 0, 0, 1]], float)
    edge_out = np.array([[1, 0, 0, 0], [0, 1, -k, 0], [0, 0, 1, 0], [k, 0, 0, 1]], float)
    M = edge_out @ expm(G * Lm) @ edge_in
    expected = (M @ np.array(rows)[:, :4].T).T
    np.testing.assert_allclose(out, expected, atol=1e-10)


def test_time_of_flight_is_the_lab_helix_length_over_the_velocity():
    Lm, B, P = 2.0, 3.0, 80.0
    rows = [[4.0, 10.0, -2.0, -25.0, 0.0, P]]
    k = 0.5 * 299.792458 * B / P
    sx, sy = 10.0 + k * -2.0, -25.0 - k * 4.0
    path = 1000 * Lm * np.sqrt(1 + (sx**2 + sy**2) * 1e-6)
    E = np.hypot(V.cvar.protonmass, P)
    for n in (1, 9):
        s = V.Solenoid(Lm, B, 0.3)
        s.set_nsteps(n)
        t = s.track(proton_bunch(1.0, rows)).get_phase_space("%t")[0, 0]
        assert t == pytest.approx(path * E / P, rel=1e-12)


def test_zero_radius_solenoid_keeps_far_particles():
    s = V.Solenoid(1.0, 1.0)
    out = s.track(proton_bunch(1.0, [[500.0, 0.0, 0.0, 0.0, 0.0, 300.0]]))
    assert out.get_ngood() == 1


def test_particle_whose_path_leaves_the_bore_is_lost_where_it_meets_the_wall():
    s = V.Solenoid(2.0, 0.0, 0.01)
    s.set_nsteps(10)
    out = s.track(proton_bunch(1.0, [[7.0, 4.0, 0.0, 0.0, 0.0, 500.0]]))
    assert out.get_ngood() == 0
    # x = 7 + 4 s meets the 10 mm bore at 0.75 m, inside the eighth step
    assert out[0].S_lost == pytest.approx(0.75, abs=2e-6)
    assert out[0].x == pytest.approx(10.0, abs=1e-4)  # on the wall, not moved after the loss


def test_map_and_spin_agree_with_integrating_the_uniform_field():
    # A uniform Bz between hard edges, integrated with the Lorentz force and
    # Thomas-BMT (end fields give the edge kicks), against the map of an
    # ideal solenoid; the two differ at second order in the slopes. The spin
    # follows the velocity inside the field, whose direction turns by 2 k L
    # here: the map needs a few steps to follow it.
    Lm, B, P = 1.0, 2.0, 400.0
    ref = V.ConstantField(Lm)
    ref.set_static_Bfield(0.0, 0.0, B)
    ref.enable_end_fields()
    ref.set_odeint_algorithm("rk4")
    ref.set_nsteps(400)
    sol = V.Solenoid(Lm, B)
    sol.set_nsteps(20)
    rows = [[1.0, 0.5, -0.5, 0.2, 0.0, P]]

    def run(element):
        b = V.Bunch6d(V.cvar.protonmass, 1.0, 1.0, np.array(rows, float))
        b[0].anomalous_magnetic_moment = V.cvar.proton_anomalous_magnetic_moment
        b[0].Sx, b[0].Sy, b[0].Sz = 0.6, 0.0, 0.8
        out = element.track(b)
        p = out[0]
        return np.array([p.x, p.xp, p.y, p.yp, p.t]), np.array([p.Sx, p.Sy, p.Sz])

    (X1, S1), (X2, S2) = run(sol), run(ref)
    np.testing.assert_allclose(X1[:4], X2[:4], atol=2e-6)
    assert X1[4] == pytest.approx(X2[4], rel=1e-10)
    np.testing.assert_allclose(S1, S2, atol=1e-6)
    assert abs(S1[0] - 0.6) > 0.1  # the spin did turn
