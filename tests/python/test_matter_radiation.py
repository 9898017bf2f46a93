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


# Sands' quantum excitation: d<sigma_E^2>/ds = (55 / (24 sqrt 3)) r_e lambda_c
# (m c^2)^2 gamma^7 / |rho|^3, and the loss dU/ds = (2/3) r_e m c^2 gamma^4 / rho^2.
R_E = 2.8179403262e-15  # m
LAMBDA_C = 3.8615926796e-13  # m, reduced Compton wavelength
E_BEAM = 1000.0  # MeV
P_BEAM = math.sqrt(E_BEAM**2 - ME**2)
BRHO = P_BEAM / 299.792458  # T m
UNDULATOR = dict(lam=0.03, K=1.5, periods=50)


def closed_forms(kind):
    """(mean loss, sigma_E) in MeV and the path in m, from the integrals of
    1/rho^2 and |1/rho|^3 along the orbit (the undulator's cos(ku z) field
    averages cos^2 to 1/2 and |cos|^3 to 4 / (3 pi))."""
    gamma = E_BEAM / ME
    if kind == "bend":
        path, inv_rho = 1.0, 0.1
        i2, i3 = path * inv_rho**2, path * inv_rho**3
    else:
        u = UNDULATOR
        path = u["lam"] * u["periods"]
        B0 = u["K"] * 2 * math.pi / u["lam"] * ME * 1e6 / C  # K = e B0 / (m c ku)
        i2 = path * (B0 / BRHO) ** 2 / 2
        i3 = path * (B0 / BRHO) ** 3 * 4 / (3 * math.pi)
    loss = 2.0 / 3.0 * R_E * ME * gamma**4 * i2
    sigma = math.sqrt(55.0 / (24.0 * math.sqrt(3.0)) * R_E * LAMBDA_C * ME**2 * gamma**7 * i3)
    return loss, sigma, path


def radiating_element(kind, stochastic=True, photons=False):
    if kind == "bend":
        e = V.SBend(1.0, 0.1, -P_BEAM)
    else:
        u = UNDULATOR
        e = V.Undulator(u["lam"], u["K"], u["periods"])
    e.add_collective_effect(V.IncoherentSynchrotronRadiation(stochastic, photons))
    return e


def electrons(n):
    X = np.zeros((n, 6))
    X[:, 5] = P_BEAM
    return V.Bunch6d(ME, 1e9, -1.0, X)


def radiate(kind, road, kicks, n, stochastic=True, photons=False):
    """The bunch after the element, on the s-based road with `kicks` kicks or
    through a Volume with a kick every path / kicks. The Volume pushes with
    the "analytic" scheme, which keeps |P| in a magnetic field to the last
    bits (its default adaptive rk2 changes it by 0.19 keV in the undulator)."""
    e = radiating_element(kind, stochastic, photons)
    lattice = V.Lattice()
    if road == "s":
        e.set_cfx_nsteps(kicks)
        lattice.append(e)
        return lattice.track(electrons(n))
    path = closed_forms(kind)[2]
    lattice.append(e)
    v = V.Volume()
    v.add(lattice, 0.0, 0.0, 0.0)
    v.odeint_algorithm = "analytic"
    v.cfx_dt_mm = 1000.0 * path / kicks
    v.dt_mm = min(v.cfx_dt_mm, 0.5 if kind == "undulator" else 10.0)
    return v.track(electrons(n))


def electron_energies(bunch):
    M = bunch.get_phase_space("%Pc")[:, 0]
    mass = np.array([p.mass for p in bunch])
    return np.hypot(M[mass > 0], ME)


def sampled_path(kind, road, kicks):
    """The share of the path the kicks sample, from the classical loss of
    the same road over the closed form: 1 on the s-based road; 1 + 1/(2n) in
    a Volume, whose kick at the exit plane (the last one before the
    particles leave) counts the whole period instead of its half inside."""
    loss = closed_forms(kind)[0]
    return np.mean(E_BEAM - electron_energies(radiate(kind, road, kicks, 2, stochastic=False))) / loss


# Kick counts on both roads: the undulator needs 10 kicks per period (500
# over its 50), fewer are warned about (see below). Particle counts keep
# the statistical error of the spread near 1 % at most: a compound Poisson
# sum of two or three photons has an excess kurtosis near 10, so the spread
# of n samples is known to sqrt(11 / (4 n)).
SANDS_CASES = [
    ("bend", "s", 10, 100000), ("bend", "s", 100, 100000), ("bend", "s", 1000, 40000),
    ("bend", "volume", 10, 50000), ("bend", "volume", 100, 50000), ("bend", "volume", 1000, 20000),
    ("undulator", "s", 500, 30000), ("undulator", "volume", 500, 20000),
]


