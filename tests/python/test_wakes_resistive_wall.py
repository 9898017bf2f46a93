"""The resistive wall of a round pipe from Python: the wakes against the
integrals evaluated by SciPy and against their long-range closed forms, the
relation between the two wakes, materials and refusals."""
import math

import numpy as np
import pytest
from scipy import integrate

import Vireloc as V

B, SIGMA = 0.01, 5.8e7
Z0, C = 376.730313668, 299792458.0
S0 = (B * B / (SIGMA * Z0 / 2)) ** (1 / 3)


def w_long_by_quad(s):
    """The longitudinal wake as the classical integral over the wall impedance."""
    u = abs(s) / S0
    I = integrate.quad(lambda x: x * x * math.exp(-u * x * x) / (x**6 + 8), 0, np.inf, epsabs=0, epsrel=1e-12)[0]
    # (the bracket is 1/4 at s = 0, where the wake is Z0 c / (pi b^2))
    w = (math.exp(-u) * math.cos(math.sqrt(3) * u) / 3 - math.sqrt(2) / math.pi * I) * 4 * Z0 * C / (math.pi * B * B)
    return w * 1e-12 / (2 if s == 0 else 1)


@pytest.mark.parametrize("f, value", [(0.0, 179.7510), (-0.5, 142.589), (-1.0, -53.6966), (-2.0, -72.9327)])
def test_the_longitudinal_wake_is_the_integral(f, value):
    w = V.ResistiveWallWake(B, SIGMA)
    assert w.w_long(f * S0) == pytest.approx(w_long_by_quad(f * S0), rel=1e-6)
    assert w.w_long(f * S0) == pytest.approx(value, rel=1e-5)


@pytest.mark.parametrize("s", [-20 * S0, -1.0])
def test_far_behind_the_wakes_are_the_closed_forms(s):
    w = V.ResistiveWallWake(B, SIGMA)
    root = math.sqrt(Z0 / (math.pi * SIGMA))
    assert w.w_long(s) == pytest.approx(-(C / (4 * math.pi * B)) * root * abs(s) ** -1.5 * 1e-12, rel=1e-9)
    assert w.w_transv(s) == pytest.approx(-(C / (math.pi * B**3)) * root * abs(s) ** -0.5 * 1e-15, rel=1e-9)


@pytest.mark.parametrize("f", [0.3, 1.0, 2.5, 6.0, 30.0])
def test_the_transverse_wake_grows_with_the_longitudinal_one(f):
    """d w_transv / d|s| = -(2 / b^2) w_long, the second in V/(pC m mm)."""
    w = V.ResistiveWallWake(B, SIGMA)
    h = 1e-4 * f * S0
    slope = (w.w_transv(-(f * S0 + h)) - w.w_transv(-(f * S0 - h))) / (2 * h)
    assert slope == pytest.approx(-(2 / B**2) * w.w_long(-f * S0) * 1e-3, rel=1e-6)
    assert w.w_transv(0.0) == 0.0 and w.w_long(1e-6) == 0.0 and w.w_transv(1e-6) == 0.0


@pytest.mark.parametrize("name, sigma, warns", [
    ("aluminium", 3.5e7, False), ("ALUMINUM", 3.5e7, False), ("Stainless-Steel", 1e6, False),
    ("graphite", 2.5e6, False), ("copper", 5.8e7, False), ("stainless steel", 5.8e7, True),
])
def test_materials_by_name(name, sigma, warns, capsys):
    assert V.ResistiveWallWake(B, name).w_long(-1e-3) == V.ResistiveWallWake(B, sigma).w_long(-1e-3)
    err = capsys.readouterr().err
    assert (("does not know the material '%s'" % name) in err) == warns


def test_the_radius_comes_from_the_aperture_of_the_element():
    bunch = V.Bunch6d(np.array([[0.4, 0, 0.1, 0, t, 1000.0, 938.272, 1.0, 1e8] for t in (0.0, 0.3, 0.8)]))
    d = V.Drift(1.0)
    d.set_aperture(0.02, 0.005, "rectangular")
    d.add_collective_effect(V.ResistiveWallWake("copper"))
    assert type(d.get_collective_effects()) is V.ResistiveWallWake
    F, _ = d.get_collective_effects().compute_force(bunch, 0.0, 0.0)
    G, _ = V.ResistiveWallWake(B, SIGMA).compute_force(bunch, 0.0, 0.0)
    np.testing.assert_allclose(F, G, rtol=1e-14, atol=0)
    with pytest.raises(RuntimeError, match="no pipe radius"):
        d.get_collective_effects().w_long(-1e-3)
    bare = V.Drift(1.0)
    bare.add_collective_effect(V.ResistiveWallWake(SIGMA))
    with pytest.raises(RuntimeError, match="no aperture to take it from"):
        bare.get_collective_effects().compute_force(bunch, 0.0, 0.0)


