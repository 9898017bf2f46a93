"""Bunch generator seen from Python: the description's attributes, the shapes
and widths of generated bunches against their inputs (Kolmogorov-Smirnov
tests against SciPy's distributions and 5-sigma bounds), the emittance and
energy-spread conversions, and the two bunch constructors."""

import functools

import numpy as np
import pytest
from scipy import integrate, stats

import Vireloc as V

ME = 0.51099895
NS = 299.792458
N = 20000
# A p-value this small is a 5-sigma departure.
P_MIN = 6e-7

STRINGS = ["species", "rand_generator", "dist_z", "dist_pz", "dist_x", "dist_y", "dist_px", "dist_py"]
FLAGS = ["noise_reduc", "cathode"]
NUMBERS = ["q_total", "ref_zpos", "ref_clock", "ref_ekin", "sig_z", "shape_z", "c_sig_z", "lz", "rz", "sig_t", "shape_t",
           "c_sig_t", "lt", "rt", "sig_ekin", "c_sig_ekin", "le", "re", "emit_z", "emit_t", "cor_ekin", "e_photon",
           "phi_eff", "sig_x", "shape_x", "c_sig_x", "lx", "rx", "x_off", "disp_x", "sig_y", "shape_y", "c_sig_y", "ly",
           "ry", "y_off", "disp_y", "nemit_x", "sig_px", "c_sig_px", "lpx", "rpx", "cor_px", "nemit_y", "sig_py",
           "c_sig_py", "lpy", "rpy", "cor_py", "charge", "mass", "p_ref", "nmacro"]


def generator(cathode=False, **members):
    """A valid description (Gaussian everywhere) drawn from the global engine,
    with the given members changed."""
    G = V.Bunch6dT_Generator()
    G.noise_reduc = False
    G.q_total = 1.0
    G.sig_x = G.sig_y = 1.0
    G.sig_px = G.sig_py = 5.0
    if cathode:
        G.cathode = True
        G.sig_t = 0.01
        G.ref_ekin = 0.001
        G.sig_ekin = 0.1
        G.sig_px = G.sig_py = 0.5
    else:
        G.sig_z = 2.0
        G.ref_ekin = 10.0
        G.sig_ekin = 20.0
    for k, v in members.items():
        setattr(G, k, v)
    return G


def phase_space(G, n=N, seed=7):
    V.rng_set_seed(seed)
    B = V.Bunch6dT(G, n)
    assert B.size() == n
    return B.get_phase_space("%X %Px %Y %Py %Z %Pz %t0 %K %N")


def kstest(sample, cdf):
    return stats.kstest(sample, cdf).pvalue


def test_description_defaults_and_attributes():
    G = V.Bunch6dT_Generator()
    assert (G.species, G.rand_generator, G.dist_x, G.dist_pz) == ("electron", "halton", "gaussian", "gaussian")
    assert G.noise_reduc is True and G.cathode is False
    assert (G.shape_z, G.c_sig_z, G.c_sig_ekin, G.c_sig_px, G.q_total, G.mass) == (2.0, 4.0, 4.0, 4.0, 0.0, 0.0)
    assert len(STRINGS) + len(FLAGS) + len(NUMBERS) == 63
    for i, name in enumerate(STRINGS):
        setattr(G, name, "text%d" % i)
    for name in FLAGS:
        setattr(G, name, not getattr(G, name))
    for i, name in enumerate(NUMBERS):
        setattr(G, name, 0.5 + i)
    assert [getattr(G, name) for name in STRINGS] == ["text%d" % i for i in range(len(STRINGS))]
    assert (G.noise_reduc, G.cathode) == (False, True)
    assert [getattr(G, name) for name in NUMBERS] == [0.5 + i for i in range(len(NUMBERS))]


def truncated_normal(cut):
    return stats.truncnorm(-cut, cut).cdf


def generalized_gauss_cdf(sigma, cut, p):
    """CDF of exp(-(|x| / (sqrt(2) sigma))^p) on [-cut sigma, cut sigma]."""
    m = np.sqrt(2) * sigma
    dist = stats.gennorm(p, scale=m)
    lo, hi = dist.cdf(-cut * sigma), dist.cdf(cut * sigma)
    return lambda x: (dist.cdf(np.clip(x, -cut * sigma, cut * sigma)) - lo) / (hi - lo)


def parabola_cdf(sigma):
    return lambda x: (lambda u: 0.5 + 0.75 * u - 0.25 * u ** 3)(np.clip(x / (np.sqrt(5) * sigma), -1, 1))


