"""Long-range modes remember the bunches gone by: one rigid bunch in a ring
grows at the rate of the coupled-bunch dispersion relation of its mode, a
later call feels the earlier one as the mode sum says, and reset() and an
earlier time forget."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
PC = 6241509.0744607635  # elementary charges per pC


def one_particle(t, x, y, N, P=1000.0):
    return V.Bunch6d(np.array([[x, 0.0, y, 0.0, t, P, MP, 1.0, N]]))


def mode(s, A, f1, Q):
    lam = 299792458.0 / f1 / 1e9
    return A * np.exp(np.pi * s / (Q * lam)) * np.sin(2 * np.pi * s / lam)


def test_a_later_call_feels_the_bunches_of_the_earlier_ones_until_reset():
    A, f1, Q = 2.0, 1.3, 5e3
    w = V.LongRangeWakefield(np.array([[A]]), np.array([[f1]]), np.array([[Q]]), 0.0, 1.0)  # one cell over a metre
    N1, N2 = 2e9, 3e9
    w.compute_force(V.Beam(one_particle(0.0, 0.8, -0.4, N1)), 100.0, 10.0)
    w.compute_force(V.Beam(one_particle(1500.0, 0.3, 0.5, N2)), 100.0, 10.0)
    forces, _ = w.compute_force(V.Beam(one_particle(4000.0, 0.0, 0.0, 1e9)), 100.0, 10.0)
    sources = [(0.0, 0.8, -0.4, N1), (1500.0, 0.3, 0.5, N2)]
    wx = sum(N / PC * x * mode((t - 4000.0) / 1000, A, f1, Q) for t, x, y, N in sources)
    wy = sum(N / PC * y * mode((t - 4000.0) / 1000, A, f1, Q) for t, x, y, N in sources)
    np.testing.assert_allclose(forces[0][0], [-wx / 1e6, -wy / 1e6, 0.0], rtol=1e-9)
    # Another kick place has a memory of its own; the lone-bunch form remembers too.
    other, _ = w.compute_force(one_particle(4000.0, 0.0, 0.0, 1e9), 500.0, 10.0)
    assert np.all(other == 0.0)
    # A call from an earlier time begins another run; reset() forgets.
    again, _ = w.compute_force(V.Beam(one_particle(0.0, 0.0, 0.0, 1e9)), 100.0, 10.0)
    assert np.all(again[0] == 0.0)
    w.compute_force(V.Beam(one_particle(1000.0, 0.8, 0.0, N1)), 100.0, 10.0)
    w.reset()
    forces, _ = w.compute_force(V.Beam(one_particle(4000.0, 0.0, 0.0, 1e9)), 100.0, 10.0)
    assert np.all(forces[0] == 0.0)
    # A place that is no number remembers nothing.
    for t in (5000.0, 6000.0):
        forces, _ = w.compute_force(V.Beam(one_particle(t, 0.5, 0.5, 1e9)), float("nan"), 10.0)
        assert np.all(forces[0] == 0.0)


P = 20000.0  # MeV/c
K, L_WAKE = 0.9, 0.2
A_MODE, F1_MODE, Q_MODE = 8.0, 1.005, 6000.0


def ring(wake):
    lat = V.Lattice()
    d = V.Drift(L_WAKE)
    if wake:
        d.add_collective_effect(V.LongRangeWakefield(np.array([[A_MODE]]), np.array([[F1_MODE]]), np.array([[Q_MODE]])))
    lat.append(d)
    for _ in range(4):
        for e in [V.Quadrupole(0.2, P, K), V.Drift(2.0), V.Quadrupole(0.2, P, -K), V.Drift(2.0)]:
            lat.append(e)
    return lat, L_WAKE + 4 * 4.4


def twiss_at_start(lat):
    eps = 1e-4
    X = np.zeros((4, 6))
    X[:, 5] = P
    X[0, 0], X[1, 0], X[2, 1], X[3, 1] = eps, -eps, eps, -eps
    o = lat.track(V.Bunch6d(MP, 1.0, 1.0, X)).get_phase_space("%x %xp")
    M = np.array([[o[0, 0] - o[1, 0], o[2, 0] - o[3, 0]], [o[0, 1] - o[1, 1], o[2, 1] - o[3, 1]]]) / (2 * eps)
    mu = math.acos((M[0, 0] + M[1, 1]) / 2) * np.sign(M[0, 1])
    return mu, M[0, 1] / math.sin(mu), (M[0, 0] - M[1, 1]) / (2 * math.sin(mu))


def test_a_rigid_bunch_grows_at_the_rate_of_its_coupled_bunch_mode():
    mu, beta, alpha = twiss_at_start(ring(False)[0])
    lat, C = ring(True)
    N = 1e10
    E = math.hypot(P, MP)
    # Closed form: per turn n the bunch gets x'_n += G sum_m W(-m C / beta_v) x_(n-m)
    # (mrad, x in mm) with G = -1000 q L / (1e6 P beta_v); its complex amplitude
    # a = x - i (beta x' + alpha x) turns by z = e^(i mu) (1 - i beta G / 2 sum_m
    # W_m z^-m) per turn, the dispersion relation of the mode, solved by
    # iteration; the growth per turn is ln |z|.
    G = -1000 * (N / PC) * L_WAKE / (1e6 * P) / (P / E)
    m = np.arange(1, 20000, dtype=float)
    W = mode(-m * C / (P / E), A_MODE, F1_MODE, Q_MODE)
    z = np.exp(1j * mu)
    for _ in range(60):
        z = np.exp(1j * mu) * (1 - 1j * beta * G / 2 * np.sum(W * z**-m))
    expected = math.log(abs(z))
    assert expected > 1e-3
    B = V.Bunch6d(MP, N, 1.0, np.array([[1.0, 0.0, 0.0, 0.0, 0.0, P]]))
    amplitude = []
    for _ in range(300):
        B = lat.track(B)
        x, xp = B.get_phase_space("%x %xp")[0]
        amplitude.append(math.sqrt(x * x * (1 + alpha**2) / beta + 2 * alpha * x * xp + beta * xp * xp))
    # After the mode has filled (its amplitude decays in about 32 turns).
    measured = np.polyfit(np.arange(100, 300), np.log(amplitude[100:]), 1)[0]
    # Measured 1.016 times the dispersion relation's 1.709e-3 per turn (the
    # same turn's own bunch adds nothing); before the modes remembered, 0.
    assert measured == pytest.approx(expected, rel=0.1)
