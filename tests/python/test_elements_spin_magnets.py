"""The spin through the s-based magnets and kicks against physics that does
not come from the library: the exact in-plane relation of Thomas-BMT (in a
magnetic field perpendicular to the velocity the spin turns (1 + G gamma)
times as fast as the momentum), and an independent Thomas-BMT integration
(SciPy's DOP853) through the element's own field."""
import numpy as np
import pytest
from scipy.integrate import solve_ivp

import Vireloc as V

C = 0.299792458  # MeV/c per T mm
MP = V.cvar.protonmass
GP = V.cvar.proton_anomalous_magnetic_moment
P1 = 1000.0  # MeV/c
GAMMA1 = np.hypot(MP, P1) / MP


def bunch(rows, S=(0.0, 0.0, 1.0), mass=MP, a=GP, Q=1.0):
    b = V.Bunch6d(mass, 1.0, Q, np.array(rows, float))
    for p in b:
        p.anomalous_magnetic_moment = a
        p.Sx, p.Sy, p.Sz = S
    return b


def run(element, row, S=(0.0, 0.0, 1.0)):
    p = element.track(bunch([row], S))[0]
    return np.array([p.x, p.xp, p.y, p.yp]), np.array([p.Sx, p.Sy, p.Sz])


def in_plane_residual(row, out, S):
    """Spin-to-momentum angle gained minus G gamma times the momentum's turn,
    in the horizontal plane (rad), for a spin starting along z."""
    theta0, theta1 = np.arctan(row[1] / 1000.0), np.arctan(out[1] / 1000.0)
    psi = np.arctan2(S[0], S[2])
    return (psi - theta1) - GP * GAMMA1 * (theta1 - theta0) + theta0


def bmt_reference(field, r0, slopes, S0, z1, P=P1, mass=MP, Q=1.0, a=GP, segments=None):
    """Lorentz force and Thomas-BMT integrated along z (mm) through the field
    B(x, y, z) in T, from z = 0 to z1, in segments (end, longest step).
    Returns (x, xp, y, yp) and S."""
    E = np.hypot(mass, P)
    gamma, beta = E / mass, P / E
    n0 = np.array([slopes[0] / 1000.0, slopes[1] / 1000.0, 1.0])
    P0 = P * n0 / np.linalg.norm(n0)

    def rhs(z, u):
        x, y = u[0], u[1]
        Pv, S = u[2:5], u[5:8]
        B = np.asarray(field(x, y, z), float)
        Pz = Pv[2]
        dP = Q * C * np.cross(Pv / Pz, B)
        bv = beta * Pv / np.linalg.norm(Pv)
        Om = -(Q / mass) * C * ((a + 1 / gamma) * B - gamma * a / (gamma + 1) * np.dot(bv, B) * bv)
        dS = np.cross(Om, S) * np.linalg.norm(Pv) / Pz / beta
        return np.concatenate(([Pv[0] / Pz, Pv[1] / Pz], dP, dS))

    u = np.concatenate((r0, P0, S0))
    z = 0.0
    for end, h in segments or [(z1, z1 / 50)]:
        u = solve_ivp(rhs, (z, end), u, method="DOP853", rtol=1e-12, atol=1e-13, max_step=h).y[:, -1]
        z = end
    return np.array([u[0], 1000 * u[2] / u[4], u[1], 1000 * u[3] / u[4]]), u[5:8]


# ---- thin kicks ----


def thin_gradient_bend(K1L):
    b = V.SBend(0.0, 0.0, P1)
    b.set_K1L(K1L)
    return b


THIN = {
    # name: (element, row (x, xp, y, yp, t, Pc), expected slope change (dxp, dyp))
    "corrector": (lambda: V.Corrector(0.0, P1, 1.0, 0.0), [0, 0, 0, 0, 0, P1], (1.0, 0.0)),
    "corrector_vertical": (lambda: V.Corrector(0.0, P1, 0.0, 1.0), [0, 0, 0, 0, 0, P1], (0.0, -1.0)),
    "multipole_quad": (lambda: V.Multipole(0.0, P1, np.array([0.0, 0.15 + 0j])), [5, 0, 0, 0, 0, P1], (-0.75, 0.0)),
    "sextupole": (lambda: V.Sextupole(0.0, 20.0 * P1), [5, 0, 0, 0, 0, P1], (-0.25, 0.0)),
    "quadrupole": (lambda: V.Quadrupole(0.0, 0.15 * P1), [5, 0, 0, 0, 0, P1], (-0.75, 0.0)),
    "sbend_gradient": (lambda: thin_gradient_bend(0.15), [5, 0, 0, 0, 0, P1], (-0.75, 0.0)),
}


