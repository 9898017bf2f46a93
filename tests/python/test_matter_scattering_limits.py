"""Multiple scattering where the kinematics of single collisions matter.

Heavy particles against a small-angle transport solution of the screened
Rutherford law in which each term ends at its own largest angle: the nucleus
at its size, the atomic electrons where a free electron at rest stops
deflecting a particle of mass M (sin theta = m_e / M); the reference itself
first checked against Moliere's theory where the electrons hardly matter.
Slow electrons in thick windows, whose direction may turn past 90 degrees:
the share lost that way against a single-collision Monte Carlo of the same
law along the true path, at any kick count; the warning line that names it."""
import math

import numpy as np
import pytest

import Vireloc as V
import matter_laws as L

MMU, MP, ME = 105.6583745, 938.2720813, 0.51099895
X0 = dict(L.X0)
ALUMINIUM = (8.897, 13.0, 26.9815, 2.699, 166.0)  # X0 (cm), Z, A, density, I


def beam(m, P, n, Q=1.0):
    X = np.zeros((n, 10))
    X[:, 5], X[:, 6], X[:, 7], X[:, 8], X[:, 9] = P, m, Q, 1.0, np.arange(1, n + 1)
    return V.Bunch6d(X)


def scattering_only(material, length_m, kicks=None):
    a = V.Absorber(length_m, *ALUMINIUM) if material == "aluminium" else V.Absorber(length_m, material)
    a.disable_energy_straggling()
    a.disable_stopping_power()
    if kicks is not None:
        a.set_cfx_nsteps(kicks)
    return a


def highland(m, P, x):
    """theta_0 (rad): 13.6 MeV sqrt(x) (1 + 0.038 ln(x / beta^2)) / (beta P)."""
    beta = P / math.hypot(m, P)
    return 13.6 * math.sqrt(x) * (1 + 0.038 * math.log(x / beta**2)) / (beta * P)


def proton_P(T):
    return math.sqrt(T * (T + 2 * MP))


@pytest.mark.parametrize("material, x, m, P", [
    ("tungsten", 1e-3, MP, 1e4),
    ("water", 1e-3, MP, 1e4),
    ("liquid_hydrogen", 0.05, MMU, 200.0),
])
def test_the_transport_reference_with_both_terms_to_the_nucleus_is_moliere(material, x, m, P):
    """With the electrons scattering like the nucleus (Z(Z + 1) up to its
    size) the transport solution is what Moliere's theory solves."""
    length_cm = x * X0[material]
    chi_c, B = L.moliere_parameters(material, length_cm, m, P)
    ref = L.SmallAngleTransport(L.rutherford_terms(material, m, P, electron=True), length_cm, highland(m, P, x))
    assert ref.core_width() == pytest.approx(L.moliere_core_width(chi_c, B), rel=0.006)


# muons and protons in hydrogen and water, where the electrons carry a large
# part of the scattering; a heavy element, where they hardly do
@pytest.mark.parametrize("material, x, m, P", [
    ("liquid_hydrogen", 0.05, MMU, 200.0),
    ("liquid_hydrogen", 0.05, MP, 1000.0),
    ("water", 1.0, MP, proton_P(200.0)),
    ("water", 0.05, MMU, 200.0),
    ("tungsten", 1e-3, MP, 1e4),
])
def test_heavy_particles_scatter_on_electrons_only_within_the_kinematic_limit(two_threads, material, x, m, P):
    length_cm = x * X0[material]
    h = highland(m, P, x)
    ref = L.SmallAngleTransport(L.rutherford_terms(material, m, P), length_cm, h)
    out = scattering_only(material, length_cm / 100).track(beam(m, P, 100000))
    assert out.get_ngood() == 100000
    t = out.get_phase_space("%xp %yp").ravel() / 1000  # rad
    tail = np.mean(np.abs(t) > 2.5 * h)
    assert tail == pytest.approx(ref.projected_share_beyond(2.5 * h), rel=0.15)
    assert np.quantile(np.abs(t), 0.999) == pytest.approx(ref.projected_quantile(0.999), rel=0.15)
    assert L.core_width(t) == pytest.approx(ref.core_width(), rel=0.03)


def lost_share(material, T, length_m, kicks, n):
    P = math.sqrt(T * (T + 2 * ME))
    out = scattering_only(material, length_m, kicks).track(beam(ME, P, n, -1.0))
    return 1 - out.get_ngood() / n


# slow electrons in thick windows, where a good part turns back
@pytest.mark.parametrize("material, T, length_m, n_mc", [
    ("titanium", 1.0, 500e-6, 3000),
    ("titanium", 3.0, 500e-6, 6000),
    ("aluminium", 1.0, 500e-6, 3000),
])
def test_electrons_are_lost_only_when_they_turn_back_whatever_the_kick_count(two_threads, material, T, length_m,
                                                                              n_mc):
    mc, error = L.turned_back_share(material, ME, math.sqrt(T * (T + 2 * ME)), 100 * length_m, n_mc)
    shares = [lost_share(material, T, length_m, kicks, 8000) for kicks in (10, 30, 100)]
    assert max(shares) - min(shares) <= 0.03, shares
    assert all(abs(s - mc) <= 0.04 + 3 * error for s in shares), (shares, mc)


def test_an_absorber_that_loses_particles_by_their_angle_says_how_many(two_threads, capfd):
    a = scattering_only("titanium", 500e-6)
    capfd.readouterr()
    out = a.track(beam(ME, math.sqrt(1.0 * (1.0 + 2 * ME)), 2000, -1.0))
    err = capfd.readouterr().err
    lost = 2000 - out.get_ngood()
    assert lost > 0
    lines = [line for line in err.splitlines() if "by their angle" in line]
    assert lines == [f"warning: Absorber: {lost} of 2000 particles lost by their angle: multiple scattering turned "
                     "their direction past 90 degrees, which s-based tracking cannot carry on"], err
    # fast particles lose none, and nothing is said
    capfd.readouterr()
    out = scattering_only("titanium", 500e-6).track(beam(MP, 1e4, 2000))
    assert out.get_ngood() == 2000
    assert "by their angle" not in capfd.readouterr().err


def test_the_time_based_form_turns_particles_back_and_loses_none(two_threads):
    """One time step through 0.5 mm of titanium for 1 MeV electrons: the
    rows turn the momentum, |P| kept, past 90 degrees for many, and none is
    NaN; the s-based form of the same layer loses those."""
    P = math.sqrt(1.0 * (1.0 + 2 * ME))
    beta = P / math.hypot(P, ME)
    n = 4000
    M = np.zeros((n, 10))
    M[:, 5], M[:, 6], M[:, 7], M[:, 8], M[:, 9] = P, ME, -1.0, 1.0, np.arange(1, n + 1)
    e = V.MultipleCoulombScattering("titanium")
    dt = 0.5 / beta  # mm/c
    F = V.CollectiveEffect.compute_force(e, V.Bunch6dT(M), dt)[0]
    assert np.all(np.isfinite(F))
    after = np.array([0.0, 0.0, P]) + F * dt / 1000
    np.testing.assert_allclose(np.linalg.norm(after, axis=1), P, rtol=1e-12)
    back = np.mean(after[:, 2] < 0)
    assert back > 0.1
    G = V.CollectiveEffect.compute_force(e, beam(ME, P, n, -1.0), 0.0, 0.5)[0]
    assert np.mean(np.isnan(G[:, 0])) >= back
