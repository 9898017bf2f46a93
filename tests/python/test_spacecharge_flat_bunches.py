"""Bunches the particle-in-cell engines used to get wrong: flat ones (every
particle in one plane, as at a cathode's first emission step), particles at
the corners of their box, and a few particles far from all the others.
Checked against Coulomb's law (the pair engine gives it exactly), symmetry
and the field sigma / (2 epsilon0) of the image layer of a sheet of charge
lying on its cathode."""
import math

import numpy as np
import pytest

import Vireloc as V

K_C = 1.602176634e-19 / (4 * math.pi * 8.8541878128e-12)  # e/(4 pi eps0), CODATA 2018: MeV/m between two elementary charges 1 mm apart
ME, MP = V.cvar.electronmass, V.cvar.protonmass


def bunch_t(X, P=0.0, mass=MP, Q=1.0, N=1.0):
    X = np.atleast_2d(np.asarray(X, dtype=float))
    M = np.zeros((len(X), 10))
    M[:, 0:6:2], M[:, 1:6:2] = X, np.broadcast_to(P, X.shape)
    M[:, 6], M[:, 7], M[:, 8] = mass, Q, N
    return V.Bunch6dT(M)


@pytest.mark.parametrize("sizes", [(16, 16, 16), (12, 10, 14)])
@pytest.mark.parametrize("other", [(1.0, 0, 0), (0, 0, 1.0), (1.0, 1.0, 1.0), (0.3, -0.4, 0)])
def test_two_protons_at_rest_get_coulomb(sizes, other):
    """Two protons with one, two or no flat axes: each is pushed away from
    the other by Coulomb's law and not by its own charge."""
    b = bunch_t([(0, 0, 0), other])
    exact = V.SpaceCharge_P2P().compute_force(b)
    d = np.asarray(other)
    np.testing.assert_allclose(exact[1], K_C * d / np.linalg.norm(d) ** 3, rtol=1e-12)
    F = V.SpaceCharge_PIC_FreeSpace(*sizes).compute_force(b)
    np.testing.assert_allclose(F, exact, rtol=0, atol=0.03 * np.abs(exact).max())
    assert np.all(np.sign(F[np.abs(exact) > 0]) == np.sign(exact[np.abs(exact) > 0]))


@pytest.fixture(scope="module")
def electron_disk():
    """1 nC of electrons at rest, uniform in a disk of 1 mm radius in the
    plane Z = 0."""
    n = 100_000
    rng = np.random.default_rng(1)
    r, phi = np.sqrt(rng.random(n)), 2 * math.pi * rng.random(n)
    X = np.column_stack([r * np.cos(phi), r * np.sin(phi), np.zeros(n)])
    return X, bunch_t(X, 0.0, ME, -1.0, 1e-9 / 1.602176634e-19 / n)


def test_flat_disk_has_no_force_across_its_plane(electron_disk):
    X, b = electron_disk
    F = V.SpaceCharge_PIC_FreeSpace(32, 32, 32).compute_force(b)
    r = np.hypot(X[:, 0], X[:, 1])
    Fr = (F[:, 0] * X[:, 0] + F[:, 1] * X[:, 1]) / r
    assert np.all(Fr[r > 0.3] > 0)  # the electrons push each other outwards
    assert np.max(np.abs(F[:, 2])) < 1e-9 * np.max(np.abs(Fr))
    assert abs(F[:, 0].mean()) < 1e-3 * np.abs(Fr).mean() and abs(F[:, 1].mean()) < 1e-3 * np.abs(Fr).mean()


def test_disk_on_its_cathode_feels_the_image_layer(electron_disk):
    """1 nC on a 1 mm disk lying on the cathode: the image layer pulls every
    electron back with e sigma / (2 epsilon0) = 18.0 MeV/m and cancels the
    force along the plane."""
    X, b = electron_disk
    sigma = 1e-9 / (math.pi * 1e-6)  # C/m^2
    pull = 1.602176634e-19 * sigma / (2 * 8.8541878128e-12) / 1.602176634e-19 / 1e6  # MeV/m
    assert pull == pytest.approx(17.97, abs=0.01)
    e = V.SpaceCharge_PIC_FreeSpace(32, 32, 32)
    e.set_mirror(0.0)
    saved = V.cvar.number_of_threads
    try:
        out = []
        for threads in (1, 3):
            V.cvar.number_of_threads = threads
            out.append(e.compute_force(b))
    finally:
        V.cvar.number_of_threads = saved
    np.testing.assert_array_equal(out[0], out[1])
    F = out[0]
    r = np.hypot(X[:, 0], X[:, 1])
    inner = r < 0.8
    assert F[inner, 2].mean() == pytest.approx(-pull, rel=0.01)
    assert np.all(F[:, 2] < 0)
    assert np.max(np.abs(F[:, :2])) < 1e-9 * pull


