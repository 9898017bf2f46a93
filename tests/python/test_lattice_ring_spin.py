"""Spins in a flat ring of sector bends and quadrupoles (protons at 1 GeV/c):
the spin tune of an off-momentum particle on its closed orbit is G gamma of
its own energy, so its chromatic slope is G gamma beta^2, and a beam with a
momentum spread decoheres as those spin tunes say."""
import math

import numpy as np
import pytest

import Vireloc as V

MASS = 938.2720882  # MeV
G = 1.79284734463
P0 = 1000.0  # MeV/c
CELLS = 16


def ring():
    qf, qd = V.Quadrupole(1.0, P0, 0.1414), V.Quadrupole(1.0, P0, -0.1414)
    bend = V.SBend(6.0, 2 * math.pi / (2 * CELLS), P0)
    lat = V.Lattice()
    for _ in range(CELLS):
        for e in (qf, V.Drift(1.5), bend, V.Drift(1.5), qd, V.Drift(1.5), bend, V.Drift(1.5)):
            lat.append(e)
    return lat


@pytest.fixture(scope="module")
def lattice():
    return ring()


def track(lat, rows, spins, turns=1):
    b = V.Bunch6d(MASS, 1.0, 1.0, np.atleast_2d(rows))
    b.set_polarization(G, np.atleast_2d(spins))
    for _ in range(turns):
        b = lat.track(b)
    return b.get_phase_space("%x %xp %y %yp"), b.get_phase_space("%Sx %Sy %Sz")


def closed_orbit(lat, Pc):
    """(x, x') of the horizontal closed orbit at momentum Pc, by Newton steps on one-turn tracking."""
    z, eps = np.zeros(2), 1e-4
    for _ in range(6):
        rows = [[z[0], z[1], 0, 0, 0, Pc], [z[0] + eps, z[1], 0, 0, 0, Pc], [z[0], z[1] + eps, 0, 0, 0, Pc]]
        X, _ = track(lat, rows, [[0, 0, 1]] * 3)
        M = np.column_stack([(X[1, :2] - X[0, :2]) / eps, (X[2, :2] - X[0, :2]) / eps])
        z = z + np.linalg.solve(M - np.eye(2), z - X[0, :2])
    return z


def spin_turn(lat, Pc):
    """The angle (rad) a spin in the ring's plane turns by in one turn on the closed orbit at Pc."""
    x, xp = closed_orbit(lat, Pc)
    X, S = track(lat, [[x, xp, 0, 0, 0, Pc]], [[0, 0, 1]])
    assert abs(X[0, 0] - x) < 1e-9 and abs(X[0, 1] - xp) < 1e-9
    return math.atan2(S[0, 0], S[0, 2])


def gamma_of(Pc):
    return math.hypot(MASS, Pc) / MASS


def test_chromatic_spin_tune_slope_is_g_gamma_beta_squared(lattice):
    d = 2e-3
    turns = {s: spin_turn(lattice, P0 * (1 + s * d)) for s in (-1, 0, 1)}
    # On axis the spin tune is G gamma: the spin turns by -2 pi G gamma about y each turn.
    assert math.remainder(turns[0] + 2 * math.pi * G * gamma_of(P0), 2 * math.pi) == pytest.approx(0.0, abs=1e-9)
    slope = -math.remainder(turns[1] - turns[-1], 2 * math.pi) / (2 * math.pi) / (2 * d)
    exact = G * (gamma_of(P0 * (1 + d)) - gamma_of(P0 * (1 - d))) / (2 * d)
    gamma = gamma_of(P0)
    assert exact == pytest.approx(G * gamma * (1 - 1 / gamma**2), rel=1e-5)  # G gamma beta^2 = 1.3935
    # Before the spin followed each magnet's own turn of the momentum: 1.3508 (-3.1 %);
    # measured now 1.3934598, within 1e-14 of G gamma's difference at +-d.
    assert slope == pytest.approx(exact, rel=1e-6)


def test_momentum_spread_decoheres_the_polarisation_as_the_spin_tunes_say(lattice):
    rng = np.random.default_rng(4)
    n, turns = 100, 100
    delta = rng.normal(0.0, 1e-3, n)
    # Each particle on its own closed orbit: the dispersion times delta, from the closed orbits at +-1e-3.
    D = (closed_orbit(lattice, P0 * 1.001) - closed_orbit(lattice, P0 * 0.999)) / 2e-3
    rows = np.column_stack([D[0] * delta, D[1] * delta, np.zeros(n), np.zeros(n), np.zeros(n), P0 * (1 + delta)])
    _, S = track(lattice, rows, np.tile([0.0, 0.0, 1.0], (n, 1)), turns)
    P = np.linalg.norm(S.mean(axis=0))
    # Each spin turns by -2 pi G gamma(delta) per turn about y.
    phase = -2 * math.pi * turns * G * np.array([gamma_of(P0 * (1 + d)) for d in delta])
    expected = abs(np.mean(np.exp(1j * phase)))
    assert 0.6 < expected < 0.75  # about exp(-(2 pi 100 G gamma beta^2 1e-3)^2 / 2) = 0.68
    # Before: 0.696 against 0.679. Measured difference here: below 1e-6 (the dispersion
    # to first order leaves each orbit a little off its closed one).
    assert P == pytest.approx(expected, abs=1e-5)