@pytest.mark.parametrize("name", sorted(THIN))
def test_thin_kick_turns_the_spin_by_one_plus_G_gamma_times_the_kick(name):
    # Spin along z and no initial slope: the spin turns by (1 + G gamma) times
    # the kick, about the axis of the kick (a 1 mrad corrector: 3.620e-3 rad).
    make, row, (dx, dy) = THIN[name]
    out, S = run(make(), row)
    np.testing.assert_allclose(out[[1, 3]], [dx, dy], atol=1e-9)
    k = (1 + GP * GAMMA1) * np.array([dx, dy]) / 1000.0
    # The spin follows the momentum: (Sx, Sy) = (sin kx, sin ky) (measured 5e-10,
    # the paraxial slopes against the angles).
    np.testing.assert_allclose([S[0], S[1]], [np.sin(k[0]), np.sin(k[1])], atol=2e-9)
    assert np.linalg.norm(S) == pytest.approx(1.0, abs=1e-14)


def test_thin_and_short_corrector_agree_off_axis_with_slopes():
    # A thin 1 mrad x 0.5 mrad kick and the same kick spread over 0.2 m, for a
    # particle with slopes and a transverse spin: the two differ only by the
    # kick's spread (second order, measured 4e-7).
    row = [3.0, 2.0, -1.0, -1.5, 0.0, P1]
    S0 = (0.6, 0.0, 0.8)
    _, St = run(V.Corrector(0.0, P1, 1.0, 0.5), row, S0)
    thick = V.Corrector(0.2, P1, 1.0, 0.5)
    thick.set_nsteps(50)
    _, Sk = run(thick, row, S0)
    assert np.linalg.norm(St - Sk) < 2e-6


def test_thin_bend_turns_the_spin_relative_to_its_frame():
    # A thin dipole of 10 mrad: the reference particle's spin turns relative to
    # the turning frame by -G gamma theta, as in a thick bend.
    theta = 0.01
    _, S = run(V.SBend(0.0, theta, P1), [0, 0, 0, 0, 0, P1])
    assert np.arctan2(S[0], S[2]) == pytest.approx(-GP * GAMMA1 * theta, rel=1e-12)


# ---- quadrupoles ----


def test_quadrupole_at_default_steps_keeps_the_in_plane_relation():
    # 0.5 m, K1 0.3, x 5 mm, one step (the default): the spin turns Gγ times
    # the momentum's turn to the map's own order (was 0.965 of it).
    row = [5.0, 0.0, 0.0, 0.0, 0.0, P1]
    q = V.Quadrupole(0.5, P1, 0.3)
    out, S = run(q, row)
    turn = np.arctan(out[1] / 1000.0)
    assert abs(in_plane_residual(row, out, S)) < 1e-6 * abs(GP * GAMMA1 * turn)


QUADS = {
    # name: row (x, xp, y, yp); a 10 mrad slope is a quadrupole yawed by it
    "both_planes": [5.0, 1.0, 3.0, -0.5],
    "yawed": [0.0, 10.0, 0.0, 0.0],
    "yawed_off_axis": [2.0, 10.0, 3.0, 2.0],
}


