"""Truncated power series at the Python boundary."""
import math

import numpy as np
import pytest
from numpy.polynomial import polynomial as P
from scipy.signal import convolve

import Vireloc as V

# class, number of variables, order, entries of the product table
KINDS = [
    (V.TPSA3_6, 3, 6, 924),
    (V.TPSA3_5, 3, 5, 462),
    (V.TPSA3_4, 3, 4, 210),
    (V.TPSA3_3, 3, 3, 84),
    (V.TPSA2_6, 2, 6, 210),
    (V.TPSA2_5, 2, 5, 126),
    (V.TPSA2_4, 2, 4, 70),
    (V.TPSA2_3, 2, 3, 35),
    (V.TPSA3_1, 3, 1, 7),
]


def dense(s, nvar, order):
    """The series as a dense coefficient array indexed by exponents."""
    d = np.zeros((order + 1,) * nvar)
    for k, e in enumerate(type(s).E()):
        d[tuple(e)] = s[k]
    return d


def random_series(cls, rng, a0):
    c = rng.uniform(-1, 1, cls.compute_M())
    c[0] = a0
    return cls.from_coefficients(c)


@pytest.mark.parametrize("cls,nvar,order,nr", KINDS)
def test_table_sizes_and_order(cls, nvar, order, nr):
    E, R = cls.E(), cls.R()
    assert cls.compute_M() == math.comb(nvar + order, nvar) == len(E) == len(cls(0.0))
    assert R.shape == (nr, 3) and nr == math.comb(2 * nvar + order, order)
    deg = E.sum(axis=1)
    assert deg.max() == order and np.all(np.diff(deg) >= 0)
    np.testing.assert_array_equal(E[R[:, 0]], E[R[:, 1]] + E[R[:, 2]])
    assert len({tuple(e) for e in E}) == len(E)


@pytest.mark.parametrize("cls,nvar,order,nr", KINDS)
def test_product_against_dense_convolution(cls, nvar, order, nr):
    rng = np.random.default_rng(order * 10 + nvar)
    a, b = random_series(cls, rng, 0.4), random_series(cls, rng, -1.3)
    full = convolve(dense(a, nvar, order), dense(b, nvar, order), method="direct")
    expected = [full[tuple(e)] for e in cls.E()]
    np.testing.assert_allclose((a * b).coefficients(), expected, rtol=0, atol=1e-13)
    c = cls(a)
    c *= b
    np.testing.assert_array_equal(c.coefficients(), (a * b).coefficients())


def test_univariate_products_and_truncation_match_numpy_polynomial():
    rng = np.random.default_rng(5)
    p, q = rng.uniform(-1, 1, 7), rng.uniform(-1, 1, 7)
    x = V.TPSA3_6.da(1)
    sp = V.polyval(p, x)
    sq = V.polyval(q, x)
    expected = P.polymul(p, q)[:7]
    got = [(sp * sq)[(0, n, 0)] for n in range(7)]
    np.testing.assert_allclose(got, expected, atol=1e-14)
    # (1+x)^7: x^7 is dropped, the rest are binomial coefficients.
    s = V.TPSA2_6(1.0)
    for _ in range(7):
        s *= 1 + V.TPSA2_6.da(0)
    assert [s[(n, 0)] for n in range(7)] == [math.comb(7, n) for n in range(7)]
    assert (V.TPSA3_6.da((6, 0, 0)) * V.TPSA3_6.da(0)) == V.TPSA3_6(0.0)


@pytest.mark.parametrize("cls,nvar,order", [(c, n, o) for c, n, o, _ in KINDS])
def test_reciprocal_of_one_plus_x(cls, nvar, order):
    r = (1.0 + cls.da(0)).reciprocal()
    for k, e in enumerate(cls.E()):
        expected = (-1.0) ** e[0] if e[1:].sum() == 0 else 0.0
        assert r[k] == expected
    rng = np.random.default_rng(order)
    a = random_series(cls, rng, 1.7)
    np.testing.assert_allclose((a * a.reciprocal()).coefficients(), cls(1.0).coefficients(), atol=1e-12)
    np.testing.assert_allclose((a / a).coefficients(), cls(1.0).coefficients(), atol=1e-12)
    np.testing.assert_allclose((2.0 / a).coefficients(), (2.0 * a.reciprocal()).coefficients(), atol=1e-15)


def test_exponential_series():
    ex = V.polyval([1 / math.factorial(n) for n in range(7)], V.TPSA3_6.da(0))
    ey = V.polyval([1 / math.factorial(n) for n in range(7)], V.TPSA3_6.da(2))
    exy = ex * ey
    for k, (a, b, c) in enumerate(V.TPSA3_6.E()):
        expected = 0.0 if b else 1 / (math.factorial(a) * math.factorial(c))
        assert exy[k] == pytest.approx(expected, abs=1e-16)
    np.testing.assert_allclose(ex.reciprocal().coefficients(), V.polyval([(-1) ** n / math.factorial(n) for n in range(7)], V.TPSA3_6.da(0)).coefficients(), atol=1e-15)


