"""Exact pushers in uniform static fields against an independent integration
of the Lorentz force (SciPy), the closed form of the spin tune, and SciPy's
matrix exponential."""
import numpy as np
import pytest
from scipy.integrate import solve_ivp
from scipy.linalg import expm

import Vireloc as V

KC = 0.299792458
MP = V.cvar.protonmass
ME = V.cvar.electronmass


def particle_t(mass, Q, P, X=(0.0, 0.0, 0.0), a=np.nan, S=(0.0, 0.0, 0.0)):
    p = V.ParticleT()
    p.mass, p.Q, p.N, p.lifetime = mass, Q, 1.0, 1e6
    p.X, p.Y, p.Z = X
    p.Px, p.Py, p.Pz = P
    p.anomalous_magnetic_moment = a
    p.Sx, p.Sy, p.Sz = S
    return p


def lorentz_rhs(mass, Q, a, E, B):
    """d/dt of (X, P, lifetime, S): Lorentz force and Thomas-BMT, SI fields."""
    e, b = np.asarray(E, float) / 1e9, KC * np.asarray(B, float)

    def f(t, y):
        P, S = y[3:6], y[7:10]
        En = np.sqrt(mass**2 + P @ P)
        beta, g = P / En, En / mass
        W = (a + 1 / g) * b - a * g / (g + 1) * (beta @ b) * beta - (a + 1 / (g + 1)) * np.cross(beta, e)
        dS = np.cross(-Q / mass * W, S) if np.isfinite(a) else np.zeros(3)
        return np.concatenate([beta, Q * (e + np.cross(beta, b)), [-mass / En], dS])

    return f


def state(p):
    return np.array([p.X, p.Y, p.Z, p.Px, p.Py, p.Pz, p.lifetime, p.Sx, p.Sy, p.Sz])


CASES = [
    # mass, Q, P (MeV/c), E (V/m), B (T), dt (mm/c)
    pytest.param(MP, 1, (120.0, -40.0, 300.0), (0, 0, 0), (0.3, -0.8, 1.1), 3000.0, id="proton-B"),
    pytest.param(ME, -1, (0.2, 0.1, 0.5), (2e6, -1e6, 4e6), (0, 0, 0), 800.0, id="electron-E"),
    pytest.param(ME, -1, (0.3, -0.2, 0.4), (0, 1e8, 2e7), (0.1, 0.2, 1.0), 600.0, id="electron-ExB-magnetic"),
    pytest.param(MP, 1, (50.0, 20.0, 200.0), (3e8, 1e8, -2e8), (0.2, 0.1, 0.3), 1500.0, id="proton-electric-dominated"),
    pytest.param(4 * MP, 2, (300.0, 0.0, -500.0), (1e7, 0, 1e7), (0, 2.0, 0.5), -2000.0, id="alpha-backwards"),
]


@pytest.mark.parametrize("mass,Q,P,E,B,dt", CASES)
def test_time_push_follows_the_lorentz_force(mass, Q, P, E, B, dt):
    p = particle_t(mass, Q, P, X=(1.0, -2.0, 3.0))
    y0 = state(p)
    V.push_in_static_field_t(p, np.array(E, float), np.array(B, float), dt)
    ref = solve_ivp(lorentz_rhs(mass, Q, np.nan, E, B), (0, dt), y0, method="DOP853", rtol=1e-12, atol=1e-12).y[:, -1]
    got = state(p)
    np.testing.assert_allclose(got[:3], ref[:3], atol=1e-7 * abs(dt))
    np.testing.assert_allclose(got[3:6], ref[3:6], atol=1e-9 * np.linalg.norm(P) + 1e-12)
    assert got[6] == pytest.approx(ref[6], abs=1e-7 * abs(dt))


@pytest.mark.parametrize("a", [0.0, 1.792847, -0.3])
def test_spin_in_a_magnetic_field_follows_thomas_bmt(a):
    # Momentum normal to B: the precession vector stays constant and the push is exact.
    B = np.array([0.0, 1.2, 0.0])
    p = particle_t(MP, 1, (300.0, 0.0, 400.0), a=a, S=(0.0, 0.6, 0.8))
    y0 = state(p)
    dt = 5000.0
    V.push_in_Bfield_t(p, B, dt)
    ref = solve_ivp(lorentz_rhs(MP, 1, a, (0, 0, 0), B), (0, dt), y0, method="DOP853", rtol=1e-12, atol=1e-12).y[:, -1]
    np.testing.assert_allclose(state(p)[7:], ref[7:], atol=1e-9)


def particle_s(mass, Q, Pc, xp=0.0, yp=0.0, a=np.nan):
    p = V.Particle(0.0, xp, 0.0, yp, 0.0, Pc)
    p.mass, p.Q, p.N, p.lifetime = mass, Q, 1.0, 1e6
    p.anomalous_magnetic_moment = a
    return p