def plateau_cdf(L, r):
    """CDF of the flat top 1 / (1 + exp(2 (2|x| - L) / r)) on [-2L, 2L], by quadrature."""
    density = lambda x: 1.0 / (1.0 + np.exp(2 * (2 * abs(x) - L) / r))
    total = integrate.quad(density, -2 * L, 2 * L, points=[-L / 2, L / 2])[0]
    grid = np.linspace(-2 * L, 2 * L, 4001)
    values = np.array([integrate.quad(density, -2 * L, g, points=[-L / 2, L / 2], limit=200)[0] for g in grid[1:]])
    cdf = np.concatenate([[0.0], values]) / total
    return lambda x: np.interp(x, grid, cdf)


# (members, column, scale of the column, CDF of column / scale)
SPATIAL = [
    ("gaussian x", dict(sig_x=1.5), 0, 1.5, truncated_normal(4.0)),
    ("gaussian x cut 2", dict(sig_x=1.5, c_sig_x=2.0), 0, 1.5, truncated_normal(2.0)),
    ("generalized gaussian y", dict(sig_y=0.5, shape_y=4.0, c_sig_y=3.0), 2, 1.0, generalized_gauss_cdf(0.5, 3.0, 4.0)),
    ("uniform x from rms", dict(dist_x="u", sig_x=2.0), 0, 2.0, stats.uniform(-np.sqrt(3), 2 * np.sqrt(3)).cdf),
    ("uniform x from length", dict(dist_x="u", sig_x=0.0, lx=12.0), 0, 1.0, stats.uniform(-12, 24).cdf),
    ("uniform z from length", dict(dist_z="u", sig_z=0.0, lz=12.0), 4, 1.0, stats.uniform(-6, 12).cdf),
    ("parabola y", dict(dist_y="p", sig_y=0.7), 2, 1.0, parabola_cdf(0.7)),
    ("plateau x", dict(dist_x="pl", lx=4.0, rx=0.5), 0, 1.0, plateau_cdf(4.0, 0.5)),
    ("parabola z", dict(dist_z="pa", sig_z=3.0), 4, 1.0, parabola_cdf(3.0)),
    ("gaussian t", dict(cathode=True, sig_t=0.02), 6, 0.02 * NS, truncated_normal(4.0)),
    ("uniform t", dict(cathode=True, dist_z="u", sig_t=0.0, lt=0.03), 6, NS, stats.uniform(-0.03, 0.06).cdf),
    ("plateau t", dict(cathode=True, dist_z="plateau", lt=0.01, rt=0.002), 6, NS, plateau_cdf(0.01, 0.002)),
]


@pytest.mark.parametrize("members, column, scale, cdf", [c[1:] for c in SPATIAL], ids=[c[0] for c in SPATIAL])
def test_positions_follow_their_distribution(members, column, scale, cdf):
    M = phase_space(generator(**members))
    assert kstest(M[:, column] / scale, cdf) > P_MIN


@functools.lru_cache(maxsize=None)
def plateau_reference(L, r):
    """The plateau's CDF (uniform over the flat top without rise)."""
    return stats.uniform(-L / 2, L).cdf if r == 0 else plateau_cdf(L, r)


# A laser pulse (t, ns) of 3 ps with rises from none to the pulse length, and
# the same sampler in z (mm), x (mm) and the kinetic energy (keV): (members
# that give the plateau of length L and rise r, column, scale of the column).
PLATEAU_COORDINATES = {
    "t": (lambda L, r: dict(cathode=True, dist_z="plateau", sig_t=0.0, lt=L, rt=r), 6, NS),
    "z": (lambda L, r: dict(dist_z="plateau", sig_z=0.0, lz=L, rz=r), 4, 1.0),
    "x": (lambda L, r: dict(dist_x="plateau", sig_x=0.0, lx=L, rx=r), 0, 1.0),
    "energy": (lambda L, r: dict(dist_pz="plateau", sig_ekin=0.0, le=L, re=r), 7, 1e-3),
}
PLATEAU_RISES = [0.0, 0.005, 1.0 / 60.0, 0.1, 1.0]  # rt / lt; 1/60 is rt = 0.05 ps of 3 ps