@pytest.mark.parametrize("x0", [0.0, 0.7, -1.3])
def test_polyval_is_the_taylor_expansion(x0):
    p = np.array([0.5, -1.0, 2.0, 0.25, -0.75, 1.5, -0.125])
    s = V.polyval(p, V.TPSA3_6(x0, 0))
    poly = P.Polynomial(p)
    for n in range(7):
        assert s[(n, 0, 0)] == pytest.approx(poly.deriv(n)(x0) / math.factorial(n), abs=1e-12)
    # Summed at a displacement the series is the polynomial there.
    d = 0.21
    assert sum(s[(n, 0, 0)] * d**n for n in range(7)) == pytest.approx(poly(x0 + d), abs=1e-12)
    # A multivariate argument: p(x + 2y) evaluated at a point.
    u = V.TPSA3_6(x0, 0) + 2 * V.TPSA3_6.da(1)
    su = V.polyval(p, u)
    dx, dy = 0.1, -0.05
    value = sum(su[k] * dx ** e[0] * dy ** e[1] for k, e in enumerate(V.TPSA3_6.E()) if e[2] == 0)
    assert value == pytest.approx(poly(x0 + dx + 2 * dy), abs=1e-12)
    np.testing.assert_array_equal(V.polyval([1, 1, 0, 0, 0, 0, 0], V.TPSA3_6.da(0)).coefficients(), (1 + V.TPSA3_6.da(0)).coefficients())


def test_values_derivatives_and_listing():
    x, y, z = V.TPSA3_6(1.0, 0), V.TPSA3_6(2.0, 1), V.TPSA3_6(3.0, 2)
    f = x * x * y + 3 * y * z
    assert f.get0() == 20.0
    np.testing.assert_array_equal(f.get1(), [4.0, 10.0, 6.0])
    np.testing.assert_array_equal(f.get2(), [[4, 2, 0], [2, 0, 3], [0, 3, 0]])
    assert str(V.TPSA3_6(2.0)) == "  2.00000000000000000 0 0 0\n"
    assert V.TPSA3_6(2.0).print() == str(V.TPSA3_6(2.0))
    assert V.TPSA3_1.print_R().splitlines()[:2] == ["000 <- 000 000", "100 <- 000 100"]
    nan = V.TPSA2_3(1.0)
    nan[3] = float("nan")
    assert nan != nan and not (nan == nan)


def test_indexing_and_errors():
    s = V.TPSA3_6(1.5, (1, 2, 0))
    assert s[(1, 2, 0)] == 1.0 and s[(7, 0, 0)] == 0.0 and s[(-1, 0, 0)] == 0.0
    assert V.TPSA2_6(5, (0, 0)) == V.TPSA2_6(5.0)
    assert V.TPSA3_6.da((0, 0, 0)) == V.TPSA3_6(0.0)
    s[5] = 2.0
    assert s[(1, 1, 0)] == 2.0
    with pytest.raises(V.VirelocIndexError):
        s[84]
    with pytest.raises(IndexError):
        s[-1]
    with pytest.raises(IndexError):
        s[(7, 0, 0)] = 1.0
    with pytest.raises(TypeError):
        s[(1, 0)]
    with pytest.raises(TypeError):
        V.TPSA3_6(1.0, "xyz")
    with pytest.raises(ValueError):
        V.TPSA3_6(1.0, -2)
    assert V.TPSA3_6(1.0, 2**70) == 1.0 and V.TPSA3_6(1.0, 5)[(0, 2, 0)] == 1.0
    assert V.TPSA3_6(2.0) != 2.5 and not (V.TPSA3_6(2.0) != 2.0)
    with pytest.raises(ValueError):
        V.TPSA3_6.from_coefficients([1.0, 2.0])
    with pytest.raises(TypeError):
        V.polyval([1.0, 2.0], "x")


@pytest.mark.parametrize("cls,nvar,order,nr", KINDS)
def test_rows_of_the_exponent_table_address_their_coefficients(cls, nvar, order, nr):
    s = cls.from_coefficients(np.arange(cls.compute_M(), dtype=float))
    for k, e in enumerate(cls.E()):
        assert s[e] == s[list(e)] == s[np.int64(k)] == k
        assert cls.da(e)[k] == (k > 0) and cls(2.0, e.astype(np.int8))[0] == 2.0
    s[cls.E()[-1]] = -1.0
    assert s[cls.compute_M() - 1] == -1.0
    for bad in [np.float64(1.0), np.bool_(True), np.array([0.5] * nvar), [np.bool_(False)] * nvar]:
        with pytest.raises(TypeError):
            s[bad]


def test_in_place_operators_change_the_series_itself():
    s = V.TPSA2_6(2.0, 0)
    alias = s
    s += 1.0
    s *= V.TPSA2_6(1.0, 1)
    s -= V.TPSA2_6.da(0)
    s /= 2.0
    assert alias is s
    np.testing.assert_array_equal(s.coefficients()[:6], [1.5, 0.0, 1.5, 0.0, 0.5, 0.0])
    t = s
    t = t + 1.0
    assert t is not s and s[0] == 1.5
