"""Sampling at the user's boundary: pseudo-random and quasi-random matrices,
the tabulated distributions and inverse-transform sampling. Expected values
come from SciPy's quasi-Monte-Carlo and normal distributions and from the
radical-inverse definition of the Halton sequence."""

import numpy as np
import pytest
from scipy import stats
from scipy.stats import qmc

import Vireloc as V


def radical_inverse(k, base):
    r, f = 0.0, 1.0 / base
    while k > 0:
        r += (k % base) * f
        k //= base
        f /= base
    return r


def test_randu_fills_columns_from_one_engine_value():
    V.rng_set("mt19937")
    V.rng_set_seed(11)
    R = V.randu(4, 3)
    assert R.shape == (4, 3)
    assert np.all((R >= 0) & (R < 1))
    V.rng_set_seed(11)
    assert np.array_equal(V.randu(4, 3), R)
    # a 12 x 1 call draws the same stream: column 0 holds the first four draws
    V.rng_set_seed(11)
    assert np.array_equal(V.randu(12, 1)[:, 0], R.T.ravel())
    assert V.randu().shape == (1, 1)
    assert not np.array_equal(V.randu(4, 3), V.randu(4, 3))


def test_halton_points_are_radical_inverses():
    H = V.qrand(100, 3)
    expected = [[radical_inverse(i + 1, b) for b in (2, 3, 5)] for i in range(100)]
    np.testing.assert_allclose(H, expected, rtol=0, atol=1e-14)
    # SciPy's unscrambled Halton starts at index 0, the point (0, 0, 0)
    ref = qmc.Halton(d=3, scramble=False).random(101)[1:]
    np.testing.assert_allclose(H, ref, rtol=0, atol=1e-14)


@pytest.mark.parametrize("name, dmax", [("sobol", 40), ("halton", 1229), ("niederreiter", 12), ("reversehalton", 1229)])
def test_sequences_repeat_and_refuse_too_many_dimensions(name, dmax, capsys):
    Q = V.qrand(64, 3, name)
    assert Q.shape == (64, 3)
    assert np.all((Q >= 0) & (Q < 1))
    assert np.array_equal(V.qrand(64, 3, name), Q)
    # evenly spread: every column has 64 points in 8 bins, 8 each within a few
    counts = [np.histogram(Q[:, d], bins=8, range=(0, 1))[0] for d in range(3)]
    assert np.all(np.abs(np.array(counts) - 8) <= 3)
    capsys.readouterr()
    assert V.qrand(2, dmax + 1, name).size == 0
    err = capsys.readouterr().err
    assert f"at most {dmax} dimensions" in err


def test_unknown_sequence_name_falls_back_to_halton(capsys):
    Q = V.qrand(3, 2, "Sobol")
    err = capsys.readouterr().err
    assert "'Sobol' distribution is unknown, using 'halton' instead." in err
    assert np.array_equal(Q, V.qrand(3, 2, "halton"))


@pytest.mark.parametrize("make", [lambda n: V.randu(n, 1), lambda n: V.qrand(n, 1), lambda n: V.qrandn(n, 2),
                                  lambda n: V.Bunch6d.QR(0.511, 1.0, -1.0, 10.0, V.Bunch6d_twiss(), n)])
def test_a_particle_count_beyond_memory_raises(make):
    # 2**63 rows used to wrap to a negative matrix size and crash the process
    for n in (2**63, 2**64 - 1):
        with pytest.raises(RuntimeError, match="more than memory can hold"):
            make(n)


def test_qrandn_follows_the_normal_quantiles():
    Q = V.qrand(4000, 2, "sobol")
    G = V.qrandn(4000, 2, "sobol")
    assert np.all(np.abs(G) <= 5)
    lo, hi = stats.norm.cdf(-5), stats.norm.cdf(5)
    inner = (Q > 1e-4) & (Q < 1 - 1e-4)
    np.testing.assert_allclose(G[inner], stats.norm.ppf(lo + Q[inner] * (hi - lo)), atol=2e-4)
    assert abs(G.std() - 1) < 0.01


def test_tables_and_inverse_transform():
    T = V.gauss(1, 5, 1001)
    assert T.shape == (1001, 2)
    assert T[500, 1] == pytest.approx(0.01 / np.sqrt(2 * np.pi), rel=1e-5)
    np.testing.assert_allclose(V.uniform(1, 4), [[-1, 1 / 3], [-1 / 3, 1 / 3], [1 / 3, 1 / 3], [1, 1 / 3]])
    U = np.array([[0.1], [0.25], [0.5], [0.8]])
    # samples come back as a column, like every vector of the module
    s = V.randPDF(V.uniform(3, 51), U, 0, False)
    assert s.shape == (4, 1)
    np.testing.assert_allclose(s[:, 0], (2 * U[:, 0] - 1) * 3, atol=1e-9)
    assert V.randPDF(T, U, 0, True)[0, 0] == pytest.approx(0, abs=1e-9)
    # a pseudo-random sample of the parabolic table follows the parabolic law
    V.rng_set_seed(5)
    a = 0.7 * np.sqrt(5)
    x = V.randPDF(V.parabola(0.7, 1001), V.randu(20000, 1), 0, False)[:, 0]
    assert np.all(np.abs(x) <= a)
    cdf = lambda v: 0.5 + 3 / (4 * a) * (v - v**3 / (3 * a * a))
    assert stats.kstest(x, cdf).pvalue > 1e-3
