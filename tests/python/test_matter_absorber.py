"""Absorbers and the random matter effects: the Highland width of muons
through a slab, the straggling of protons against Bohr's variance and the
Vavilov moments, the shape of the straggling against the Vavilov law
computed here from its integral form (thin layers, the hand-overs between
the samplers, 1 GeV/c muons through 1 cm of water), protons
stopping where SciPy's integral of the same stopping power says, and the
absorber's effect list, shape and copies."""
import functools
import math

import numpy as np
import pytest
from scipy import integrate, optimize

import Vireloc as V
import matter_laws as L

ME, MP, MMU = 0.51099895, 938.2720813, 105.6583745
WATER = dict(density=1.0, ZA=0.55509, I=79.7, X0=36.08)
K = 4 * math.pi * 6.02214076e23 * (2.8179403262e-13) ** 2 * ME  # MeV cm^2/mol


def beam(m, P, n, Q=1.0):
    X = np.zeros((n, 10))
    X[:, 5], X[:, 6], X[:, 7], X[:, 8], X[:, 9] = P, m, Q, 1.0, np.arange(1, n + 1)
    return V.Bunch6d(X)


def momentum(m, T):
    return math.sqrt(T * (T + 2 * m))


def kinematics(m, P):
    E = math.hypot(m, P)
    return P / E, E / m  # beta, gamma


def test_highland_width_of_muons(two_threads):
    a = V.Absorber(0.01, "water")
    a.disable_energy_straggling()
    a.disable_stopping_power()
    a.disable_wentzel_model()
    a.disable_fruehwirth_model()
    P = 1000.0
    out = a.track(beam(MMU, P, 100000))
    beta, _ = kinematics(MMU, P)
    sigma = 13.6 / (beta * P) * math.sqrt(1.0 / WATER["X0"]) * 1000.0  # mrad
    assert sigma == pytest.approx(2.2768, abs=1e-4)
    xp = out.get_phase_space("%xp %yp")
    assert np.std(xp[:, 0]) == pytest.approx(sigma, rel=0.01)
    assert np.std(xp[:, 1]) == pytest.approx(sigma, rel=0.01)


def straggling(effect, m, T, dS_mm, n=100000):
    """Deviations Delta (MeV) of n particles moving along z over dS_mm."""
    F, created = V.CollectiveEffect.compute_force(effect, beam(m, momentum(m, T), n), 0.0, dS_mm)
    assert created.size() == 0 and np.all(F[:, :2] == 0)
    return -F[:, 2] * dS_mm / 1000.0


def landau_width(m, T, dS_mm):
    beta, gamma = kinematics(m, momentum(m, T))
    xi = K / 2 * WATER["ZA"] * WATER["density"] * dS_mm / 10 / beta**2
    r = ME / m
    Tmax = 2 * ME * (beta * gamma) ** 2 / (1 + 2 * gamma * r + r * r)
    return xi, Tmax, beta**2


def test_straggling_of_protons_thick_and_intermediate(two_threads):
    e = V.EnergyStraggling("water")
    # thick layer: Bohr's variance K m_e (Z/A) rho x gamma^2 (1 - beta^2/2)
    xi, Tmax, b2 = landau_width(MP, 10.0, 1.0)
    assert xi / Tmax > 10
    d = straggling(e, MP, 10.0, 1.0)
    gamma2 = 1 / (1 - b2)
    bohr = K * ME * WATER["ZA"] * WATER["density"] * 0.1 * gamma2 * (1 - b2 / 2)
    assert math.sqrt(bohr) == pytest.approx(0.093827, rel=1e-4)
    assert np.std(d) == pytest.approx(0.093827, rel=0.01)
    # kappa = 1: the Vavilov law, mean 0, variance xi T_max (1 - beta^2/2)
    xi, Tmax, b2 = landau_width(MP, 10.0, 0.053852)
    assert xi / Tmax == pytest.approx(1.0, rel=1e-3)
    d = straggling(e, MP, 10.0, 0.053852)
    assert xi * Tmax * (1 - b2 / 2) == pytest.approx(4.7357e-4, rel=1e-3)
    assert np.var(d) == pytest.approx(4.7357e-4, rel=0.03)
    assert abs(np.mean(d)) < 0.02 * xi