@pytest.mark.parametrize("coordinate", list(PLATEAU_COORDINATES))
@pytest.mark.parametrize("noise_reduc", [False, True], ids=["pseudo", "quasi"])
@pytest.mark.parametrize("rise", PLATEAU_RISES)
def test_plateau_follows_its_law_for_any_rise(coordinate, noise_reduc, rise):
    # Sharp edges used to throw several per cent of the samples up to 1e12
    # lengths away, and a rise of 0 was refused in t (x, z and the energy still ask for one).
    make, column, scale = PLATEAU_COORDINATES[coordinate]
    L = 0.003 if coordinate == "t" else 3.0
    r = rise * L
    if r == 0 and coordinate != "t":
        pytest.skip("a plateau in x, z or the energy needs its rise")
    M = phase_space(generator(noise_reduc=noise_reduc, **make(L, r)))
    v = M[:, column] / scale
    if coordinate == "energy":
        v = v - 10.0 / scale
    # Inside the span, and within a few rises of the flat top: the density
    # falls by e^-4 per rise beyond its half height, so 2e4 samples stay
    # within 2.5 rises.
    assert np.all(np.abs(v) <= min(2 * L, L / 2 + 5 * r) * (1 + 1e-12))
    assert kstest(v, plateau_reference(L, r)) > P_MIN


@pytest.mark.parametrize("cathode", [False, True])
def test_positions_of_the_other_mode_stay_zero(cathode):
    M = phase_space(generator(cathode=cathode, ref_zpos=5.0, ref_clock=0.5), n=1000)
    if cathode:
        assert np.all(M[:, 4] == 5.0)
    else:
        assert np.all(M[:, 6] == 0.5 * NS)


@pytest.mark.parametrize("cathode", [False, True])
def test_uniform_ellipsoid_fills_a_ball_of_sqrt5_rms(cathode):
    G = generator(cathode=cathode, dist_y="ue", sig_x=1.0, sig_y=2.0, sig_z=0.5, sig_t=0.5)
    M = phase_space(G)
    unit = NS if cathode else 1.0
    longitudinal = M[:, 6] / unit if cathode else M[:, 4]
    u = (M[:, 0] / 1.0) ** 2 + (M[:, 2] / 2.0) ** 2 + (longitudinal / 0.5) ** 2
    # The normalised radius cubed is uniform on [0, 1].
    assert kstest((u / 5.0) ** 1.5, stats.uniform(0, 1).cdf) > P_MIN
    for values, rms in ((M[:, 0], 1.0), (M[:, 2], 2.0), (longitudinal, 0.5)):
        # A coordinate of a uniform ball has kurtosis 15/7: the rms has a
        # relative error of sqrt((15/7 - 1) / (4 N)).
        assert abs(values.std(ddof=1) / rms - 1) < 5 * np.sqrt((15 / 7 - 1) / (4 * N))


def test_radial_uniform_fills_a_disc_of_twice_the_rms():
    M = phase_space(generator(dist_x="r", sig_x=0.0, sig_y=0.0, ly=3.0))
    r2 = M[:, 0] ** 2 + M[:, 2] ** 2
    assert kstest(r2 / 9.0, stats.uniform(0, 1).cdf) > P_MIN
    assert kstest(np.arctan2(M[:, 2], M[:, 0]), stats.uniform(-np.pi, 2 * np.pi).cdf) > P_MIN


def disc_cdf(R):
    """CDF of a coordinate of the uniform disc of radius R."""
    def cdf(x):
        u = np.clip(x / R, -1, 1)
        return 0.5 + (u * np.sqrt(1 - u * u) + np.arcsin(u)) / np.pi
    return cdf


# Round distributions named after a profile have that profile in both
# planes, with the rms asked for: (members, columns, rms, CDF of a column /
# rms, kurtosis of the profile). Before the mend the radial Gaussian gave
# rms 0.632 sig_x (KS sqrt(n) D 32.6 against the normal), in momentum 0.629
# sig_px, and the radial parabola 1.50 sig_x.
ROUND = [
    ("radial-uniform position", dict(dist_x="r", sig_x=1.5), (0, 2), 1.5, disc_cdf(2.0), 2.0),
    ("radial-gaussian position", dict(dist_x="rga", sig_x=1.5), (0, 2), 1.5, stats.norm.cdf, 3.0),
    ("radial-parabola position", dict(dist_x="rpa", sig_x=1.5), (0, 2), 1.5, parabola_cdf(1.0), 15 / 7),
    ("radial-uniform momentum", dict(dist_px="r", sig_px=10.0), (1, 3), 0.01, disc_cdf(2.0), 2.0),
    ("radial-gaussian momentum", dict(dist_px="rga", sig_px=10.0), (1, 3), 0.01, stats.norm.cdf, 3.0),
    ("radial-parabola momentum", dict(dist_py="rpa", sig_py=10.0), (1, 3), 0.01, parabola_cdf(1.0), 15 / 7),
]


