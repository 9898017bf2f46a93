"""Change of reference frame of both bunch kinds, against a Lorentz
transformation written here with NumPy."""
import numpy as np
import pytest

import Vireloc as V

MP = V.cvar.protonmass


def boost_matrix(beta):
    beta = np.asarray(beta, float)
    b2 = beta @ beta
    g = 1 / np.sqrt(1 - b2)
    L = np.eye(4)
    L[0, 0] = g
    L[0, 1:] = L[1:, 0] = -g * beta
    if b2 > 0:
        L[1:, 1:] += (g - 1) * np.outer(beta, beta) / b2
    return L


def moving_frame(beta, r, v):
    """Positions of the events (0, r) and velocities v seen from the frame moving with beta."""
    L = boost_matrix(beta)
    X = np.column_stack([np.zeros(len(r)), r]) @ L.T
    g = 1 / np.sqrt(1 - np.sum(v * v, axis=1))
    U = np.column_stack([g, g[:, None] * v]) @ L.T
    return X[:, 1:], U[:, 1:] / U[:, :1]


@pytest.fixture
def time_bunch():
    rng = np.random.default_rng(7)
    n = 300
    M = np.zeros((n, 10))
    M[:, [0, 2, 4]] = rng.normal(0, 2.0, (n, 3))  # X, Y, Z mm
    M[:, [1, 3]] = rng.normal(0, 50.0, (n, 2))  # Px, Py MeV/c
    M[:, 5] = rng.normal(900.0, 100.0, n)  # Pz MeV/c
    M[:, 6], M[:, 7], M[:, 8] = MP, 1.0, 1.0
    return V.Bunch6dT(M), M


@pytest.mark.parametrize("beta", [(0, 0, 0), (0, 0, 0.69), (0.2, -0.1, 0.6), (0.5, 0.5, 0.0)])
def test_time_based_bunch_matches_the_lorentz_transformation(time_bunch, beta):
    b, M = time_bunch
    c = V.ChangeCoordinates()
    c.change_reference_frame(b, np.array(beta, float))
    P = M[:, [1, 3, 5]]
    v = P / np.sqrt(MP**2 + np.sum(P * P, axis=1))[:, None]
    r_ref, v_ref = moving_frame(beta, M[:, [0, 2, 4]], v)
    np.testing.assert_allclose(c.get_positions(), r_ref, atol=1e-12)
    np.testing.assert_allclose(c.get_velocities(), v_ref, atol=1e-14)


def test_s_based_bunch_is_taken_at_its_mean_time():
    rng = np.random.default_rng(3)
    n = 200
    M = np.zeros((n, 8))
    M[:, 0], M[:, 2] = rng.normal(0, 1.0, n), rng.normal(0, 1.0, n)  # x, y mm
    M[:, 1], M[:, 3] = rng.normal(0, 20.0, n), rng.normal(0, 20.0, n)  # mrad
    M[:, 4] = rng.normal(0, 30.0, n)  # t mm/c
    M[:, 5] = rng.normal(1500.0, 50.0, n)  # Pc
    M[:, 6], M[:, 7] = MP, 1.0
    b = V.Bunch6d(M)
    beta = np.array([0.01, 0.0, 0.84])
    c = V.ChangeCoordinates()
    c.change_reference_frame(b, beta)

    d = np.column_stack([M[:, 1], M[:, 3], np.full(n, 1000.0)])
    d /= np.linalg.norm(d, axis=1)[:, None]
    v = (M[:, 5] / np.hypot(MP, M[:, 5]))[:, None] * d
    dt = M[:, 4].mean() - M[:, 4]
    r = np.column_stack([M[:, 0], M[:, 2], np.zeros(n)]) + v * dt[:, None]
    r_ref, v_ref = moving_frame(beta, r, v)
    np.testing.assert_allclose(c.get_positions(), r_ref, atol=1e-10)
    np.testing.assert_allclose(c.get_velocities(), v_ref, atol=1e-14)


def test_coasting_fold_and_stale_entries():
    M = np.zeros((4, 10))
    M[:, 4] = [70.0, -50.0, 50.0, 10.0]  # Z
    M[:, 5] = 100.0
    M[:, 6:9] = MP, 1.0, 1.0
    b = V.Bunch6dT(M)
    b.set_coasting(100.0)
    c = V.ChangeCoordinates()
    c.change_reference_frame(b, np.zeros(3))
    np.testing.assert_allclose(c.get_positions()[:, 2], [-30.0, -50.0, -50.0, 10.0], atol=1e-12)

    # A lost particle keeps its previous entry.
    b[3].Z = 20.0
    b[3].lost_at(0.0)
    c.change_reference_frame(b, np.zeros(3))
    assert c.get_positions()[3, 2] == 10.0
    assert c.get_positions().shape == (4, 3) and c.get_velocities().shape == (4, 3)
