"""Bunches from Twiss parameters at the user's boundary: the records, the
Gaussian constructors of both bunch kinds and the quasi-random Bunch6d.QR.
Expected values are the Twiss definitions evaluated with NumPy on the
returned phase space (moments with the divisor N - 1 over all particles)."""

import signal

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
PREF = 80.0
FIELDS = ["emitt_x", "emitt_y", "emitt_z", "alpha_x", "alpha_y", "alpha_z", "beta_x", "beta_y", "beta_z",
          "disp_x", "disp_px", "disp_y", "disp_py", "disp_z"]


def twiss(kind, **values):
    w = V.Bunch6d_twiss() if kind == "s" else V.Bunch6dT_twiss()
    base = dict(emitt_x=1.5, emitt_y=0.8, alpha_x=-0.7, alpha_y=1.2, beta_x=12.0, beta_y=4.0, l=2.0, d=1.0)
    base.update(values)
    longitudinal = ("sigma_t", "sigma_pt") if kind == "s" else ("sigma_z", "sigma_pz")
    for key, v in base.items():
        setattr(w, {"l": longitudinal[0], "d": longitudinal[1]}.get(key, key), v)
    return w


def planes(kind, B):
    """(x, x'), (y, y'), (longitudinal coordinate, deviation) of either kind."""
    if kind == "s":
        M = B.get_phase_space("%x %xp %y %yp %t %pt")
    else:
        M = B.get_phase_space("%X %Px %Y %Py %Z %Pz")
        M[:, [1, 3]] *= 1000 / PREF
        M[:, 5] = 1000 * (M[:, 5] - PREF) / PREF
    return M[:, 0:2], M[:, 2:4], M[:, 4:6]


def sigma(P):
    return P.T @ P / (len(P) - 1)


def make(kind, w, n, cut=0.0):
    return (V.Bunch6d if kind == "s" else V.Bunch6dT)(ME, 1e10, -1, PREF, w, n, cut)


@pytest.mark.parametrize("record, longitudinal", [(V.Bunch6d_twiss, ("sigma_t", "sigma_pt")),
                                                  (V.Bunch6dT_twiss, ("sigma_z", "sigma_pz"))])
def test_records_start_at_zero_and_keep_their_values(record, longitudinal):
    w = record()
    for i, name in enumerate(FIELDS + list(longitudinal)):
        assert getattr(w, name) == 0.0
        setattr(w, name, i + 0.5)
        assert getattr(w, name) == i + 0.5


@pytest.mark.parametrize("kind", ["s", "t"])
@pytest.mark.parametrize("n", [4, 50, 5000])
def test_sample_emittance_is_exact(kind, n):
    w = twiss(kind)
    X, Y, _ = planes(kind, make(kind, w, n))
    for P, emitt in ((X, w.emitt_x), (Y, w.emitt_y)):
        assert np.sqrt(np.linalg.det(sigma(P))) == pytest.approx(emitt * ME / PREF, rel=1e-10)
        assert np.all(P[0] == 0)


@pytest.mark.parametrize("kind", ["s", "t"])
def test_gaussian_bunch_statistics_follow_the_input(kind):
    V.rng_set_seed(2024)
    # beta and alpha within 4 standard errors, 0.9 % of beta: a 2 % fault of
    # the generator stands out (measured +0.12 % / -0.07 % in beta, +0.001 /
    # +0.0024 in alpha, x / y, both kinds)
    n = 400_000
    w = twiss(kind, disp_x=0.8, disp_py=-0.3)
    X, Y, L = planes(kind, make(kind, w, n, 4.0))
    delta = L[:, 1]
    # dispersion: the slope of x against the deviation, within 5 standard errors
    sx = np.sqrt(w.beta_x * w.emitt_x * ME / PREF)
    slope = np.polyfit(delta, X[:, 0], 1)[0]
    assert abs(slope - 0.8) < 5 * sx / (delta.std() * np.sqrt(n))
    X = X - np.outer(delta, [0.8, 0.0])
    Y = Y - np.outer(delta, [0.0, -0.3])
    for P, beta, alpha, emitt in ((X, w.beta_x, w.alpha_x, w.emitt_x), (Y, w.beta_y, w.alpha_y, w.emitt_y)):
        S = sigma(P) / (emitt * ME / PREF)
        assert abs(S[0, 0] - beta) < 4 * beta * np.sqrt(2 / n)
        assert abs(-S[0, 1] - alpha) < 4 * np.sqrt((1 + 2 * alpha**2) / n)
    # rms lengths of a normal cut at 4 sigma (variance factor 0.99893)
    for col, rms in ((0, 2.0), (1, 1.0)):
        assert abs(L[:, col].std() - rms * np.sqrt(0.998929)) < 5 * rms / np.sqrt(2 * n)
        assert np.abs(L[:, col]).max() <= 4 * rms * 1.01