@pytest.mark.parametrize("kappa", [0.015, 0.03, 0.1])
def test_vavilov_straggling_has_the_variance_of_the_law(two_threads, kappa):
    """The variance xi T_max (1 - beta^2 / 2) sits in the single-collision
    tail out to T_max: the last 1e-4 of the draws must end there."""
    T = 1000.0
    xi, Tmax, b2 = landau_width(MP, T, 1.0)
    dS = kappa / (xi / Tmax)  # mm
    xi, Tmax, b2 = landau_width(MP, T, dS)
    d = straggling(V.EnergyStraggling("water"), MP, T, dS, 400000)
    assert np.mean(d) == pytest.approx(0.0, abs=0.01 * math.sqrt(xi * Tmax))
    assert np.var(d) == pytest.approx(xi * Tmax * (1 - b2 / 2), rel=0.015)


@functools.lru_cache(maxsize=None)
def vavilov(kappa, beta2):
    """The Vavilov law (lambda grid, density, distribution function), once per case."""
    return L.vavilov_law(kappa, beta2)


def vavilov_mean(kappa, beta2):
    return -0.42278433509846713 - beta2 - math.log(kappa)


def ks_distance(lam, kappa, beta2):
    """Kolmogorov-Smirnov distance of the draws lam to the Vavilov law."""
    grid, _, F = vavilov(kappa, beta2)
    lam = np.sort(lam)
    at = np.interp(lam, grid, F)
    k = np.arange(1, lam.size + 1) / lam.size
    return max(np.max(k - at), np.max(at - (k - 1 / lam.size)))


def most_probable(lam, kappa, beta2):
    """The peak of the draws less the law's: the vertex of a parabola through
    the logarithm of a histogram within 0.6 of the law's peak, the same for
    the law's own probabilities of the same bins."""
    grid, p, F = vavilov(kappa, beta2)
    c = grid[np.argmax(p)]
    edges = np.arange(c - 1.0, c + 1.0001, 0.05)
    mid = 0.5 * (edges[1:] + edges[:-1])
    near = np.abs(mid - c) < 0.6

    def vertex(w):
        a = np.polyfit(mid[near] - c, np.log(w[near]), 2)
        return c - a[1] / (2 * a[0])

    return vertex(np.histogram(lam, edges)[0].astype(float)) - vertex(np.diff(np.interp(edges, grid, F)))


def drawn_lambda(kappa, beta2, n):
    """lambda of n draws for a proton layer of water with this kappa and beta^2,
    with its xi."""
    T, dS = layer_of(kappa, beta2)
    xi, Tmax, b2 = landau_width(MP, T, dS)
    assert xi / Tmax == pytest.approx(kappa, rel=1e-9) and b2 == pytest.approx(beta2, rel=1e-9)
    return straggling(V.EnergyStraggling("water"), MP, T, dS, n) / xi + vavilov_mean(kappa, beta2)


@pytest.mark.parametrize("beta2", [0.1, 0.5, 0.9, 0.99])
@pytest.mark.parametrize("kappa", [1e-4, 1e-3, 3e-3, 0.0099])
def test_thin_layer_straggling_has_the_vavilov_shape(two_threads, kappa, beta2):
    """The body of the law is Landau's, its variance (1 - beta^2/2) / kappa
    that of the rare hard collisions out to T_max: shape, peak and moments."""
    n = 400_000
    lam = drawn_lambda(kappa, beta2, n)
    assert ks_distance(lam, kappa, beta2) <= 0.01
    assert abs(most_probable(lam, kappa, beta2)) <= 0.05
    # the moments, to the precision the draws allow: the fourth cumulant of
    # the law is (1/3 - beta^2/4) / kappa^3
    d = lam - vavilov_mean(kappa, beta2)
    variance = (1 - beta2 / 2) / kappa
    assert abs(np.mean(d)) <= 0.02 + 3 * math.sqrt(variance / n)
    kurtosis = (1 / 3 - beta2 / 4) / kappa**3 / variance**2
    assert np.var(d) / variance == pytest.approx(1.0, abs=0.03 + 3 * math.sqrt((kurtosis + 2) / n))