@pytest.mark.parametrize("make, text", [
    (lambda: V.ResistiveWallWake().w_long(-1e-3), "pipe radius that is finite and greater than 0"),
    (lambda: V.ResistiveWallWake(B, 0.0).w_transv(-1e-3), "conductivity that is finite and greater than 0"),
    (lambda: V.ResistiveWallWake(SIGMA).w_long(-1e-3), "no pipe radius"),
    (lambda: V.ResistiveWallWake(B, SIGMA).set_nbins(0), "at least one bin"),
])
def test_a_wake_without_a_pipe_is_refused_in_words(make, text):
    with pytest.raises(RuntimeError, match=text):
        make()


def gaussian(sigma_mm, n=20000, x=1.0, charge_pC=100.0):
    """A 100 pC positron bunch whose times are the quantiles of a Gaussian."""
    from scipy import special
    X = np.zeros((n, 6))
    X[:, 0] = x
    X[:, 4] = sigma_mm * special.ndtri((np.arange(n) + 0.5) / n)
    X[:, 5] = 5000.0
    return V.Bunch6d(0.51099895, charge_pC * 6241509.0744607635, 1.0, X)


@pytest.mark.parametrize("sigma_mm", [1.0, 0.3])
@pytest.mark.parametrize("nbins", [63, 511])
def test_a_gaussian_bunch_loses_the_long_bunch_loss_factor(sigma_mm, nbins):
    """The longitudinal wake is a spike some 21 um wide whose integral
    cancels its tail: with bins of 30 to 140 um the bunch still loses
    k = c Gamma(3/4) / (4 pi^2 b sigma^1.5) sqrt(Z0 / (2 sigma_c)) per pC, and
    a bunch 1 mm off axis feels the kick factor of the tail's -C |s|^(-1/2),
    C Gamma(1/4) / (2 sqrt(pi) sqrt(2 sigma))."""
    from scipy import special
    s = sigma_mm / 1000
    k = C * special.gamma(0.75) / (4 * math.pi**2 * B * s**1.5) * math.sqrt(Z0 / (2 * SIGMA)) * 1e-12
    root = math.sqrt(Z0 / (math.pi * SIGMA))
    kick = (C / (math.pi * B**3)) * root * 1e-15 * special.gamma(0.25) / (2 * math.sqrt(math.pi) * math.sqrt(2 * s))
    w = V.ResistiveWallWake(B, SIGMA)
    w.set_nbins(nbins)
    bunch = gaussian(sigma_mm)
    F, _ = w.compute_force(bunch, 0.0, 0.0)
    saved = V.cvar.number_of_threads
    try:
        for threads in (1, 3, 8):
            V.cvar.number_of_threads = threads
            assert np.array_equal(w.compute_force(bunch, 0.0, 0.0)[0], F)
    finally:
        V.cvar.number_of_threads = saved
    # The 0.3 mm bunch is 14 s0 long: the short-range wake adds 0.6 % to the
    # long-bunch loss.
    assert F[:, 2].mean() == pytest.approx(-k * 100.0 / 1e6, rel=0.01)  # -5.30e-6 and -3.23e-5 MeV/m
    assert F[:, 0].mean() == pytest.approx(kick * 100.0 * 1.0 / 1e6, rel=0.002)
    assert np.all(F[:, 1] == 0.0)


def test_two_particles_get_the_integral_of_the_wake_over_their_bins():
    """With the head and the tail on the end nodes, 63 bins of d = D / 63:
    the head feels its own bin's share of the spike, the integral of
    (1 - y/d) w(-y) / d over 0 < y < d; the tail feels that and the wake
    averaged over the two bins around D, weighted by the hat of the deposit."""
    D = 3.0  # mm
    d = D / 63 / 1000
    bunch = V.Bunch6d(np.array([[0.5, 0, 0, 0, t, 1000.0, 938.272, 1.0, 1e8] for t in (0.0, D)]))
    w = V.ResistiveWallWake(B, SIGMA)
    F, _ = w.compute_force(bunch, 0.0, 0.0)
    q = 1e8 / 6241509.0744607635
    hat = lambda f, y0: integrate.quad(lambda y: (1 - abs(y - y0) / d) * f(-y), max(y0 - d, 0), y0 + d,
                                       points=[y0] if y0 > 0 else None, epsabs=0, epsrel=1e-10, limit=200)[0] / d
    own, behind = hat(w.w_long, 0.0), hat(w.w_long, D / 1000)
    assert F[0, 2] == pytest.approx(-q * own / 1e6, rel=1e-6)
    assert F[1, 2] == pytest.approx(-q * (own + behind) / 1e6, rel=1e-6)
    assert F[1, 0] == pytest.approx(-q * 0.5 * (hat(w.w_transv, D / 1000) + hat(w.w_transv, 0.0)) / 1e6, rel=1e-6)
    assert F[0, 0] == pytest.approx(-q * 0.5 * hat(w.w_transv, 0.0) / 1e6, rel=1e-6)
