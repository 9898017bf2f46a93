"""Intra-beam scattering of Gaussian bunches against the Landau integrand over
the bunch's own particles and true density: at the default grid and as the
grid is refined, the rates follow it; and at a dispersive place, where the
bunch's momenta follow its positions (dispersion, a converging beam), the
collisions exchange energy between the planes of the beam frame without
losing any."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
KC = 1e-6 * 1.602176634e-19 / (4 * math.pi * 8.8541878128e-12)  # e^2 / 4 pi eps0, MeV m
P0 = 2000.0  # MeV/c
E0 = math.hypot(P0, MP)
G0, B0 = E0 / MP, P0 / E0
N_REAL = 1e12
NODES = 16  # the default grid


def dispersive_bunch(M, seed, beta=5.0, alpha=1.2, D=2.5, Dp=0.15, eps=2e-7, beta_y=10.0, eps_y=4e-7,
                     sigma_d=1.2e-3, sigma_z=5e-3):
    """A Gaussian 2 GeV/c proton bunch at a place with dispersion D (m), D'
    and alpha, at one time (x, Px, y, Py, z, Pz in mm and MeV/c), and the
    covariance of (x, x', delta)."""
    rng = np.random.default_rng(seed)
    u = rng.normal(size=(M, 6))
    d = sigma_d * u[:, 4]
    x = math.sqrt(eps * beta) * u[:, 0] + D * d
    xp = math.sqrt(eps / beta) * (-alpha * u[:, 0] + u[:, 1]) + Dp * d
    y, yp = math.sqrt(eps_y * beta_y) * u[:, 2], math.sqrt(eps_y / beta_y) * u[:, 3]
    P = P0 * (1 + d) / np.sqrt(1 + xp ** 2 + yp ** 2)
    X = np.column_stack([x * 1e3, P * xp, y * 1e3, P * yp, sigma_z * 1e3 * u[:, 5], P])
    s2 = sigma_d ** 2
    S = np.array([[eps * beta + D * D * s2, -eps * alpha + D * Dp * s2, D * s2],
                  [-eps * alpha + D * Dp * s2, eps * (1 + alpha ** 2) / beta + Dp * Dp * s2, Dp * s2],
                  [D * s2, Dp * s2, s2]])
    return X, S, (eps_y * beta_y, sigma_z ** 2)


def beam_frame(X):
    """Momenta (MeV/c) and energies (MeV) in the frame moving with the bunch."""
    Px, Py, Pz = X[:, 1], X[:, 3], X[:, 5]
    E = np.sqrt(MP ** 2 + Px ** 2 + Py ** 2 + Pz ** 2)
    return np.column_stack([Px, Py, G0 * (Pz - B0 * E)]), G0 * (E - B0 * Pz)


@pytest.fixture(scope="module")
def kicked():
    X, S, (var_y, var_z) = dispersive_bunch(100000, 3)
    x = X[:, 0] / 1e3
    # The bunch's own local mean momentum at x (beam frame).
    mean = np.column_stack([P0 * S[0, 1] / S[0, 0] * x, 0 * x, P0 * S[0, 2] / S[0, 0] * x / G0])
    dt = 1e5  # m of ct: about a fifth of each local momentum's direction relaxes
    return X, scattered(X, dt), mean, gaussian_density(X, S, var_y, var_z), dt


def gaussian_density(X, S, var_y, var_z):
    """The bunch's true density (1/m^3) at its particles."""
    x = X[:, 0] / 1e3
    return N_REAL * np.exp(-0.5 * (x ** 2 / S[0, 0] + (X[:, 2] / 1e3) ** 2 / var_y + (X[:, 4] / 1e3) ** 2 / var_z)) \
        / ((2 * math.pi) ** 1.5 * math.sqrt(S[0, 0] * var_y * var_z))


def scattered(X, dt, nodes=NODES, seed=11):
    """The bunch after one kick of dt (m of ct), built on two threads (the
    draws follow the thread count)."""
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = 2
    try:
        V.rng_set_seed(seed)
        F, _ = V.CollectiveEffect.compute_force(V.IntraBeamScattering(nodes, nodes, nodes),
                                                V.Bunch6dT(MP, N_REAL, 1.0, X), dt * 1000)
    finally:
        V.cvar.number_of_threads = saved
    Y = X.copy()
    Y[:, [1, 3, 5]] += F * dt
    return Y


def landau_exchange(X, mean, density, dt, nodes=NODES):
    """Per beam-frame plane, the change of the summed squared momenta about
    the local mean over dt: each particle's direction relaxes towards
    isotropy, p_j^2 -> p^2/3 + (p_j^2 - p^2/3) exp(-3 f), f = n v sigma_t t
    with the momentum-transfer cross-section of Rutherford deflections up to
    pi/8 and impact parameters up to the cell radius."""
    p = beam_frame(X)[0] - mean
    p2 = np.sum(p ** 2, axis=1)
    T = p2 / (2 * MP)
    h = [np.ptp(X[:, c]) / 1e3 / (nodes - 1) for c in (0, 2)]
    r_c = math.sqrt(h[0] * h[1] / math.pi)
    coulomb_log = math.log(math.sin(math.pi / 16)) + 0.5 * np.log1p((2 * T * r_c / KC) ** 2)
    f = density / G0 * np.sqrt(p2) / MP * 16 * math.pi * (KC / (4 * T)) ** 2 * coulomb_log * dt / G0
    return np.array([np.sum((p2 / 3 - p[:, j] ** 2) * -np.expm1(-3 * f)) for j in range(3)])


def test_energy_is_exchanged_between_the_planes_not_lost(kicked):
    X, Y, mean, density, dt = kicked
    expected = landau_exchange(X, mean, density, dt)
    exchanged = 0.5 * np.sum(np.abs(expected)) / (2 * MP)
    lost = np.sum(beam_frame(X)[1] - beam_frame(Y)[1])
    # Measured 0.036 (0.05 from draw to draw); before, the grid's mean
    # velocity lagged the momentum's following of x and the flow's energy
    # went: 0.59 of the exchanged energy.
    assert lost / exchanged == pytest.approx(0.0, abs=0.15)


def test_rates_follow_the_landau_integrand(kicked):
    X, Y, mean, density, dt = kicked
    expected = landau_exchange(X, mean, density, dt)
    p, q = beam_frame(X)[0], beam_frame(Y)[0]
    local = np.sum((q - mean) ** 2 - (p - mean) ** 2, axis=0) / expected
    whole = np.sum(q ** 2 - p ** 2, axis=0) / expected
    # Horizontal and longitudinal (y is near equilibrium here). About the
    # local mean: measured 0.98 / 0.95 (0.04 from draw to draw; 1.01 / 0.995
    # over 9 draws); the bunch's own spread: 0.96 / 0.94 (0.09), where before
    # the longitudinal was 0.18. Before the density was freed of the cells'
    # widening, 0.92 / 0.90 over 9 draws.
    for ratio in (local, whole):
        assert 0.8 < ratio[0] < 1.1
        assert 0.7 < ratio[2] < 1.15


@pytest.fixture(scope="module")
def anisotropic():
    """A Gaussian bunch at rest in its frame, hotter across than along
    (beam-frame temperatures 0.34 / 0.34 / 0.08 keV), and its true density."""
    X, S, (var_y, var_z) = dispersive_bunch(100000, 5, alpha=0.0, D=0.0, Dp=0.0, eps=4e-7, eps_y=8e-7,
                                            sigma_d=3.3e-4)
    return X, gaussian_density(X, S, var_y, var_z)


# Grid nodes per axis, and the band of the longitudinal heating over the
# integrand's. Measured over 9 draws at 1e5 particles: 0.95 (0.01 from draw
# to draw) at 8 nodes, 1.005 (0.017) at 16, 1.01 (0.016) at 32; before, the
# cells' widening of the density gave 0.77 and 0.95 (0.01), 0.99 at 32.
@pytest.mark.parametrize("nodes, low, high", [(8, 0.9, 1.0), (NODES, 0.96, 1.04)])
def test_rates_converge_to_the_integrand_as_the_grid_is_refined(anisotropic, nodes, low, high):
    X, density = anisotropic
    dt = 5e5  # m of ct: the longitudinal spread grows by a quarter
    Y = scattered(X, dt, nodes)
    expected = landau_exchange(X, np.zeros((len(X), 3)), density, dt, nodes)
    p, q = beam_frame(X)[0], beam_frame(Y)[0]
    assert low < np.sum(q[:, 2] ** 2 - p[:, 2] ** 2) / expected[2] < high