@pytest.mark.parametrize("beta2", [0.3, 0.9])
@pytest.mark.parametrize("kappa", [0.0999, 0.1001, 0.2899, 0.2901, 0.5799, 0.5801, 9.99, 10.01])
def test_straggling_keeps_the_vavilov_shape_where_the_samplers_hand_over(two_threads, kappa, beta2):
    assert ks_distance(drawn_lambda(kappa, beta2, 200_000), kappa, beta2) <= 0.01


@pytest.mark.parametrize("beta2", [0.9, 0.99])
@pytest.mark.parametrize("kappa", [0.8, 1.0, 1.3])
def test_edgeworth_straggling_has_the_variance_of_the_law(two_threads, kappa, beta2):
    d = drawn_lambda(kappa, beta2, 400_000) - vavilov_mean(kappa, beta2)
    assert np.var(d) / ((1 - beta2 / 2) / kappa) == pytest.approx(1.0, abs=0.01)


def test_muons_through_a_centimetre_of_water_lose_as_vavilov_says(two_threads):
    """1 GeV/c muons, the usual thin layer of relativistic particles: the peak
    and the 25-75 % width of the loss."""
    P, dS = 1000.0, 10.0
    T = math.hypot(MMU, P) - MMU
    xi, Tmax, b2 = landau_width(MMU, T, dS)
    kappa = xi / Tmax
    assert kappa < 0.01
    lam = straggling(V.EnergyStraggling("water"), MMU, T, dS, 400_000) / xi + vavilov_mean(kappa, b2)
    assert ks_distance(lam, kappa, b2) <= 0.01
    assert abs(most_probable(lam, kappa, b2)) * xi <= 0.05 * xi
    grid, _, F = vavilov(kappa, b2)
    q25, q75 = np.interp([0.25, 0.75], F, grid)
    assert np.subtract(*np.quantile(lam, [0.75, 0.25])) / (q75 - q25) == pytest.approx(1.0, abs=0.01)


def water_stopping(T):
    """The Bethe formula as StoppingPower takes it, MeV/m (negative)."""
    E = T + MP
    P2 = E * E - MP * MP
    b2, bg2, g, r = P2 / E**2, P2 / MP**2, E / MP, ME / MP
    Tmax = 2 * ME * bg2 / (1 + 2 * g * r + r * r)
    L = 0.5 * math.log(2 * ME * bg2 * Tmax / (WATER["I"] * 1e-6) ** 2)
    return -100 * K * WATER["ZA"] / b2 * (L - b2), L


def test_protons_stop_at_their_range(two_threads):
    lat = V.Lattice()
    for _ in range(90):
        lat.append(V.Absorber(0.001, "water"))
    lat.track(beam(MP, momentum(MP, 100.0), 10000))
    lost = lat.get_lost_particles()
    assert lost.shape[0] == 10000
    # the stop of the stopping power: below the peak of its formula
    T_stop = optimize.brentq(lambda T: water_stopping(T)[1] - 1.0, 0.01, 1.0)
    assert T_stop == pytest.approx(0.0995, abs=5e-4)
    R = integrate.quad(lambda T: -1.0 / water_stopping(T)[0], T_stop, 100.0, limit=200)[0]
    assert R == pytest.approx(0.07776, rel=1e-3)
    assert np.median(lost[:, 6]) == pytest.approx(R, rel=0.01)


def test_effect_list_switches_and_copies():
    a = V.Absorber(0.01, "water")
    names = lambda e: [type(x).__name__ for x in (e.get_collective_effects() if isinstance(
        e.get_collective_effects(), list) else [e.get_collective_effects()])]
    assert names(a) == ["MultipleCoulombScattering", "EnergyStraggling", "StoppingPower"]
    assert a.get_cfx_nsteps() == 10
    a.disable_energy_straggling()
    assert names(a) == ["MultipleCoulombScattering", "StoppingPower"]
    a.add_collective_effect(V.IncoherentSynchrotronRadiation())
    assert len(names(a)) == 3
    a.enable_energy_straggling()
    assert names(a) == ["MultipleCoulombScattering", "EnergyStraggling", "StoppingPower"]
    a.disable_multiple_coulomb_scattering()
    a.enable_log_term()  # a model switch attaches nothing
    assert names(a) == ["EnergyStraggling", "StoppingPower"]
    lat = V.Lattice()
    lat.append(a)
    assert type(lat[0]) is V.Absorber and names(lat[0]) == ["EnergyStraggling", "StoppingPower"]
    assert names(V.Absorber()) == ["MultipleCoulombScattering", "EnergyStraggling", "StoppingPower"]