@pytest.mark.parametrize("members, columns, rms, cdf, kurtosis", [c[1:] for c in ROUND], ids=[c[0] for c in ROUND])
@pytest.mark.parametrize("quasi_random", [False, True])
def test_round_distributions_have_their_profile_and_rms_in_both_planes(members, columns, rms, cdf, kurtosis, quasi_random):
    M = phase_space(generator(noise_reduc=quasi_random, **members))
    for c in columns:
        v = M[:, c] - M[:, c].mean()
        # The rms of a sample has the relative error sqrt((kurtosis - 1) / (4 N)).
        assert abs(v.std(ddof=1) / rms - 1) < 5 * np.sqrt((kurtosis - 1) / (4 * N)), c
        assert kstest(v / rms, cdf) > P_MIN, c
    r = np.hypot(M[:, columns[0]], M[:, columns[1]]) / rms
    if "rga" in members.values():
        assert r.max() <= 4.0 * (1 + 1e-9)  # cut at 4 rms in radius (the default)
    assert kstest(np.arctan2(M[:, columns[1]], M[:, columns[0]]), stats.uniform(-np.pi, 2 * np.pi).cdf) > P_MIN


def test_transverse_momentum_from_the_emittance():
    # The emittance wins over the given sig_px; the measured sig_x enters.
    G = generator(nemit_x=2.0, sig_px=100.0, sig_x=1.3, nemit_y=0.5, dist_py="u", sig_y=0.8)
    M = phase_space(G)
    x, px, y, py = M[:, 0], M[:, 1], M[:, 2], M[:, 3]
    sig_px = 2.0 / x.std(ddof=1) * ME / 1000
    assert kstest(px / sig_px, truncated_normal(4.0)) > P_MIN
    sig_py = 0.5 / y.std(ddof=1) * ME / 1000
    a = np.sqrt(3) * sig_py
    assert np.all(np.abs(py) <= a * (1 + 1e-9))
    assert kstest(py, stats.uniform(-a, 2 * a).cdf) > P_MIN
    # Normalised rms emittance of the uncorrelated plane, mm mrad.
    emittance = np.sqrt(np.linalg.det(np.cov(x, px))) / ME * 1000
    expected = 2.0 * stats.truncnorm(-4, 4).std()
    assert abs(emittance / expected - 1) < 5 * np.sqrt(2.0 / N)


@pytest.mark.parametrize("members, a", [
    (dict(dist_px="u", sig_px=0.0, lpx=3.0), 3e-3),
    # A plateau without rise is a flat top of full width lpx.
    (dict(dist_px="pl", lpx=3.0, rpx=0.0), 1.5e-3),
], ids=["uniform", "plateau without rise"])
def test_flat_momentum_from_its_width(members, a):
    M = phase_space(generator(**members))
    assert np.all(np.abs(M[:, 1]) <= a * (1 + 1e-9))
    assert kstest(M[:, 1], stats.uniform(-a, 2 * a).cdf) > P_MIN


@pytest.mark.parametrize("members, column, radius", [
    (dict(dist_px="rpl", lpx=4.0, rpx=0.0), 1, 4e-3 / np.sqrt(2)),
    (dict(dist_y="rpl", ly=2.0, ry=0.0), 0, 2.0 / np.sqrt(2)),
], ids=["momentum", "position"])
def test_radial_plateau_without_rise_is_a_disc(members, column, radius):
    M = phase_space(generator(**members))
    r2 = M[:, column] ** 2 + M[:, column + 2] ** 2
    assert kstest(r2 / radius ** 2, stats.uniform(0, 1).cdf) > P_MIN


@pytest.mark.parametrize("dist_pz, members, cdf", [
    ("gaussian", dict(sig_ekin=20.0), lambda d: truncated_normal(4.0)(d / 20.0)),
    ("uniform", dict(sig_ekin=0.0, le=30.0), lambda d: stats.uniform(-30, 60).cdf(d)),
    ("parabola", dict(sig_ekin=15.0), parabola_cdf(15.0)),
    ("gaussian", dict(sig_ekin=0.0, emit_z=40.0, sig_z=2.0), None),
])
def test_kinetic_energy_offsets_follow_their_distribution(dist_pz, members, cdf):
    M = phase_space(generator(dist_pz=dist_pz, **members))
    dK = (M[:, 7] - 10.0) * 1000  # keV
    if cdf is None:
        # sig_ekin = emit_z / measured sig_z
        sig = 40.0 / M[:, 4].std(ddof=1)
        cdf = lambda d: truncated_normal(4.0)(d / sig)
    assert kstest(dK, cdf) > P_MIN