@pytest.mark.parametrize("name", sorted(QUADS))
def test_quadrupole_spin_against_thomas_bmt_integration(name):
    # Measured |dS| 2e-8 .. 1.4e-7 (the linear map's own paraxial error); the
    # spin turned by the step's end field was off by up to 1.4e-3.
    Lm, K1 = 0.5, 0.3
    G = K1 * P1 / 299792.458  # T/mm
    x, xp, y, yp = QUADS[name]
    S0 = np.array([0.6, 0.0, 0.8])
    out, S = run(V.Quadrupole(Lm, P1, K1), [x, xp, y, yp, 0.0, P1], S0)
    ref, Sr = bmt_reference(lambda X, Y, Z: (G * Y, G * X, 0.0), [x, y], [xp, yp], S0, 1000 * Lm)
    np.testing.assert_allclose(out, ref, atol=2e-4)  # the linear map: 8e-5 in xp at 10 mrad
    assert np.linalg.norm(S - Sr) < 1e-6


# ---- bends ----


def test_combined_bend_at_default_steps_keeps_the_in_plane_relation():
    # SBend(2 m, 0.2 rad, K1 0.3) with pole faces of 0.3 rad at x 5 mm: every
    # field, body gradient and faces, turns the spin (was 0.984 of Gγ times the
    # momentum's turn).
    row = [5.0, 0.0, 0.0, 0.0, 0.0, P1]
    for E in (0.0, 0.3):
        b = V.SBend(2.0, 0.2, P1, E, E, 0.3)
        out, S = run(b, row)
        lab_turn = np.arctan(out[1] / 1000.0) - 0.2
        psi = np.arctan2(S[0], S[2])
        assert (psi - np.arctan(out[1] / 1000.0)) == pytest.approx(GP * GAMMA1 * lab_turn, abs=1e-7)


def test_pole_faces_turn_the_spin_with_the_orbit():
    # The faces' kicks alone: the bend with faces minus the bend without, for
    # the orbit and the spin-to-momentum angle (-0.3 mrad of orbit and about
    # -1e-3 of spin; was 6.6e-6).
    row = [5.0, 0.0, 0.0, 0.0, 0.0, P1]
    out0, S0 = run(V.SBend(2.0, 0.2, P1), row)
    out1, S1 = run(V.SBend(2.0, 0.2, P1, 0.3, 0.3), row)
    d_orbit = np.arctan(out1[1] / 1000) - np.arctan(out0[1] / 1000)
    d_spin = np.arctan2(S1[0], S1[2]) - np.arctan2(S0[0], S0[2])
    assert d_spin - d_orbit == pytest.approx(GP * GAMMA1 * d_orbit, rel=1e-6)
    assert abs(d_spin) > 5e-4


def sector_field(bend):
    def f(x, y, z):
        _, B = bend.get_field(x, y, z, 0.0)
        return np.ravel(B)

    return f


def exit_coordinates(bend, r, P, S, angle):
    """Position, slopes and spin in the exit face's frame of a bend."""
    Lmm = 1000 * bend.get_length()
    rho = Lmm / angle
    O = np.array([-rho * (1 - np.cos(angle)), 0.0, rho * np.sin(angle)])
    ex = np.array([np.cos(angle), 0.0, np.sin(angle)])
    ez = np.array([-np.sin(angle), 0.0, np.cos(angle)])
    ey = np.array([0.0, 1.0, 0.0])
    d = r - O
    Pe = np.array([P @ ex, P @ ey, P @ ez])
    return np.array([d @ ex, 1000 * Pe[0] / Pe[2], d @ ey, 1000 * Pe[1] / Pe[2]]), np.array([S @ ex, S @ ey, S @ ez])


def bend_reference(bend, row, S0, angle):
    """Thomas-BMT through the bend's own hard-edge field in its Cartesian
    entrance frame, by path length, to the exit face."""
    E = np.hypot(MP, P1)
    gamma, beta = E / MP, P1 / E
    field = sector_field(bend)
    Lmm = 1000 * bend.get_length()
    rho = Lmm / angle
    O = np.array([-rho * (1 - np.cos(angle)), 0.0, rho * np.sin(angle)])
    ez = np.array([-np.sin(angle), 0.0, np.cos(angle)])

    def rhs(s, u):
        r, Pv, S = u[0:3], u[3:6], u[6:9]
        B = field(*r)
        n = Pv / np.linalg.norm(Pv)
        dP = C * np.cross(n, B)
        bv = beta * n
        Om = -(1 / MP) * C * ((GP + 1 / gamma) * B - gamma * GP / (gamma + 1) * np.dot(bv, B) * bv)
        return np.concatenate((n, dP, np.cross(Om, S) / beta))

    def through(s, u):
        return (u[0:3] - O) @ ez

    through.terminal = True
    through.direction = 1
    n0 = np.array([row[1] / 1000, row[3] / 1000, 1.0])
    u0 = np.concatenate(([row[0], row[2], 0.0], P1 * n0 / np.linalg.norm(n0), S0))
    sol = solve_ivp(rhs, (0.0, 2 * Lmm), u0, method="DOP853", rtol=1e-12, atol=1e-12, max_step=Lmm / 100,
                    events=through)
    u = sol.y_events[0][0]
    return exit_coordinates(bend, u[0:3], u[3:6], u[6:9], angle)