@pytest.mark.parametrize("shape, a, b, x, y, inside", [
    ("rectangular", 0.002, 0.001, 1.9, 0.9, True),
    ("rectangular", 0.002, 0.001, 2.0, 0.0, False),
    ("circular", 0.002, -1, 1.4, 1.4, True),
    ("circular", 0.002, -1, 1.5, 1.5, False),
    ("none", 0.002, -1, 50.0, 50.0, True),
])
def test_shape_limits_the_effects_to_the_particles_inside(shape, a, b, x, y, inside):
    ab = V.Absorber(0.01, "water")
    ab.disable_multiple_coulomb_scattering()
    ab.disable_energy_straggling()
    ab.set_shape(shape, a, b)
    assert ab.get_shape() == shape
    B = beam(MP, momentum(MP, 100.0), 1)
    B[0].x, B[0].y = x, y
    out = ab.track(B)
    slowed = out.get_phase_space("%Pc")[0, 0] < momentum(MP, 100.0) - 1.0
    assert slowed == inside


def test_random_effects_zero_rows_and_reproducibility(two_threads):
    X = beam(MP, momentum(MP, 50.0), 6).get_phase_space("%x %xp %y %yp %t %Pc")
    M = np.column_stack([X, np.full(6, MP), np.ones(6), np.ones(6), [0, -3, 3, 4, 5, 6]])
    B = V.Bunch6d(M)
    B[2].mass = 0.0
    B[3].lost_at(0.1)
    for make in (V.EnergyStraggling, V.MultipleCoulombScattering):
        e = make("water")
        V.rng_set_seed(5)
        F1 = V.CollectiveEffect.compute_force(e, B, 0.0, 1.0)[0]
        V.rng_set_seed(5)
        F2 = V.CollectiveEffect.compute_force(e, B, 0.0, 1.0)[0]
        np.testing.assert_array_equal(F1, F2)
        assert (F1[:4] == 0).all() and (F1[4:] != 0).any()
        assert (V.CollectiveEffect.compute_force(e, B, 0.0, -1.0)[0] == 0).all()
        assert (V.CollectiveEffect.compute_force(make(), B, 0.0, 1.0)[0] == 0).all()


@pytest.mark.parametrize("material, T, dS_mm", [
    ("tungsten", 0.2, 1e-4),    # the Wentzel cosine exceeds 1 below 0.35 MeV
    ("beryllium", 0.02, 1e-4),  # ... and below 25 keV in beryllium
    ("water", 100.0, 1e-5),     # a sub-micron kick: no meaning for the tail model
])
def test_scattering_without_meaning_falls_back_to_the_highland_width(two_threads, material, T, dS_mm):
    m = V.MultipleCoulombScattering(material)
    F = V.CollectiveEffect.compute_force(m, beam(MP, momentum(MP, T), 2000), 0.0, dS_mm)[0]
    assert np.isfinite(F).all()
    # the kicks have the Highland width: sigma(F_x) l = 13.6 sqrt(x) (1 + 0 ln ...)
    X0 = {"tungsten": 0.3504, "beryllium": 35.28, "water": 36.08}[material]
    l = dS_mm / 1000
    assert np.std(F[:, 0]) * l == pytest.approx(13.6 * math.sqrt(100 * l / X0), rel=0.1)


def test_python_face():
    m = V.MultipleCoulombScattering("water")
    assert "Wentzel" in repr(m) and "core and tail" in repr(m)
    m.disable_wentzel_model()
    m.enable_log_term()
    m.disable_fruehwirth_model()
    assert "Highland width with its log term, Gaussian" in repr(m)
    with pytest.raises(RuntimeError, match="unknown material"):
        V.Absorber(0.01, "mud")
    with pytest.raises(RuntimeError, match="Z/A"):
        V.Absorber(0.01, 36.08, 0, 0, 1.0, 79.7)
    with pytest.raises(TypeError):
        V.EnergyStraggling(None)


class Recorder(V.UserEffect):
    """Zero forces; keeps the time step each call is told."""

    def __init__(self):
        super().__init__()
        self.steps = []

    def compute_force(self, bunch, *args):
        self.steps.append(args[0])
        return (np.zeros((bunch.size(), 3)), V.Bunch6dT())


