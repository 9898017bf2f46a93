"""Scalar and vector fields on meshes and their potentials, from NumPy arrays."""
import numpy as np
import pytest

import Vireloc as V

# Node (i, j, k) at (x0 + i hx, y0 + j hy, k hz); dyadic numbers keep the
# node positions exact.
SHAPE = (7, 6, 8)
X0, Y0, HX, HY, HZ = 0.5, -0.375, 0.25, 0.125, 0.5


def grid(shape=SHAPE):
    i, j, k = np.meshgrid(*(np.arange(n) for n in shape), indexing="ij")
    return X0 + i * HX, Y0 + j * HY, k * HZ


def interior_points(n=25, seed=1):
    """Points in the interior cells, where the spline of a quadratic keeps its slopes."""
    rng = np.random.default_rng(seed)
    u = np.column_stack([rng.uniform(1, s - 2, n) for s in SHAPE])
    return np.column_stack([X0 + u[:, 0] * HX, Y0 + u[:, 1] * HY, u[:, 2] * HZ])


def gradient_of_quadratic():
    """The components of grad(x^2 + y z) and the function itself on the nodes."""
    x, y, z = grid()
    return (2 * x, z, y), x * x + y * z


def test_uniform_field_potential_is_half_v_cross_r_and_curls_back():
    v = np.array([0.7, -1.3, 2.1])
    comps = [np.full(SHAPE, c) for c in v]
    A = V.VectorField(*comps, X0, Y0, HX, HY, HZ).anti_curl()
    x, y, z = grid()
    R = np.stack([x - X0, y - Y0, z], axis=-1)
    expected = 0.5 * np.cross(v, R)
    got = np.stack([A.get_Vx(), A.get_Vy(), A.get_Vz()], axis=-1)
    assert got.shape == SHAPE + (3,)
    np.testing.assert_allclose(got, expected, atol=1e-14)
    for p in interior_points():
        np.testing.assert_allclose(A.curl(*p)[:, 0], v, atol=1e-12)


def test_anti_grad_recovers_the_potential_up_to_a_constant():
    comps, f = gradient_of_quadratic()
    field = V.VectorField(*comps, X0, Y0, HX, HY, HZ)
    phi = field.anti_grad()
    np.testing.assert_allclose(phi.get_mesh(), f - f[0, 0, 0], atol=1e-13)
    for x, y, z in interior_points():
        np.testing.assert_allclose(phi.grad(x, y, z)[:, 0], [2 * x, z, y], atol=1e-11)


def test_jacobian_of_a_linear_field_is_its_coefficient_matrix():
    L = np.array([[1.0, -2.0, 0.5], [0.25, 3.0, -1.5], [-0.75, 2.0, 1.25]])
    x, y, z = grid()
    comps = [L[r, 0] * x + L[r, 1] * y + L[r, 2] * z for r in range(3)]
    field = V.VectorField(*comps, X0, Y0, HX, HY, HZ)
    last = (X0 + (SHAPE[0] - 1) * HX, Y0 + (SHAPE[1] - 1) * HY, (SHAPE[2] - 1) * HZ)
    for p in list(interior_points()) + [last, (X0, Y0, 0.0)]:
        J = field.jacobian(*p)
        assert J.shape == (3, 3)
        np.testing.assert_allclose(J, L, atol=1e-11)
        np.testing.assert_allclose(field(*p)[:, 0], L @ np.asarray(p), atol=1e-12)


def test_curl_free_field_returns_the_gradient_and_a_symmetric_jacobian():
    comps, _ = gradient_of_quadratic()
    F = V.VectorField_curlFree(*comps, X0, Y0, HX, HY, HZ)
    hessian = np.array([[2.0, 0, 0], [0, 0, 1], [0, 1, 0]])
    for x, y, z in interior_points():
        np.testing.assert_allclose(F(x, y, z)[:, 0], [2 * x, z, y], atol=1e-11)
        # Through the base class: the stored potential's gradient is -F.
        np.testing.assert_allclose(F.grad(x, y, z)[:, 0], [-2 * x, -z, -y], atol=1e-11)
        J = F.jacobian(x, y, z)
        np.testing.assert_array_equal(J, J.T)
        np.testing.assert_allclose(J, hessian, atol=1e-10)