SIGMA_PULL = 1e-9 / (math.pi * 1e-6) / (2 * 8.8541878128e-12) / 1e6  # e sigma / (2 eps0), MeV/m


@pytest.mark.parametrize("height, thickness", [(1e-9, 0), (1e-7, 0), (1e-5, 0), (1e-4, 0), (3e-4, 0),
                                               (0, 1e-9), (0, 1e-7), (0, 1e-5), (0, 1e-4), (0, 4e-4), (0, 1e-3),
                                               (1e-6, 1e-6), (2e-4, 1e-4)])
def test_disk_just_above_its_cathode_feels_the_image_layer(electron_disk, height, thickness):
    """A disk lifted off its cathode by far less than its radius, or a slab
    lying on it: the images pull the electrons back with the image layer's
    e sigma / (2 epsilon0) on average, however close they are to the charges."""
    X, _ = electron_disk
    n = len(X)
    rng = np.random.default_rng(2)
    Z = X.copy()
    Z[:, 2] = height + thickness * rng.random(n)
    e = V.SpaceCharge_PIC_FreeSpace(32, 32, 32)
    e.set_mirror(0.0)
    F = e.compute_force(bunch_t(Z, 0.0, ME, -1.0, 1e-9 / 1.602176634e-19 / n))
    inner = np.hypot(Z[:, 0], Z[:, 1]) < 0.8
    assert F[inner, 2].mean() == pytest.approx(-SIGMA_PULL, rel=0.04)
    assert F[:, 2].mean() == pytest.approx(-SIGMA_PULL, rel=0.05)


def test_thin_slab_results_do_not_depend_on_the_thread_count(electron_disk):
    X, _ = electron_disk
    Z = X.copy()
    Z[:, 2] = 1e-5 * np.random.default_rng(4).random(len(X))
    b = bunch_t(Z, (0.0, 0.0, 0.3), ME, -1.0, 1e3)
    saved = V.cvar.number_of_threads
    try:
        out = []
        for mirror in (False, True):
            for threads in (1, 2, 3):
                V.cvar.number_of_threads = threads
                e = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
                if mirror:
                    e.set_mirror(0.0)
                out.append(e.compute_force(b))
    finally:
        V.cvar.number_of_threads = saved
    for F in out[1:3]:
        np.testing.assert_array_equal(F, out[0])
    for F in out[4:]:
        np.testing.assert_array_equal(F, out[3])


THIN = [1e-12, 1e-9, 1e-7, 1e-5, 1e-4, 5e-4, 9.9e-4]
DZ = THIN + [1e-3, 3e-3, 1e-2, 0.1]


@pytest.mark.parametrize("sizes", [(16, 16, 16), (32, 32, 32)])
@pytest.mark.parametrize("layout, dzs", [
    (lambda dz: [(0, 0, 0), (1, 0, dz)], DZ),
    (lambda dz: [(0, 0, 0), (1, 0, 0), (2, 0, dz)], DZ),
    # off the nodes across the plane: only while it is thinner than a cell
    (lambda dz: [(0, 0, 0), (1, 0, 0.3 * dz), (2, 0, dz)], THIN),
    (lambda dz: [(0, 0, 0), (1, 0, 0), (0, 1, dz), (1, 1, 0.5 * dz)], THIN),
], ids=["two", "three in a row", "three, middle lifted", "square"])
def test_nearly_flat_few_protons_get_coulomb_across_their_plane(sizes, layout, dzs):
    """A few protons nearly in one plane: the force across it goes from
    none (flat) to Coulomb's normal component without the protons pushing
    themselves, within 1 % of the force between two protons 1 mm apart."""
    engine = V.SpaceCharge_PIC_FreeSpace(*sizes)
    for dz in dzs:
        b = bunch_t(layout(dz))
        exact = V.SpaceCharge_P2P().compute_force(b)
        F = engine.compute_force(b)
        np.testing.assert_allclose(F[:, 2], exact[:, 2], rtol=0, atol=0.01 * K_C, err_msg=f"dz = {dz}")
        np.testing.assert_allclose(F[:, :2], exact[:, :2], rtol=0, atol=0.05 * K_C, err_msg=f"dz = {dz}")


def test_a_few_far_particles_are_reported_by_axis(capsys):
    rng = np.random.default_rng(3)
    X = rng.normal(0, 1.0, (20_000, 3))
    e = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
    e.compute_force(bunch_t(X))
    assert "space charge" not in capsys.readouterr().err
    X[7] = (0, 1e6, 0)
    e.compute_force(bunch_t(X))
    err = capsys.readouterr().err
    assert err.count("100 times the bunch's rms size") == 1 and "along y" in err