def test_effects_in_a_volume_are_told_the_time_their_kick_stands_for():
    effect = Recorder()
    d = V.Drift(1.0)
    d.add_collective_effect(effect)
    v = V.Volume()
    v.add(d, 0.0, 0.0, 0.0)
    v.cfx_dt_mm = 10.0
    v.dt_mm = 10.0
    M = np.zeros((1, 10))
    M[0, 5], M[0, 6], M[0, 7], M[0, 8] = 1000.0, ME, -1.0, 1.0
    v.track(V.Bunch6dT(M))
    # the volume's clone of the element calls back into the same Python object;
    # each kick stands for the interval before it (the last one for what is left)
    steps = effect.steps
    assert len(steps) > 10
    assert all(s == pytest.approx(10.0) for s in steps[:-1]) and 0.0 < steps[-1] <= 10.0


def layer_of(kappa, beta2):
    """Kinetic energy (MeV) of a proton of this beta^2, and the path (mm) of
    water over which its xi / T_max is kappa."""
    gamma = 1 / math.sqrt(1 - beta2)
    T = MP * (gamma - 1)
    xi, Tmax, _ = landau_width(MP, T, 1.0)
    return T, kappa / (xi / Tmax)


@pytest.mark.parametrize("beta2", [0.3, 0.9])
@pytest.mark.parametrize("kappa", [0.003, 0.0099, 0.0101, 0.2899, 0.2901, 0.4, 9.99, 10.01, 20.0])
def test_straggling_moments_across_the_regimes(two_threads, kappa, beta2):
    """Each sampler (cut Landau, tabulated Vavilov, Edgeworth series, Gaussian)
    draws with the mean 0 and the variance xi T_max (1 - beta^2 / 2)."""
    T, dS = layer_of(kappa, beta2)
    xi, Tmax, b2 = landau_width(MP, T, dS)
    assert xi / Tmax == pytest.approx(kappa, rel=1e-9) and b2 == pytest.approx(beta2, rel=1e-9)
    n = 1_000_000 if kappa < 0.01 else 200_000
    d = straggling(V.EnergyStraggling("water"), MP, T, dS, n) / xi
    variance = (1 - b2 / 2) / kappa  # of Delta / xi
    assert np.mean(d) == pytest.approx(0.0, abs=0.02 + 3 * math.sqrt(variance / n))
    assert np.var(d) / variance == pytest.approx(1.0, abs=0.03 if kappa >= 0.01 else 0.045)


def energy_spread(T0, L_cm):
    """Mean kinetic energy and sigma_E behind L_cm of water: the mean loss
    and the variance xi T_max (1 - beta^2 / 2) per length carried along the
    slowing down, d sigma^2 / ds = 2 S'(T) sigma^2 + q(T)."""
    def S(T):
        return water_stopping(T)[0] / 100  # MeV/cm

    def q(T):
        xi, Tmax, b2 = landau_width(MP, T, 10.0)  # per cm
        return xi * Tmax * (1 - b2 / 2)

    def rhs(s, y):
        h = 1e-4 * y[0]
        return [S(y[0]), 2 * (S(y[0] + h) - S(y[0] - h)) / (2 * h) * y[1] + q(y[0])]

    sol = integrate.solve_ivp(rhs, [0, L_cm], [T0, 0.0], rtol=1e-10, atol=1e-12)
    return sol.y[0, -1], math.sqrt(sol.y[1, -1])


@pytest.mark.parametrize("kicks", [2, 4, 7, 10, 30])
def test_energy_spread_behind_an_absorber_does_not_depend_on_its_kicks(two_threads, kicks):
    T0, n = 100.0, 20000
    a = V.Absorber(0.01, "water")
    a.disable_multiple_coulomb_scattering()
    a.set_cfx_nsteps(kicks)
    P = a.track(beam(MP, momentum(MP, T0), n)).get_phase_space("%Pc").ravel()
    T = np.hypot(P, MP) - MP
    mean, sigma = energy_spread(T0, 1.0)
    assert sigma == pytest.approx(0.3, rel=0.1)
    assert np.std(T) / sigma == pytest.approx(1.0, abs=0.02)
    assert np.mean(T) == pytest.approx(mean, abs=3 * sigma / math.sqrt(n))