@pytest.mark.parametrize(
    "E,B",
    [((0, 0, 0), (0.1, 1.5, 0.2)), ((1e7, -2e6, 3e7), (0, 0, 0)), ((1e7, 0, 5e6), (0.2, 0.8, 0.3))],
    ids=["B", "E", "EB"],
)
def test_s_push_lands_on_the_plane_the_integration_reaches(E, B):
    ds = 400.0
    p = particle_s(MP, 1, 700.0, xp=30.0, yp=-20.0)
    k = p.Pc / np.sqrt(p.xp**2 + p.yp**2 + 1e6)
    y0 = np.array([0, 0, 0, k * p.xp, k * p.yp, k * 1000, 1e6, 0, 0, 0])
    V.push_in_static_field(p, np.array(E, float), np.array(B, float), ds)

    plane = lambda t, y: y[2] - ds  # noqa: E731
    plane.terminal = True
    sol = solve_ivp(lorentz_rhs(MP, 1, np.nan, E, B), (0, 10 * ds), y0, method="DOP853", rtol=1e-12, atol=1e-12, events=plane)
    t_hit, y = sol.t_events[0][0], sol.y_events[0][0]
    tol = ds * 2.0**-20  # what the sub-step stopping rule leaves
    assert p.x == pytest.approx(y[0], abs=tol)
    assert p.y == pytest.approx(y[1], abs=tol)
    assert p.xp == pytest.approx(1000 * y[3] / y[5], abs=tol)
    assert p.yp == pytest.approx(1000 * y[4] / y[5], abs=tol)
    assert p.t == pytest.approx(t_hit, abs=3 * tol)
    assert p.Pc == pytest.approx(np.linalg.norm(y[3:6]), abs=tol)
    assert p.lifetime == pytest.approx(y[6], abs=3 * tol)


def test_spin_tune_through_a_dipole():
    # Relative to the momentum the spin turns a gamma times the bending angle.
    a = V.cvar.proton_anomalous_magnetic_moment
    p = particle_s(MP, 1, 2000.0, a=a)
    p.Sz = 1.0
    gamma = p.get_gamma()
    B, ds, n = np.array([0.0, 1.8, 0.0]), 10.0, 60
    for _ in range(n):
        V.push_in_Bfield(p, B, ds)
    bend = -np.arctan2(p.xp, 1000.0)
    turn = -np.arctan2(p.Sx, p.Sz)
    R = 2000.0 / (KC * 1.8)
    assert bend == pytest.approx(np.arcsin(n * ds / R), rel=1e-9)
    assert turn - bend == pytest.approx(a * gamma * bend, rel=1e-9)


def test_turned_back_particle_is_marked_lost():
    p = particle_s(MP, 1, 100.0)
    V.push_in_Bfield(p, np.array([0.0, 2.0, 0.0]), 500.0)
    assert np.isnan([p.x, p.xp, p.y, p.yp, p.t]).all()


def field_tensor_numpy(q_m, E, B):
    e, b = q_m * np.asarray(E) / 1e9, q_m * KC * np.asarray(B)
    return np.array([
        [0, e[0], e[1], e[2]],
        [e[0], 0, b[2], -b[1]],
        [e[1], -b[2], 0, b[0]],
        [e[2], b[1], -b[0], 0],
    ])


@pytest.mark.parametrize("tau", [0.0, 1e-4, -3.0, 250.0])
def test_field_tensor_exponential_matches_scipy(tau):
    q_m = -1 / ME
    E, B = np.array([1e6, -3e6, 2e6]), np.array([0.01, 0.02, -0.015])
    G = V.field_tensor(q_m, E, B)
    np.testing.assert_allclose(G, field_tensor_numpy(q_m, E, B), rtol=1e-15)
    p0 = np.array([2.0, 0.3, -1.0, 1.5])
    got = V.field_tensor_exponential(G, p0, tau)
    # The integral of exp(sG) over [0, tau] is the upper-right block of the
    # exponential of [[tau G, tau I], [0, 0]].
    M = np.zeros((8, 8))
    M[:4, :4], M[:4, 4:] = tau * G, tau * np.eye(4)
    X = expm(M)
    scale = np.abs(X[:4, :4] @ np.abs(p0)).max()
    np.testing.assert_allclose(got[0], X[:4, :4] @ p0, atol=1e-12 * scale)
    np.testing.assert_allclose(got[1], X[:4, 4:] @ p0, atol=1e-12 * scale * (1 + abs(tau)))


def test_field_tensor_exponential_rejects_a_wrong_shape(capsys):
    assert V.field_tensor_exponential(np.eye(3), np.ones(4), 1.0).size == 0
    assert "needs a 4 x 4 generator" in capsys.readouterr().err