@pytest.mark.parametrize("kind,road,kicks,n", SANDS_CASES)
def test_stochastic_energy_spread_is_sands_at_any_kick_count(two_threads, kind, road, kicks, n):
    loss, sigma, _ = closed_forms(kind)
    share = sampled_path(kind, road, kicks)
    assert abs(share - 1.0) < (2e-3 if road == "s" else 1.2 / kicks)
    dE = E_BEAM - electron_energies(radiate(kind, road, kicks, n))
    assert len(dE) == n
    assert abs(dE.std() / (sigma * math.sqrt(share)) - 1.0) < 0.03
    assert abs(dE.mean() - loss * share) < 5.0 * sigma / math.sqrt(n)


@pytest.mark.parametrize("kind,kicks", [("bend", 10), ("bend", 100), ("bend", 1000), ("undulator", 500),
                                        ("undulator", 1000)])
def test_classical_loss_does_not_depend_on_the_kick_count(kind, kicks):
    loss = closed_forms(kind)[0]
    dE = E_BEAM - electron_energies(radiate(kind, "s", kicks, 4, stochastic=False))
    np.testing.assert_allclose(dE, loss, rtol=1e-3)


@pytest.mark.parametrize("kicks", [10, 1000])
def test_photon_records_are_the_photons_drawn(two_threads, kicks):
    """The records' spectrum is the synchrotron spectrum whatever the kick
    count: their mean energy is 8 / (15 sqrt 3) of the critical energy
    (3/2) hbar c gamma^3 / rho, their second moment 11/27 of its square,
    their number (5 / (2 sqrt 3)) alpha gamma L / rho per electron, and their
    energies add up to what the electrons lost."""
    n, hbar_c = 20000, 197.3269804e-15  # MeV m
    out = radiate("bend", "s", kicks, n, photons=True)
    mass = np.array([p.mass for p in out])
    ids, Pc = out.get_phase_space("%id %Pc").T
    E = np.hypot(Pc, mass)
    # The reference particle (id 0) keeps the classical drag and leaves no records.
    photons, lost = E[mass == 0], E_BEAM - E[(mass > 0) & (ids > 0)]
    assert np.all(ids[mass == 0] > 0) and len(lost) == n - 1
    gamma = E_BEAM / ME
    Ec = 1.5 * hbar_c * gamma**3 / 10.0
    mean_count = 5.0 / (2.0 * math.sqrt(3.0)) / 137.035999 * gamma * 0.1
    assert abs(len(photons) / (n - 1) / mean_count - 1.0) < 0.02
    m1, m2 = spectrum_moment(1) / spectrum_moment(0), spectrum_moment(2) / spectrum_moment(0)
    assert abs(m1 - 8.0 / (15.0 * math.sqrt(3.0))) < 1e-9
    assert abs(photons.mean() / Ec / m1 - 1.0) < 0.02
    assert abs(np.mean(photons**2) / Ec**2 / m2 - 1.0) < 0.05
    np.testing.assert_allclose(photons.sum(), lost.sum(), rtol=1e-6)
    # Photons leave along the emitter's slope with its weight.
    photon_rows = [p for p in out if p.mass == 0]
    assert all(p.Q == 0 and p.N == 1e9 / n for p in photon_rows[:50])


def test_sparse_kicks_in_an_undulator_are_warned_once_per_run(capsys):
    # The undulator steps 10 times per period; kicks lie on step boundaries.
    loss = closed_forms("undulator")[0]
    for per_period, share, warned in [(2, 2.0, True), (4, 0.915, True), (8, 0.776, True), (5, 1.0, True),
                                      (10, 1.0, False), (20, 1.0, False)]:
        for _ in range(2):  # once in each run
            out = radiate("undulator", "s", 50 * per_period, 2, stochastic=False)
            err = capsys.readouterr().err
            assert err.count("kicks per period") == (1 if warned else 0), (per_period, err)
        np.testing.assert_allclose(E_BEAM - electron_energies(out), share * loss, rtol=2e-3)
    radiate("undulator", "volume", 250, 2, stochastic=False)
    assert capsys.readouterr().err.count("kicks per period") == 1
    radiate("bend", "s", 3, 2, stochastic=False)  # a field that does not repeat
    assert "kicks per period" not in capsys.readouterr().err
    for doc in (V.Undulator.__doc__, V.IncoherentSynchrotronRadiation.__doc__):
        assert "10 kicks per period" in doc


def test_python_face():
    for args, text in [((), "classical"), ((True,), "stochastic"), ((True, True), "stochastic, emits photons")]:
        e = V.IncoherentSynchrotronRadiation(*args)
        assert text in repr(e)
    d = V.SBend(1.0, 0.1, 1000.0)
    d.add_collective_effect(V.IncoherentSynchrotronRadiation(False, True))
    attached = d.get_collective_effects()
    assert type(attached) is V.IncoherentSynchrotronRadiation
    force, photons = attached.compute_force(positrons(3, 1000.0), 500.0, 10.0)
    assert force.shape == (3, 3) and photons.size() == 3  # classical: one record per particle and kick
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
