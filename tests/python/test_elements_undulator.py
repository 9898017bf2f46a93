"""Undulator and toroidal-harmonic fields against physics that does not come
from the library: the peak field of an undulator parameter, Maxwell's
equations by central differences, and the toroidal-harmonic potential built
from mpmath's Legendre functions of the second kind."""
import mpmath
import numpy as np
import pytest

import Vireloc as V

E_OVER_MEC = 586.6792055068462  # 1/(T m)
POTENTIAL_TO_TESLA = 795.774715023846  # 1e-3 / mu0


def field(element, x, y, z):
    _, B = element.get_field(x, y, z, 0.0)
    return np.ravel(B)


def test_undulator_peak_field_steps_and_clone():
    u = V.Undulator(0.02, 1.0, 2.5)
    assert u.get_B() == pytest.approx(2 * np.pi / 0.02 / E_OVER_MEC, rel=1e-15)
    assert u.get_length() == pytest.approx(0.05)
    assert u.get_nsteps() == 25
    np.testing.assert_allclose(field(u, 0, 0, 0), [0, u.get_B(), 0], atol=1e-15)
    u.set_B(2.0)
    u.set_static_Bfield(0.0, 0.0, 0.1)
    c = u.clone()
    assert type(c) is V.Undulator
    np.testing.assert_allclose(field(c, 0, 0, 0), [0, 2.0, 0.1], atol=1e-15)
    with pytest.raises(Exception):
        V.Undulator(0.0, 1.0, 10)


@pytest.mark.parametrize("kx2_over_ku2", [0.0, 0.4, -0.6, 1.0, 2.0])
def test_undulator_field_is_harmonic(kx2_over_ku2):
    lam = 0.025
    ku = 2 * np.pi / lam
    u = V.Undulator(lam, 1.8, 4, kx2_over_ku2 * ku * ku)
    h = 1e-3
    for x, y, z in [(2.0, 1.5, 3.0), (-5.0, 4.0, 11.0), (7.0, -3.0, 60.0)]:
        J = np.empty((3, 3))
        for j in range(3):
            d = np.zeros(3)
            d[j] = h
            J[:, j] = (field(u, *(np.array([x, y, z]) + d)) - field(u, *(np.array([x, y, z]) - d))) / (2 * h)
        scale = np.abs(J).max()
        assert abs(np.trace(J)) < 1e-6 * scale
        np.testing.assert_allclose(J, J.T, atol=1e-6 * scale)  # curl free


def toroidal_potential(a, M, M00, x, y, z):
    """Phi (A) at a point (mm), from mpmath's Q functions (which carry the
    phase (-1)^k of the analytic continuation)."""
    x, y, z = mpmath.mpf(x), mpmath.mpf(y), mpmath.mpf(z)
    rho = mpmath.sqrt(x * x + y * y)
    w = mpmath.sqrt((rho * rho + z * z + a * a) ** 2 - 4 * a * a * rho * rho)
    ch = (rho * rho + z * z + a * a) / w
    theta = mpmath.atan2(2 * a * z, rho * rho + z * z - a * a)
    phi = mpmath.atan2(y, x)
    total = mpmath.mpf(0)
    Mcc, Mcs, Msc, Mss = M
    for j in range(Mcc.shape[0]):
        for k in range(Mcc.shape[1]):
            S = (Mcc[j, k] * mpmath.cos(j * theta) * mpmath.cos(k * phi) + Mcs[j, k] * mpmath.sin(j * theta) * mpmath.cos(k * phi)
                 + Msc[j, k] * mpmath.cos(j * theta) * mpmath.sin(k * phi) + Mss[j, k] * mpmath.sin(j * theta) * mpmath.sin(k * phi))
            Q = (-1) ** k * mpmath.re(mpmath.legenq(j - 0.5, k, ch, type=3))
            total += Q * S
    return mpmath.sqrt(ch - mpmath.cos(theta)) * total + M00 * phi


def test_toroidal_harmonics_field_is_minus_the_gradient_of_its_potential():
    mpmath.mp.dps = 30
    th = V.ToroidalHarmonics(0.5, 0.3)
    a = 1000 * th.get_a()
    assert a == pytest.approx(400.0)
    rng = np.random.default_rng(3)
    M = [rng.normal(size=(3, 3)) for _ in range(4)]
    M[3][0, :] = 0.0  # sin(0 theta) terms vanish anyway
    th.Mcc, th.Mcs, th.Msc, th.Mss = M
    th.M00 = 150.0
    np.testing.assert_array_equal(th.Mss, M[3])
    h = mpmath.mpf("1e-8")
    for p in [(100.0, 50.0, 30.0), (300.0, -100.0, -60.0), (-500.0, 200.0, 150.0), (250.0, 10.0, 0.0), (-600.0, -300.0, 0.0)]:
        grad = []
        for j in range(3):
            d = [mpmath.mpf(0)] * 3
            d[j] = h
            plus = toroidal_potential(a, M, 150.0, *(mpmath.mpf(c) + e for c, e in zip(p, d)))
            minus = toroidal_potential(a, M, 150.0, *(mpmath.mpf(c) - e for c, e in zip(p, d)))
            grad.append(float((plus - minus) / (2 * h)))
        expected = -np.array(grad) / POTENTIAL_TO_TESLA
        np.testing.assert_allclose(field(th, *p), expected, rtol=1e-9, atol=1e-12 * np.abs(expected).max())


def test_toroidal_harmonics_axis_shapes_and_numbers():
    th = V.ToroidalHarmonics(0.5, 0.3)
    th.Mcc = 2.0  # a number is a 1 x 1 matrix
    assert th.Mcc.shape == (1, 1)
    th.set_static_Bfield(0.1, 0.2, 0.3)
    np.testing.assert_array_equal(field(th, 0.0, 0.0, 50.0), [0.1, 0.2, 0.3])
    th.Mcs = np.ones((2, 2))  # larger than Mcc: refused, nothing changed
    assert th.Mcs.size == 0
    assert type(th.clone()) is V.ToroidalHarmonics
