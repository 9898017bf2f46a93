"""Collective effects of collisions and added fields: a multipole kick
against the Lorentz force and the thin-lens kick of a quadrupole gradient;
intra-beam scattering of a proton plasma against the isotropisation of a
Coulomb plasma, with its refusals of settings and steps it cannot honour."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
C = 299792458.0


SEED = 4321


def protons(x, P=1000.0):
    X = np.zeros((len(x), 10))
    X[:, 0], X[:, 5], X[:, 6], X[:, 7], X[:, 8] = x, P, MP, 1.0, 1.0
    X[:, 9] = np.arange(len(x))
    return V.Bunch6d(X)


def test_gradient_kick_is_the_lorentz_force():
    k = V.MultipoleKick(np.array([0, 10.0]))
    assert isinstance(k, V.CollectiveEffect)
    np.testing.assert_allclose(k.get_Bn().ravel(), [0, 10.0], rtol=1e-15)
    F, created = V.CollectiveEffect.compute_force(k, protons([1.0]), 0.0, 1.0)
    beta = 1000.0 / math.hypot(MP, 1000.0)
    assert F[0, 0] == pytest.approx(-C * beta * 10.0e-3 / 1e6, rel=1e-13)
    assert F[0, 0] == pytest.approx(-2.18626, abs=5e-6)
    assert F[0, 1] == 0.0 and F[0, 2] == 0.0
    assert created.size() == 0


def test_gradient_on_a_drift_is_a_thin_quadrupole():
    d = V.Drift(0.1)
    d.set_cfx_nsteps(10)
    d.add_collective_effect(V.MultipoleKick(np.array([0, 10.0])))
    assert isinstance(d.get_collective_effects(), V.MultipoleKick)
    lattice = V.Lattice()
    lattice.append(d)
    out = lattice.track(protons([0.0, 1.0])).get_phase_space("%x %xp")
    K1 = 10.0 / (1000.0 / (C / 1e6))  # 1/m^2
    assert out[1, 1] == pytest.approx(-K1 * 0.1 * 1.0, rel=0.01)
    assert out[0, 1] == 0.0


def test_multipole_kick_coefficients_from_python():
    assert V.MultipoleKick(0.5).get_Bn().ravel().tolist() == [0.5]
    k = V.MultipoleKick()
    assert k.get_Bn().size == 0
    k.set_Bn(np.array([1.0 + 2.0j, 3.0, 4.0e5]))
    np.testing.assert_allclose(k.get_Bn().ravel(), [1.0 + 2.0j, 3.0, 4.0e5], rtol=1e-15)
    for bad in (np.array([0.0, np.nan]), np.array([np.inf])):
        with pytest.raises(RuntimeError, match="not a finite number"):
            k.set_Bn(bad)
    with pytest.raises(ValueError):
        k.set_Bn(np.zeros((2, 2)))
    with pytest.raises(TypeError):
        V.MultipoleKick("x")
    np.testing.assert_allclose(k.get_Bn().ravel(), [1.0 + 2.0j, 3.0, 4.0e5], rtol=1e-15)


KC = 1e-6 * 1.602176634e-19 / (4 * math.pi * 8.8541878128e-12)  # e^2 / 4 pi eps0, MeV m (CODATA 2018)
THETA_MIN = 0.05  # thermal smallest deflection of the plasma below
N_REAL = 1e23  # protons per m^3


def proton_plasma(T_par, T_perp, M, seed, nodes=6, collisions=100):
    """A uniform proton plasma at rest (MeV temperatures) in a cube sized so
    that thermal protons' smallest deflection on the grid is THETA_MIN, and a
    time step (m of ct) that gives them about `collisions` collisions."""
    T = (T_par + 2 * T_perp) / 3
    r_c = KC / (T * THETA_MIN)
    h = r_c * math.sqrt(math.pi)
    L = (nodes - 1) * h
    dt = collisions / (N_REAL * h * h * math.sqrt(3 * T / MP))
    rng = np.random.default_rng(seed)
    X = np.zeros((M, 6))
    X[:, [0, 2, 4]] = rng.uniform(0, L * 1000, (M, 3))
    X[:, [1, 3]] = rng.normal(0, math.sqrt(MP * T_perp), (M, 2))
    X[:, 5] = rng.normal(0, math.sqrt(MP * T_par), M)
    return X, N_REAL * L ** 3, dt


def temperatures(X):
    return np.array([np.mean(X[:, 5] ** 2), 0.5 * np.mean(X[:, 1] ** 2 + X[:, 3] ** 2)]) / MP


def relax(X, population, dt, steps, nodes=6):
    """Momenta after `steps` kicks of intra-beam scattering, positions kept."""
    ibs = V.IntraBeamScattering(nodes, nodes, nodes, -1)
    X = X.copy()
    for _ in range(steps):
        F, created = V.CollectiveEffect.compute_force(ibs, V.Bunch6dT(MP, population, 1.0, X), dt * 1000)
        assert created.size() == 0
        X[:, [1, 3, 5]] += F * dt
    return X


def isotropisation_rate(T_par, T_perp, coulomb_log):
    """The standard rate nu (1/m of ct) of dT_perp/dt = -nu (T_perp - T_par)
    for like particles of a Coulomb plasma, at any anisotropy."""
    A = T_perp / T_par - 1
    shape = (-3 + (A + 3) * math.atan(math.sqrt(A)) / math.sqrt(A)) / A ** 2
    return 2 * math.sqrt(math.pi) * KC ** 2 * N_REAL * coulomb_log / (math.sqrt(MP) * T_perp ** 1.5) * shape


@pytest.mark.parametrize("seed", [1, 2])
def test_anisotropic_plasma_relaxes_at_the_plasma_rate(two_threads, seed):
    T_par, T_perp, steps = 1e-6, 1.2e-6, 3
    X, population, dt = proton_plasma(T_par, T_perp, 40000, seed)
    before = temperatures(X)
    d = temperatures(relax(X, population, dt, steps)) - before
    assert d[0] > 0 > d[1]
    assert abs(d[0] + 2 * d[1]) < 0.1 * d[0]  # elastic: the energy stays
    # The model's Coulomb logarithm: Rutherford deflections between its
    # smallest angle and pi/8.
    coulomb_log = math.log(math.sin(math.pi / 16) / math.sin(THETA_MIN / 2))
    nu = isotropisation_rate(before[0], before[1], coulomb_log)
    # T_perp - T_par decays at 3 nu: T_perp loses a third of the difference.
    expected = -(before[1] - before[0]) / 3 * (1 - math.exp(-3 * nu * dt * steps))
    assert 0.6 < d[1] / expected < 1.6


@pytest.mark.parametrize("collisions", [100, 30])
def test_farther_collisions_stand_in_for_the_sampled_ones(two_threads, collisions):
    # About 1000 collisions per step out to the cell radius: sampled one by
    # one (-1), or all but `collisions` of them as one turn. Same friction
    # along the motion, and the energy stays.
    X, population, dt = proton_plasma(1e-6, 1e-6, 20000, 4, collisions=1000)
    bunch = V.Bunch6dT(MP, population, 1.0, X)
    P = X[:, [1, 3, 5]]
    u = P / np.linalg.norm(P, axis=1)[:, None]
    friction = []
    for n in (-1, collisions):
        F, _ = V.CollectiveEffect.compute_force(V.IntraBeamScattering(6, 6, 6, n), bunch, dt * 1000)
        friction.append(np.mean(np.sum(F * u, axis=1)))
        Q = P + F * dt
        assert abs(np.sum(Q ** 2) / np.sum(P ** 2) - 1) < 5e-3
    assert friction[0] < 0
    # Measured 1.007 (100) and 0.939 (30) of the sampled friction: each
    # particle turns by some radians per step here, where the one Gaussian
    # turn is rougher (0.963 at 30 while the face nodes still halved the
    # density, 730 collisions).
    assert friction[1] == pytest.approx(friction[0], rel=0.08)


def test_a_uniform_plasma_collides_alike_on_any_grid(two_threads):
    # The same density and cell size in cubes of 3 and 9 cells: the box
    # bounds the particles, so the clouds of its face nodes reach half out of
    # it, where there are none. About 20 collisions per step, so that the
    # friction along the motion follows their rate, hence the density: it
    # measured -2.380 / -2.368 MeV/m (-2.392 at 6 nodes); before, the face
    # nodes counted their half clouds as whole ones, -1.407 / -2.043 (0.58 and
    # 0.86 of the density).
    friction = []
    for nodes in (4, 10):
        X, population, dt = proton_plasma(1e-6, 1e-6, 20000, 4, nodes=nodes, collisions=20)
        F, _ = V.CollectiveEffect.compute_force(V.IntraBeamScattering(nodes, nodes, nodes, -1),
                                                V.Bunch6dT(MP, population, 1.0, X), dt * 1000)
        P = X[:, [1, 3, 5]]
        friction.append(np.mean(np.sum(F * P, axis=1) / np.linalg.norm(P, axis=1)))
    assert friction[0] == pytest.approx(friction[1], rel=0.03)


def test_isotropic_plasma_keeps_its_temperature_and_momentum(two_threads):
    X, population, dt = proton_plasma(1e-6, 1e-6, 40000, 3)
    Y = relax(X, population, dt, 3)
    T0, T1 = temperatures(X), temperatures(Y)
    assert abs((T1[0] + 2 * T1[1]) / (T0[0] + 2 * T0[1]) - 1) < 2e-3
    assert np.all(np.abs(T1 / T0 - 1) < 0.03)
    sigma = math.sqrt(MP * 1e-6) / math.sqrt(len(X))  # standard error of the mean momentum
    assert np.all(np.abs(Y[:, [1, 3, 5]].mean(0) - X[:, [1, 3, 5]].mean(0)) < 4 * sigma)


def test_scattering_on_a_drift_and_its_refusals(two_threads):
    ibs = V.IntraBeamScattering()
    assert "16 x 16 x 16 grid, 100 collisions per step" in repr(ibs)
    assert "-1" not in repr(V.IntraBeamScattering(8, 8, 8, -1))
    d = V.Drift(0.1)
    d.set_cfx_nsteps(2)
    d.add_collective_effect(ibs)
    assert isinstance(d.get_collective_effects(), V.IntraBeamScattering)
    rng = np.random.default_rng(5)
    X = np.zeros((2000, 10))
    X[:, :4] = rng.normal(0, [1e-3, 0.01, 1e-3, 0.01], (2000, 4))  # mm, mrad
    X[:, 4] = rng.normal(0, 1e-3, 2000)  # mm/c
    X[:, 5] = 100.0 * (1 + 1e-4 * rng.normal(size=2000))
    X[:, 6], X[:, 7], X[:, 8], X[:, 9] = MP, 1.0, 1e5, np.arange(2000)
    lattice = V.Lattice()
    lattice.append(d)
    out = lattice.track(V.Bunch6d(X)).get_phase_space("%x %xp %y %yp %t %Pc")
    plain = V.Lattice()
    plain.append(V.Drift(0.1))
    free = plain.track(V.Bunch6d(X)).get_phase_space("%x %xp %y %yp %t %Pc")
    assert out.shape == (2000, 6) and np.all(np.isfinite(out))
    assert np.count_nonzero(out[:, 1] != free[:, 1]) > 400  # scattered
    for args in [(1,), (16, 16, 1), (16, 16, 16, -2)]:
        with pytest.raises(RuntimeError):
            V.IntraBeamScattering(*args)
    with pytest.raises(TypeError):
        V.IntraBeamScattering(16, 16, 16, "x")
    # Impact parameters up to the cell radius in a dense plasma: refused,
    # naming a collision count that fits.
    Xp, population, dt = proton_plasma(1e-6, 1e-6, 1000, 1, collisions=1e7)
    with pytest.raises(RuntimeError, match="N_collisions = 1000000 or fewer"):
        V.CollectiveEffect.compute_force(V.IntraBeamScattering(6, 6, 6, -1), V.Bunch6dT(MP, population, 1.0, Xp), dt * 1000)