def test_uniform_longitudinal_widths():
    V.rng_set_seed(7)
    n = 20000
    _, _, L = planes("t", make("t", twiss("t", l=-2.0, d=-1.0), n))
    for col, width in ((0, 2.0), (1, 1.0)):
        v = L[1:, col]
        assert v.max() - v.min() <= width
        assert abs(v.var() - width**2 / 12) < 5 * width**2 / np.sqrt(180 * n)


def test_same_seed_same_bunch_and_reference_particle():
    w = twiss("s")
    V.rng_set_seed(99)
    a = make("s", w, 300).get_phase_space()
    V.rng_set_seed(99)
    b = make("s", w, 300).get_phase_space()
    assert np.array_equal(a, b)
    np.testing.assert_allclose(a[0], [0, 0, 0, 0, 0, PREF], atol=1e-12)
    assert len(make("s", w, 0)) == 0 and len(make("t", twiss("t"), 0)) == 0
    one = make("t", twiss("t"), 1)
    assert one.get_phase_space().tolist() == [[0, 0, 0, 0, 0, PREF]]
    assert one.t == 0 and one[0].N == pytest.approx(1e10)


def test_quasi_random_bunch():
    w = twiss("s", l=-3.0)
    V.rng_set_seed(4)
    state = V.randu(1, 1)
    V.rng_set_seed(4)
    A = V.Bunch6d.QR(ME, 1e10, -1, PREF, w, 20000, 3.0)
    B = V.Bunch6d_QR(ME, 1e10, -1, PREF, w, 20000, 3.0)
    assert np.array_equal(V.randu(1, 1), state)  # the engine was not touched
    assert np.array_equal(A.get_phase_space(), B.get_phase_space())
    X, Y, L = planes("s", A)
    np.testing.assert_allclose(A.get_phase_space()[0, :4], 0, atol=1e-9)
    for P, beta, alpha, emitt in ((X, w.beta_x, w.alpha_x, w.emitt_x), (Y, w.beta_y, w.alpha_y, w.emitt_y)):
        S = sigma(P) / (emitt * ME / PREF)
        assert np.sqrt(np.linalg.det(S)) == pytest.approx(1, rel=1e-10)
        assert S[0, 0] == pytest.approx(beta, rel=0.01)
        assert -S[0, 1] == pytest.approx(alpha, abs=0.01 * (1 + abs(alpha)))
    assert np.abs(L[:, 0]).max() <= 1.5  # uniform of full width 3
    assert np.abs(L[:, 1]).max() <= 3.0 * (1 + 1e-9)  # normal cut at 3


@pytest.mark.parametrize("kind", ["s", "t"])
def test_tiny_cut_finishes(kind):
    # A cut of 1e-9 sigma once meant about 1e9 normal draws per value.
    signal.alarm(60)  # a hang fails the run instead of blocking it
    try:
        B = make(kind, twiss(kind), 20000, 1e-9)
    finally:
        signal.alarm(0)
    assert B.size() == 20000
    assert np.isfinite(B.get_phase_space()).all()
    g = [V.rng_gaussian(2.0, 1e-9) for _ in range(1000)]
    assert max(abs(v) for v in g) <= 2e-9
