"""Frames, relativity and random engines at the Python boundary."""
import numpy as np
import pytest
from scipy.spatial.transform import Rotation as R

import Vireloc as V


@pytest.mark.parametrize("angles", [(0.3, -0.7, 1.1), (np.pi / 2, 0, 0), (0, np.pi / 2, 0), (-2.0, 0.4, 3.0)])
def test_frame_axes_match_scipy_rotations(angles):
    a, b, c = angles
    F = V.Frame(1.0, 2.0, 3.0, a, b, c)
    # First c about x, then b about y, then a about z, about fixed axes.
    M = R.from_euler("xyz", [c, b, a]).as_matrix()
    for k, axis in enumerate([F.get_nx(), F.get_ny(), F.get_nz()]):
        assert axis.shape == (3, 1)
        np.testing.assert_allclose(axis[:, 0], M[:, k], atol=1e-15)
    np.testing.assert_array_equal(F.get_origin(), [[1.0], [2.0], [3.0]])


def test_frame_in_place_operators():
    A = V.Frame(V.Vector3d(1, 0, 0), np.pi / 2, 0, 0)
    A *= V.Frame(V.Vector3d(1, 0, 0))
    np.testing.assert_allclose(A.get_origin()[:, 0], [1, 1, 0], atol=1e-15)
    C = V.Frame(V.Vector3d(2, 0, 0))
    C /= V.Frame(V.Vector3d(1, 0, 0), np.pi / 2, 0, 0)
    np.testing.assert_allclose(C.get_origin()[:, 0], [0, -1, 0], atol=1e-15)
    np.testing.assert_allclose(C.get_nx()[:, 0], [0, -1, 0], atol=1e-15)  # qz(-pi/2)


def test_velocity_addition_and_boost_forms():
    w = V.relativistic_velocity_addition(np.array([0.1, 0, 0]), 0.2)
    assert w.shape == (3, 1)
    u, v = np.array([0.1, 0, 0]), np.full(3, 0.2)
    # Against the textbook formula for the parallel and perpendicular parts.
    g = 1 / np.sqrt(1 - u @ u)
    expected = (v / g + u * (1 + (1 - 1 / g) * (u @ v) / (u @ u))) / (1 + u @ v)
    np.testing.assert_allclose(w[:, 0], expected, rtol=1e-14)

    beta = np.array([0.0, 0.0, 0.6])
    X = V.lorentz_boost(beta, np.array([1.0, 0, 0, 0]))
    assert X.shape == (4, 1)
    np.testing.assert_allclose(X[:, 0], [1.25, 0, 0, -0.75], atol=1e-15)
    np.testing.assert_allclose(V.lorentz_boost(beta, 1.0)[:, 0], V.lorentz_boost_matrix(beta) @ np.ones(4))
    L = V.lorentz_boost_matrix(np.array([0.3, -0.2, 0.1]))
    assert L.shape == (4, 4)
    eta = np.diag([1.0, -1, -1, -1])
    np.testing.assert_allclose(L.T @ eta @ L, eta, atol=1e-14)

    fv = V.lorentz_boost(beta, V.FourVector(1, 0, 0, 0))
    assert isinstance(fv, V.FourVector) and fv.thisown
    assert (fv.t, fv.z) == pytest.approx((1.25, -0.75))


@pytest.mark.parametrize(
    "value, error, message",
    [
        (np.zeros(4), ValueError, "expected a vector with 3 elements"),
        (np.zeros((3, 3)), ValueError, "expected a vector with 3 elements"),
        ([1, 2, 3], TypeError, "expected a vector array or a real scalar"),
        ("x", TypeError, "expected a vector array or a real scalar"),
        (np.zeros((3, 1, 1)), ValueError, None),
        (np.zeros(3, dtype=complex), TypeError, None),
    ],
)
def test_static_vector_input_errors(value, error, message):
    with pytest.raises(error, match=message):
        V.relativistic_velocity_addition(value, np.zeros(3))


@pytest.mark.parametrize("value", [np.array([1, 2, 3]) / 10, np.zeros((3, 1)) + 0.1, np.zeros((1, 3)) + 0.1,
                                   np.arange(6.0)[::2] / 10, np.array([0, 0, 1], dtype=np.int64)])
def test_static_vector_accepted_shapes(value):
    w = V.relativistic_velocity_addition(np.zeros(3), value)
    np.testing.assert_allclose(w[:, 0], np.asarray(value, float).ravel())


def test_random_engines():
    V.rng_set("mt19937")
    assert V.rng_get() == "mt19937"
    V.rng_set("ranlux48")
    assert V.rng_get() == "ranlux48"
    V.rng_set("no_such_engine")
    assert V.rng_get() == "ranlux48"
    V.rng_set_seed(12345)
    with pytest.raises(TypeError, match="in method 'rng_set', argument 1 of type 'char const \\*'"):
        V.rng_set(None)
    V.rng_set("mt19937")
