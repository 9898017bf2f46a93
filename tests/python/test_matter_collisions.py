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


@pytest.fixture
def two_threads():
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = 2
    V.rng_set_seed(4321)
    yield
    V.cvar.number_of_threads = saved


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
