"""Short-range wakes of a periodic structure and tabulated wakes: the fits
against NumPy, the wake of a Gaussian bunch against its loss and kick
factors integrated by SciPy, a tracked train, and the Python face."""
import math

import numpy as np
import pytest
from scipy import integrate, special

import Vireloc as V

PC = 6241509.0744607635  # elementary charges in one pC
A, G, L = 3.5e-3, 7e-3, 8.33e-3
SIGMA = 0.3  # mm


def fits(a, g, l):
    s00 = a**1.8 * -0.41 * g**1.6 / l**2.4
    s0 = a**1.79 * -0.169 * g**0.38 / l**1.17
    wl = lambda s: np.exp(-np.sqrt(s / s00)) / (a * a * 27.81625138611302)
    wt = lambda s: s0 / a**4 * (1 - (1 + np.sqrt(s / s0)) * np.exp(-np.sqrt(s / s0))) / 6954.062846528255
    return wl, wt


W_LONG, W_TRANSV = fits(A, G, L)


def factor(w):
    """Integral of w(-u) over the autocorrelation of the Gaussian line density."""
    s = SIGMA / 1000
    R = lambda u: np.exp(-u * u / (4 * s * s)) / (2 * math.sqrt(math.pi) * s)
    return integrate.quad(lambda u: w(-u) * R(u), 0, np.inf, limit=200)[0]


K_LONG, K_TRANSV = factor(W_LONG), factor(W_TRANSV)


def gaussian(n=200000, x=0.5, charge_pC=100.0):
    """A 100 pC positron bunch whose times are the quantiles of a Gaussian."""
    X = np.zeros((n, 6))
    X[:, 0] = x
    X[:, 4] = SIGMA * special.ndtri((np.arange(n) + 0.5) / n)
    X[:, 5] = 5000.0
    return V.Bunch6d(0.51099895, charge_pC * PC, 1.0, X)


def test_fits_are_the_closed_forms():
    w = V.ShortRangeWakefield(A, G, L)
    for s, wl, wt in [(-1e-4, 1910.617, -32.4776), (-1e-3, 755.341, -150.901), (-1e-2, 40.1465, -262.751)]:
        assert w.w_long(s) == pytest.approx(W_LONG(s), rel=1e-12)
        assert w.w_transv(s) == pytest.approx(W_TRANSV(s), rel=1e-12)
        assert w.w_long(s) == pytest.approx(wl, rel=1e-6) and w.w_transv(s) == pytest.approx(wt, rel=1e-5)
    assert w.w_long(0.0) == pytest.approx(W_LONG(-1e-300) / 2, rel=1e-15)
    assert w.w_transv(0.0) == 0.0 and w.w_long(1e-9) == 0.0 and w.w_transv(1e-9) == 0.0
    assert K_LONG == pytest.approx(743.54, rel=1e-5)


S_TABLE = -1e-5 * np.arange(301)


@pytest.mark.parametrize("make, rel_z, rel_x", [
    (lambda: V.ShortRangeWakefield(A, G, L), 0.02, 0.03),
    (lambda: V.Wakefield_1d(W_TRANSV(S_TABLE), W_LONG(S_TABLE), 1e-5, 255), 0.01, 0.01),
    (lambda: V.Wakefield_1d_CINT(W_TRANSV(S_TABLE), W_LONG(S_TABLE), 1e-5, 255), 0.01, 0.01),
])
def test_a_gaussian_bunch_feels_its_loss_and_kick_factors(make, rel_z, rel_x):
    w = make()
    w.set_nbins(255)
    bunch = gaussian()
    F, created = w.compute_force(bunch, 0.0, 0.0)
    assert F.shape == (200000, 3) and len(created) == 0
    assert np.array_equal(w.compute_force(bunch, 0.0, 0.0, V.ParticleSelector())[0], F)
    mean_z = -K_LONG * 100.0 / 1e6
    assert F[:, 2].mean() == pytest.approx(mean_z, rel=rel_z)
    assert F[:, 2].mean() == pytest.approx(-0.074354, rel=rel_z)
    assert F[:, 0].mean() == pytest.approx(-0.5 * 100.0 * K_TRANSV / 1e6, rel=rel_x)
    assert F[:, 0].mean() == pytest.approx(1.8118e-3, rel=rel_x)
    assert np.all(F[:, 1] == 0.0)


def test_a_tracked_train_loses_the_loss_factor_in_every_bunch():
    """Through a 0.5 m drift with ten kicks each bunch of a train loses
    k q L on average; bunches of this effect do not see each other."""
    bunch = gaussian(40000, x=0.0)
    beam = V.Beam(bunch)
    beam.append(bunch, 1000.0)
    d = V.Drift(0.5)
    d.set_cfx_nsteps(10)
    d.add_collective_effect(V.ShortRangeWakefield(A, G, L))
    lattice = V.Lattice()
    lattice.append(d)
    out = lattice.track(beam)
    for i in range(2):
        loss = bunch.get_phase_space("%Pc")[:, 0] - out[i].get_phase_space("%Pc")[:, 0]
        assert loss.mean() == pytest.approx(K_LONG * 100.0 / 1e6 * 0.5, rel=0.02)


