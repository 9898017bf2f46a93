"""Tabulated wakes at their default 63 bins against closed forms: a
Gaussian electron bunch of 250 pC (sigma_t 0.5 mm/c) under a constant and a
ramp wake, with and without a few particles far from its core, in both
planes; and the sign of a transverse table against the built-in structure
model."""
import numpy as np
import pytest
from scipy import special

import Vireloc as V

PC = 6241509.0744607635  # elementary charges in one pC
SIGMA, CHARGE = 0.5, 250.0  # mm, pC in the core
W0, Z1, X0 = 20.0, 2.0, 1.0  # V/(pC m) (and per mm for the transverse table), ramp length mm, offset mm
HZ, NODES = 1e-5, 2001  # a table 20 mm long
Z = HZ * 1e3 * np.arange(NODES)  # mm behind the source
WAKES = {"constant": lambda z: W0 + 0.0 * z, "ramp": lambda z: W0 * (1.0 - z / Z1)}


def core_potential(t, kind):
    """Integral of the Gaussian line density ahead of t times the wake
    (V/m per pC of charge, for the whole core)."""
    u = t / SIGMA
    ahead, density = special.ndtr(u), np.exp(-u * u / 2) / np.sqrt(2 * np.pi)
    if kind == "constant":
        return W0 * ahead
    return W0 * (ahead - (t * ahead + SIGMA * density) / Z1)


def electrons(n, far):
    """n electrons at the quantiles of the Gaussian and one more for every
    entry of far (its time in sigmas), all of one macro-charge, at x = X0."""
    X = np.zeros((n + len(far), 6))
    X[:n, 4] = SIGMA * special.ndtri((np.arange(n) + 0.5) / n)
    X[n:, 4] = SIGMA * np.asarray(far, dtype=float)
    X[:, 0] = X0
    X[:, 5] = 150.0
    return V.Bunch6d(0.51099895, CHARGE * PC * (n + len(far)) / n, -1.0, X)


def reference(t, n, far, kind):
    """The force rows (x, z) in MeV/m of electrons at t: the core's closed
    form plus each far particle ahead of them."""
    q = -CHARGE  # pC, the core
    V_ = q * core_potential(t, kind)
    for tf in SIGMA * np.asarray(far, dtype=float):
        z = t - tf
        V_ = V_ + np.where(z > 0, q / n * WAKES[kind](z) * (z <= Z[-1]), 0.0)
    F = V_ / 1e6  # -Q V / 1e6 with Q = -1
    return X0 * F, F


def slope(t, F):
    core = np.abs(t) < 1.5 * SIGMA
    return np.polyfit(t[core], F[core], 1)[0]


# Measured, the same for both classes and planes: the mean within 0.03 %,
# the chirp within 0.42 % (the five far particles, ramp wake). With the
# first node at full weight and bins spanning the extremes the constant
# wake's mean was +3.6 % (2e4) and +4.1 % (2e5) too strong, +10.6 % with
# one particle at +20 sigma, +19 % at +40 sigma, +28.5 % with the five;
# the ramp's up to +38 %, chirps off by up to -26.5 %.
@pytest.mark.parametrize("cls", [V.Wakefield_1d, V.Wakefield_1d_CINT])
@pytest.mark.parametrize("kind", ["constant", "ramp"])
@pytest.mark.parametrize("n", [20000, 200000])
@pytest.mark.parametrize("far", [(), (20.0,), (40.0,), (-30.0, 20.0, 25.0, 30.0, 40.0)])
def test_mean_force_and_chirp_at_the_default_bins_are_the_closed_forms(cls, kind, n, far):
    table = WAKES[kind](Z)
    w = cls(table, table, HZ)
    F, _ = w.compute_force(electrons(n, far), 0.0, 0.0)
    t = SIGMA * special.ndtri((np.arange(n) + 0.5) / n)
    Fx, Fz = reference(t, n, far, kind)
    for got, want in [(F[:n, 0], Fx), (F[:n, 2], Fz)]:
        assert got.mean() == pytest.approx(want.mean(), rel=0.01)
        assert slope(t, got) == pytest.approx(slope(t, want), rel=0.01)
    assert np.all(F[:, 1] == 0.0)


def test_far_particles_change_no_bit_with_the_thread_count():
    w = V.Wakefield_1d(WAKES["ramp"](Z), WAKES["constant"](Z), HZ)
    bunch = electrons(30000, (-30.0, 25.0, 40.0))
    threads = V.cvar.number_of_threads
    try:
        rows = []
        for k in (1, 4):
            V.cvar.number_of_threads = k
            rows.append(w.compute_force(bunch, 0.0, 0.0)[0])
    finally:
        V.cvar.number_of_threads = threads
    assert np.array_equal(rows[0], rows[1])


def two_particles(x_head):
    """A head at x_head and a tail 1 mm behind it on the axis (positrons, 1 nC)."""
    X = np.zeros((2, 6))
    X[0, 0], X[1, 4], X[:, 5] = x_head, 1.0, 150.0
    return V.Bunch6d(0.51099895, 2000.0 * PC, 1.0, X)


def test_a_transverse_table_has_the_sign_of_the_built_in_wake():
    """The built-in structure wake pulls the tail towards the head's offset;
    a table pushes it that way only with the built-in's sign (negative
    behind the source), and away with the positive sign of a wake solver's
    dipole wake."""
    built_in = V.ShortRangeWakefield(3.5e-3, 7e-3, 8.33e-3)
    s = -HZ * np.arange(NODES)
    tabulated = np.array([built_in.w_transv(x) for x in s])
    assert tabulated[1:].max() < 0.0
    bunch = two_particles(1.0)
    towards = built_in.compute_force(bunch, 0.0, 0.0)[0][1, 0]
    assert towards > 0.0
    same = V.Wakefield_1d(tabulated, HZ).compute_force(bunch, 0.0, 0.0)[0][1, 0]
    assert same == pytest.approx(towards, rel=1e-4)
    away = V.Wakefield_1d(-tabulated, HZ).compute_force(bunch, 0.0, 0.0)[0][1, 0]
    assert away == pytest.approx(-towards, rel=1e-4)
