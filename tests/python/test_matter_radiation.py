"""Incoherent synchrotron radiation in an s-based bend: the mean energy loss
against the classical radiated power, the energy spread of the stochastic
mode against the moments of the synchrotron spectrum, and its Python face."""
import math

import numpy as np
import pytest
from scipy import integrate, special

import Vireloc as V

ME = 0.51099895
C = 299792458.0
E2_4PI_EPS0 = 1.602176634e-19**2 / (4 * math.pi * 8.8541878128e-12) / 1.602176634e-13  # MeV m


def positrons(n, P):
    X = np.zeros((n, 6))
    X[:, 5] = P
    return V.Bunch6d(ME, 1e9, 1.0, X)


def radiating_bend(stochastic, kicks, L=1.0, angle=0.1, P=5000.0):
    b = V.SBend(L, angle, P)
    b.set_cfx_nsteps(kicks)
    b.add_collective_effect(V.IncoherentSynchrotronRadiation(stochastic))
    lat = V.Lattice()
    lat.append(b)
    return lat


def energies(bunch):
    return np.hypot(bunch.get_phase_space("%Pc")[:, 0], ME)


def test_mean_energy_loss_is_the_classical_radiated_power():
    P, L, angle = 5000.0, 1.0, 0.1
    B = positrons(8, P)
    out = radiating_bend(False, 10, L, angle, P).track(B)
    E0 = math.hypot(P, ME)
    gamma, beta, rho = E0 / ME, P / E0, L / angle
    # Larmor-Lienard: P = (2/3) e^2 gamma^4 beta^4 c / (4 pi eps0 rho^2), over the time L / (beta c).
    loss = 2.0 / 3.0 * E2_4PI_EPS0 * gamma**4 * beta**3 * L / rho**2
    assert 0.05 < loss < 0.1  # MeV
    np.testing.assert_allclose(E0 - energies(out), loss, rtol=1e-3)


def spectrum_moment(k):
    """Integral of x^k times the photon-number spectrum, int_x^inf K_5/3."""
    f = lambda t: special.kv(5.0 / 3.0, t) * t ** (k + 1) / (k + 1)
    return integrate.quad(f, 0.0, np.inf, limit=200)[0]


def test_stochastic_energy_spread_follows_the_spectrum():
    P, L, angle, kicks, n = 5000.0, 1.0, 0.1, 10, 20000
    V.rng_set_seed(11)
    out = radiating_bend(True, kicks, L, angle, P).track(positrons(n, P))
    E0 = math.hypot(P, ME)
    gamma, beta, rho = E0 / ME, P / E0, L / angle
    loss = 2.0 / 3.0 * E2_4PI_EPS0 * gamma**4 * beta**3 * L / rho**2
    dE = E0 - energies(out)
    # Each kick draws one photon energy scaled to mean 1: its variance is
    # <x^2> / <x>^2 - 1 of the spectrum; the kicks (half weight at both ends)
    # add their variances.
    var_M = spectrum_moment(2) * spectrum_moment(0) / spectrum_moment(1) ** 2 - 1.0
    weights = np.full(kicks + 1, 1.0 / kicks)
    weights[[0, -1]] *= 0.5
    sigma = loss * math.sqrt(var_M * np.sum(weights**2))
    assert abs(dE.mean() / loss - 1.0) < 0.03  # the mean loss stays the classical one
    assert abs(dE.std() / sigma - 1.0) < 0.1


def test_python_face():
    for args, text in [((), "classical"), ((True,), "stochastic"), ((True, True), "stochastic, emits photons")]:
        e = V.IncoherentSynchrotronRadiation(*args)
        assert text in repr(e)
    d = V.SBend(1.0, 0.1, 1000.0)
    d.add_collective_effect(V.IncoherentSynchrotronRadiation(False, True))
    attached = d.get_collective_effects()
    assert type(attached) is V.IncoherentSynchrotronRadiation
    force, photons = attached.compute_force(positrons(3, 1000.0), 500.0, 10.0)
    assert force.shape == (3, 3) and photons.size() == 3
    assert np.all(force[:, 2] < 0.0)
    with pytest.raises(TypeError):
        V.IncoherentSynchrotronRadiation("yes")


@pytest.mark.parametrize("P", [5.0, 500.0])
@pytest.mark.parametrize("direction", ["along", "across"])
def test_drag_of_a_force_is_the_lienard_power(direction, P):
    """The drag of a particle pushed by a force F is the Lienard power
    (2/3) e^2/(4 pi eps0) gamma^2 (F^2 - (F.beta)^2) / m^2 (over c), whatever
    the angle between F and the motion: F^2 along it, gamma^2 F^2 across."""
    field = V.ConstantField(1.0)
    if direction == "along":
        field.set_static_Efield(0, 0, -100e6)  # 100 MV/m pushes the electron along +z
    else:
        field.set_static_Bfield(0, 0.5, 0)
    field.add_collective_effect(V.IncoherentSynchrotronRadiation())
    effect = field.get_collective_effects()
    X = np.zeros((1, 6))
    X[0, 5] = P
    force, _ = effect.compute_force(V.Bunch6d(ME, 1.0, -1.0, X), 500.0, 1.0)
    E = math.hypot(P, ME)
    gamma, beta = E / ME, P / E
    F = 100.0 if direction == "along" else beta * C * 0.5 / 1e6  # MeV/m
    F2 = F**2 if direction == "along" else (gamma * F) ** 2
    power = 2.0 / 3.0 * E2_4PI_EPS0 * F2 / ME**2  # MeV/m (per c)
    np.testing.assert_allclose(force[0], [0.0, 0.0, -power / beta], rtol=1e-9, atol=1e-300)