def test_div_free_field_has_traceless_jacobian_and_reproduces_a_uniform_field():
    rng = np.random.default_rng(7)
    F = V.VectorField_divFree(*(rng.standard_normal(SHAPE) for _ in range(3)), X0, Y0, HX, HY, HZ)
    for p in interior_points(seed=3):
        J = F.jacobian(*p)
        assert abs(np.trace(J)) <= 1e-12 * (1 + np.abs(np.diag(J)).sum())
    U = V.VectorField_divFree(np.full(SHAPE, 1.0), np.full(SHAPE, -2.0), np.full(SHAPE, 0.5), X0, Y0, HX, HY, HZ)
    for p in interior_points(seed=4):
        np.testing.assert_allclose(U(*p)[:, 0], [1.0, -2.0, 0.5], atol=1e-12)
    # New components change the extent.
    p = (X0 + 8.5 * HX, Y0 + 2 * HY, 2 * HZ)
    np.testing.assert_array_equal(U(*p), np.zeros((3, 1)))
    U.set_Vx_Vy_Vz(np.ones((10, 6, 8)), np.zeros((10, 6, 8)), np.zeros((10, 6, 8)))
    assert U.get_Ax().shape == (10, 6, 8)
    np.testing.assert_allclose(U(*p)[:, 0], [1.0, 0, 0], atol=1e-12)


@pytest.mark.parametrize("make", [
    lambda c: V.VectorField(*c, X0, Y0, HX, HY, HZ),
    lambda c: V.VectorField_curlFree(*c, X0, Y0, HX, HY, HZ),
    lambda c: V.VectorField_divFree(*c, X0, Y0, HX, HY, HZ),
])
def test_queries_outside_give_zeros_and_z_starts_at_zero(make):
    comps, _ = gradient_of_quadratic()
    field = make(comps)
    # x and y inside; z below 0 is outside whatever the origin.
    for p in [(X0 + HX, Y0 + HY, -1e-12), (X0 - 1e-12, Y0 + HY, HZ), (X0 + HX, Y0 + 5 * HY + 1e-12, HZ)]:
        np.testing.assert_array_equal(field(*p), np.zeros((3, 1)))
        np.testing.assert_array_equal(field.jacobian(*p), np.zeros((3, 3)))


def test_scalar_field_and_clones():
    x, y, z = grid()
    f = V.ScalarField(1.5 + 2 * x - 3 * y + 0.5 * z, X0, Y0, HX, HY, HZ)
    p = (X0 + 2.3 * HX, Y0 + 4.1 * HY, 6.7 * HZ)
    assert f(*p) == pytest.approx(1.5 + 2 * p[0] - 3 * p[1] + 0.5 * p[2], abs=1e-12)
    np.testing.assert_allclose(f.grad(*p)[:, 0], [2, -3, 0.5], atol=1e-12)
    assert f(p[0], p[1], -1e-9) == 0.0
    c = f.clone()
    assert isinstance(c, V.ScalarField)
    assert c(*p) == f(*p)
    comps, _ = gradient_of_quadratic()
    cf = V.VectorField_curlFree(*comps, X0, Y0, HX, HY, HZ)
    np.testing.assert_array_equal(cf.clone()(*p), cf(*p))


def test_meshes_must_be_three_dimensional_real_arrays():
    z = np.zeros((4, 4, 4))
    with pytest.raises(TypeError, match="Expected a three-dimensional NumPy array"):
        V.VectorField_divFree(z, [[[1.0]]], z, 0, 0, 1, 1, 1)
    with pytest.raises(TypeError):
        V.VectorField_curlFree(z, z, z.astype(complex), 0, 0, 1, 1, 1)
    # The constructor of ScalarField is overloaded: its error lists the forms.
    with pytest.raises(TypeError, match="ScalarField::ScalarField"):
        V.ScalarField([[[1.0]]], 0, 0, 1, 1, 1)