def test_isotropic_emission_has_one_momentum_and_uniform_cosine():
    M = phase_space(generator(cathode=True, ref_ekin=0.0, dist_pz="is", le=10.0))
    P = np.sqrt(M[:, 1] ** 2 + M[:, 3] ** 2 + M[:, 5] ** 2)
    assert np.allclose(P, np.sqrt(100 + 2 * 10 * 510.99895) / 1000, rtol=1e-12)
    assert kstest(M[:, 5] / P, stats.uniform(0, 1).cdf) > P_MIN
    assert kstest(np.arctan2(M[:, 3], M[:, 1]), stats.uniform(-np.pi, 2 * np.pi).cdf) > P_MIN


def test_macro_particle_weight_and_quasi_random_repeat():
    G = generator(noise_reduc=True)
    M = phase_space(G, n=1000, seed=1)
    assert np.allclose(M[:, 8], 6241509.074460763, rtol=1e-15)
    assert np.array_equal(phase_space(G, n=1000, seed=2), M)


def test_bunches_from_a_description(capsys):
    G = generator(cathode=True, ref_zpos=120.0, species="Protons", ref_ekin=0.01)
    V.rng_set_seed(3)
    T = V.Bunch6dT(G, 500)
    V.rng_set_seed(3)
    B = V.Bunch6d(G, 500)
    assert B.S == pytest.approx(0.12)
    assert B.size() == 500
    S = B.get_phase_space("%x %xp %y %yp %t %Pc %m")
    M = T.get_phase_space("%X %Px %Y %Py %t0 %Pz")
    assert np.array_equal(S[:, 0], M[:, 0])
    assert np.allclose(S[:, 1], 1000 * M[:, 1] / M[:, 5], rtol=1e-14)
    assert np.array_equal(S[:, 4], M[:, 4])
    assert np.allclose(S[:, 5], np.sqrt(M[:, 1] ** 2 + M[:, 3] ** 2 + M[:, 5] ** 2), rtol=1e-14)
    assert np.all(S[:, 6] == 938.2720813)
    assert T.t == M[:, 4].min()
    with pytest.raises(ValueError, match="Bunch6d\\(\\) can only generate cathode-like beams"):
        V.Bunch6d(generator(), 10)


@pytest.mark.parametrize("members, n, message", [
    (dict(), 0, "please define a valid number of macroparticles\n"),
    (dict(species="muonium"), 10, "particle 'muonium' is not known\n"),
    (dict(dist_x="pl", lx=1.0), 10, "please define flat to length Lx (mm) or rise length rx (mm) for horizontal plateau x\n"),
    (dict(ref_ekin=0.0), 1000, "the kinetic energy is not enough to create given energy spread\n"),
    (dict(shape_x=float("nan")), 100, "the description gives coordinates that are not numbers, please check its widths, cuts and shape exponents\n"),
])
@pytest.mark.parametrize("make", [V.make_bunch, V.Bunch6dT, V.Bunch6d])
def test_a_description_that_cannot_be_sampled_raises(members, n, message, make, capsys):
    """Never an empty bunch: the refusal raises with the reason, which the
    error stream also has."""
    capsys.readouterr()
    with pytest.raises(ValueError) as refused:
        make(generator(cathode=make is V.Bunch6d, **members), n)
    assert str(refused.value).startswith("the bunch description cannot be sampled: ")
    assert str(refused.value).endswith(message)
    assert "error: " + message in capsys.readouterr().err


def test_make_bunch_gives_the_matrix_the_bunch_is_built_from(capsys):
    G = generator()
    V.rng_set_seed(11)
    M = V.make_bunch(G, 300)
    assert M.shape == (300, 10)
    V.rng_set_seed(11)
    T = V.Bunch6dT(G, 300)
    assert np.array_equal(T.get_phase_space("%X %Px %Y %Py %Z %Pz"), M[:, :6])
    assert np.all(M[:, 6] == ME) and np.all(M[:, 7] == -1.0)
    # The caller's description is left as it was.
    assert G.mass == 0.0 and G.p_ref == 0.0