TABLE = np.array([1.0, 0.5, 0.25])
REFUSALS = [
    (lambda: V.ShortRangeWakefield(-1e-3, G, L), "iris radius, a gap and a period"),
    (lambda: V.ShortRangeWakefield(A, 0.0, L), "iris radius, a gap and a period"),
    (lambda: V.ShortRangeWakefield(A, G, float("nan")), "iris radius, a gap and a period"),
    (lambda: V.ShortRangeWakefield(np.array([A]), np.array([G, G]), np.array([L, L]), 3), "two elements"),
    (lambda: V.ShortRangeWakefield(np.array([A, -A]), np.array([G, G]), np.array([L, L]), 3), "greater than 0"),
    (lambda: V.ShortRangeWakefield(np.array([A, A]), np.array([G, G]), np.array([L, L]), 0), "at least one cell"),
    (lambda: V.ShortRangeWakefield(A, G, L).set_nbins(0), "ShortRangeWakefield::set_nbins() requires at least one bin"),
    (lambda: V.Wakefield_1d(TABLE, 0.0), "Wakefield_1d requires a table spacing hz"),
    (lambda: V.Wakefield_1d_CINT(TABLE, TABLE, -1e-3), "Wakefield_1d_CINT requires a table spacing hz"),
    (lambda: V.Wakefield_1d(0), "Wakefield_1d::set_nbins() requires at least one bin"),
    (lambda: V.Wakefield_1d(TABLE, 1e-3).set_hz(float("inf")), "table spacing hz that is finite"),
]


@pytest.mark.parametrize("make, text", REFUSALS)
def test_bad_parameters_are_refused_in_words(make, text):
    with pytest.raises(RuntimeError, match=text.replace("(", r"\(").replace(")", r"\)")):
        make()


def test_a_refused_setting_changes_nothing():
    w = V.Wakefield_1d(TABLE, 2e-3)
    with pytest.raises(RuntimeError):
        w.set_hz(-1.0)
    assert w.get_hz() == 2e-3 and w.w_transv(-2e-3) == 0.5 and w.w_long(-2e-3) == 0.0


def test_attached_wakes_come_back_as_their_classes():
    d = V.Drift(1.0)
    made = [V.ShortRangeWakefield(A, G, L), V.Wakefield_1d(TABLE, 1e-3), V.Wakefield_1d_CINT(TABLE, 1e-3),
            V.LongRangeWakefield(np.ones((2, 1)), np.ones((2, 1)), np.ones((2, 1)))]
    for w in made:
        d.add_collective_effect(w)
    assert [type(e) for e in d.get_collective_effects()] == [type(w) for w in made]
    assert "TRANSVERSE" in V.Wakefield_1d.__doc__ and "Wt, Wl, hz" in V.Wakefield_1d.__init__.__doc__


def test_a_time_based_bunch_in_a_volume_loses_the_loss_factor_tail_first():
    """The head of a time-based bunch is its largest Z: it loses least."""
    n = 20000
    M = np.zeros((n, 10))
    M[:, 4] = SIGMA * special.ndtri((np.arange(n) + 0.5) / n)
    M[:, 5] = 5000.0
    M[:, 6], M[:, 7], M[:, 8] = 0.51099895, 1.0, 100.0 * PC / n
    d = V.Drift(1.0)
    d.add_collective_effect(V.ShortRangeWakefield(A, G, L))
    v = V.Volume()
    v.add(d, 0.0, 0.0, 0.0)
    v.cfx_dt_mm = v.dt_mm = 10.0
    out = v.track(V.Bunch6dT(M))
    Z, Pz = out.get_phase_space("%Z %Pz").T
    loss = 5000.0 - Pz
    # Every kick but the last half finds the bunch inside (see the Volume's tests).
    metres = (out.get_t() - 0.5 * v.cfx_dt_mm) / 1000.0
    assert loss.mean() == pytest.approx(K_LONG * 100.0 / 1e6 * metres, rel=0.02)
    head = Z > np.median(Z)
    assert loss[head].mean() < 0.8 * loss[~head].mean()


@pytest.mark.parametrize("make, text", [
    (lambda: V.ShortRangeWakefield(A, G, L), "<ShortRangeWakefield: a = 3.5 mm, g = 7 mm, l = 8.33 mm, 63 bins>"),
    (lambda: V.ShortRangeWakefield(np.array([3e-3, 5e-3]), np.array([G, G]), np.array([L, L]), 4),
     "<ShortRangeWakefield: a = 3 .. 5 mm, g = 7 mm, l = 8.33 mm, 4 cells, 63 bins>"),
    (lambda: V.Wakefield_1d(TABLE, 1e-5, 31), "<Wakefield_1d: Wt 3 nodes, Wl 4 nodes, hz = 1e-05 m, 31 bins>"),
    (lambda: V.LongRangeWakefield(np.ones((3, 2)), np.ones((3, 2)), np.ones((3, 2))),
     "<LongRangeWakefield: 3 cells x 2 modes, 63 bins>"),
    (lambda: V.ResistiveWallWake("copper"), "<ResistiveWallWake: radius from the element, 5.8e+07 S/m, 63 bins>"),
])
def test_wakes_describe_themselves(make, text):
    assert repr(make()) == text