BENDS = {
    # name: (row (x, xp, y, yp), initial spin); K1 0.3, no faces
    "vertical_offset": ([0.0, 0.0, 5.0, 0.0], (0.0, 0.0, 1.0)),
    "both_planes": ([5.0, 0.5, 3.0, -0.5], (0.6, 0.0, 0.8)),
}


@pytest.mark.parametrize("name", sorted(BENDS))
def test_combined_bend_spin_against_thomas_bmt_integration(name):
    # At y 5 mm the gradient tilts the spin by about 1.3e-2 (was -9.7e-5).
    # The linear map and the sector field differ at second order in the
    # offsets (measured |dS| 2.8e-5 at y 5 mm, 7.9e-5 in both planes).
    angle = 0.2
    bend = V.SBend(2.0, angle, P1, 0.0, 0.0, 0.3)
    row, S0 = BENDS[name]
    out, S = run(bend, list(row) + [0.0, P1], S0)
    ref, Sr = bend_reference(bend, row, np.array(S0, float), angle)
    np.testing.assert_allclose(out, ref, atol=5e-3)
    assert np.linalg.norm(S - Sr) < 2e-4
    if name == "vertical_offset":
        assert abs(S[1]) > 1e-2


# ---- solenoid ----


def smooth_solenoid(B, Lmm, lam):
    """Bz of a solenoid with tanh ends of length scale lam (mm) and its first
    radial term, the hard edge's limit as lam -> 0."""

    def f(x, y, z):
        a, b = np.tanh((z - 0.0) / lam), np.tanh((z - Lmm) / lam)
        Bz = 0.5 * B * (a - b)
        dBz = 0.5 * B * ((1 - a * a) - (1 - b * b)) / lam
        return (-0.5 * x * dBz, -0.5 * y * dBz, Bz)

    return f


@pytest.mark.parametrize("x", [5.0, 20.0])
def test_hard_edge_solenoid_off_axis_turns_the_spin_at_its_edges(x):
    # 1 GeV/c protons through Solenoid(1 m, 2 T): the edges' radial fields
    # tilt a longitudinal spin by about 7.4e-3 at x 5 mm (was 7e-4, |dS|
    # 6.7e-3; 2.7e-2 at 20 mm). Against tanh ends of 0.05 mm integrated
    # beyond both ends: measured |dS| 7.8e-5 at 5 mm and 3.1e-4 at 20 mm, the
    # paraxial map's own order.
    Lm, B, lam = 1.0, 2.0, 0.05
    sol = V.Solenoid(Lm, B)
    S0 = np.array([0.0, 0.0, 1.0])
    out, S = run(sol, [x, 0.0, 0.0, 0.0, 0.0, P1], S0)
    f = smooth_solenoid(B, 1000 * Lm, lam)
    pad = 40 * lam

    def shifted(X, Y, Z):
        return f(X, Y, Z - pad)

    Z = 1000 * Lm + 2 * pad
    edges = [(2 * pad, lam / 4), (Z - 2 * pad, 20.0), (Z, lam / 4)]
    _, Sr = bmt_reference(shifted, [x, 0.0], [0.0, 0.0], S0, Z, segments=edges)
    assert np.linalg.norm(S - Sr) < 1.5e-4 * x / 5.0
    assert np.hypot(S[0], S[1]) > 5e-3 * x / 5.0
