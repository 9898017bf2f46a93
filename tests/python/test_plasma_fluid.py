"""The electron plasma from Python: its state at points, the three ways of
laying it on a mesh, the density mesh as an array, a time step under NumPy
momentum transfers, and the refusals that leave it as it was."""
import math

import numpy as np
import pytest
import scipy.constants as sc

import Vireloc as V


def fresh():
    return V.Plasma(1, 0.01, 0.01, 1e13, 0.1, 0.04, 1.7e-4)


def test_a_fresh_plasma_is_a_uniform_fluid_moving_along_z():
    p = fresh()
    assert p.get_density_mesh().shape == (4, 4, 4)
    assert p.get_density(0, 0, 500) == pytest.approx(1e13, rel=1e-14)
    np.testing.assert_allclose(p.get_velocity(0, 0, 500).ravel(), [0, 0, 0.1], atol=1e-14)
    assert (p.get_length(), p.get_rx(), p.get_ry()) == (1, 0.01, 0.01)
    assert p.get_area() == pytest.approx(math.pi * 1e-4)
    # j = n q v in A/m^2
    assert p.get_current_density(0, 0, 500)[2, 0] == pytest.approx(-1e13 * sc.e * 0.1 * sc.c, rel=1e-7)
    lam = math.sqrt(sc.epsilon_0 * p.get_temperature() / (1e13 * math.sqrt(1 - 0.01) * sc.e))  # rest-frame density
    assert p.get_debye_length(0, 0, 500) == pytest.approx(lam, rel=1e-7)
    assert p.get_plasma_parameter(0, 0, 500) == pytest.approx(1e13 * lam**3, rel=1e-6)
    # outside: no fluid, an infinite Debye length
    assert p.get_density(11, 0, 500) == 0 and math.isinf(p.get_debye_length(11, 0, 500))
    assert math.isnan(p.get_plasma_parameter(11, 0, 500))


def profile(nx, ny):
    x, y = np.meshgrid(np.linspace(-1, 1, nx), np.linspace(-1, 1, ny), indexing="ij")
    return 1e13 * (1 + 0.5 * x + 0.25 * y), 0.01 * x, -0.02 * y, 0.1 + 0 * x


@pytest.mark.parametrize("form", ["numbers", "matrices", "meshes"])
def test_the_three_mesh_forms_lay_out_the_same_fluid(form):
    n, vx, vy, vz = profile(5, 6)
    p = fresh()
    if form == "numbers":
        p.set_plasma_mesh(5, 6, 7, 2e13, 0.01, -0.02, 0.1)
        n, vx, vy, vz = (np.full((5, 6), v) for v in (2e13, 0.01, -0.02, 0.1))
    elif form == "matrices":
        p.set_plasma_mesh(7, n, vx, vy, vz)
    else:
        p.set_plasma_mesh(*(np.repeat(a[:, :, None], 7, axis=2) for a in (n, vx, vy, vz)))
    mesh = p.get_density_mesh()
    np.testing.assert_array_equal(mesh, np.repeat(n[:, :, None], 7, axis=2))
    # (node (i, j, k) at (-rx + i hx, -ry + j hy, k hz) in mm); the spline
    # meets the end nodes of an axis; a uniform fluid fills its ellipse only,
    # so its corner node reads as empty
    v = p.get_velocity(-10 + 4 * 5.0, -10 + 5 * 4.0, 1000 / 6 * 3).ravel()
    if form == "numbers":
        np.testing.assert_array_equal(v, [0, 0, 0])
        v = p.get_velocity(-10 + 3 * 5.0, -10 + 3 * 4.0, 1000 / 6 * 3).ravel()
    np.testing.assert_allclose(v, [vx[4, 5], vy[4, 5], vz[4, 5]], rtol=1e-12)
    mesh[:] = 0
    assert p.get_density_mesh().max() > 0  # a copy


def test_set_nsteps_repeats_the_entrance_plane():
    n, vx, vy, vz = profile(4, 4)
    p = fresh()
    mesh3 = [np.repeat(a[:, :, None], 5, axis=2) for a in (n, vx, vy, vz)]
    mesh3[0][:, :, 1:] = 7.0  # only the entrance plane counts
    p.set_plasma_mesh(*mesh3)
    p.set_nsteps(10)
    np.testing.assert_array_equal(p.get_density_mesh(), np.repeat(n[:, :, None], 10, axis=2))


@pytest.mark.parametrize("call", [
    lambda p: p.set_plasma_mesh(0, 4, 4, 1e13, 0, 0, 0),
    lambda p: p.set_plasma_mesh(4, 4, 4, 1e13, 0, 0, 1.0),
    lambda p: p.set_plasma_mesh(2**40, 2**40, 4, 1e13, 0, 0, 0),
    lambda p: p.set_plasma_mesh(3, np.ones((2, 2)), np.zeros((2, 2)), np.zeros((2, 3)), np.zeros((2, 2))),
    lambda p: p.set_plasma_mesh(np.ones((2, 2, 2)), np.zeros((2, 2, 2)), np.zeros((2, 2, 3)), np.zeros((2, 2, 2))),
    lambda p: p.set_nsteps(-1),
    lambda p: p.set_temperature(-1, 0),
    lambda p: p.apply_momentum_through_dt(np.full((4, 4, 4, 3), np.nan), 1.0),
], ids=["zero", "light", "memory", "matrices", "meshes", "nsteps", "temperature", "nan"])
def test_refusals_raise_and_leave_the_plasma_as_it_was(call, capsys):
    p = fresh()
    with pytest.raises(RuntimeError):
        call(p)
    np.testing.assert_array_equal(p.get_density_mesh(), np.full((4, 4, 4), 1e13))
    assert p.get_D_ele_r() == fresh().get_D_ele_r()


@pytest.mark.parametrize("dP, error", [
    (np.zeros((4, 4, 5, 3)), ValueError),
    (np.zeros((4, 4, 4)), ValueError),
    (np.zeros((4, 4, 4, 3), dtype=complex), TypeError),
    (None, TypeError),
    ([[0.0]], TypeError),
])
@pytest.mark.parametrize("method", ["apply_momentum_through_dt", "apply_momentum_through_dS"])
def test_transfers_of_the_wrong_shape_or_type_are_refused(dP, error, method):
    with pytest.raises(error):
        getattr(fresh(), method)(dP, 1.0)


def test_the_nan_message_names_the_plane(capsys):
    p = fresh()
    dP = np.zeros((4, 4, 4, 3))
    dP[1, 2, 3, 0] = np.inf
    with pytest.raises(RuntimeError, match="@ S = 1000 mm"):
        p.apply_momentum_through_dt(dP, 1.0)
    assert "error: Nan in Electron Coooling computation (mesh) @ S = 1000 mm\n" in capsys.readouterr().err


def test_a_time_step_keeps_the_mesh_and_the_step_over_ds_changes_nothing():
    p = fresh()
    p.set_plasma_mesh(8, 8, 20, 1e13, 0, 0, 0.1)
    p.apply_momentum_through_dS(np.ones((8, 8, 20, 3)), 10.0)
    np.testing.assert_array_equal(p.get_density_mesh(), np.full((8, 8, 20), 1e13))
    p.apply_momentum_through_dt(np.zeros((8, 8, 20, 3)), 10.0)
    mesh = p.get_density_mesh()
    assert mesh.shape == (8, 8, 20)
    # a uniform flow stays uniform inside; upstream the entrance state enters
    np.testing.assert_allclose(mesh, 1e13, rtol=1e-12)


def test_advect_and_project_leave_a_uniform_flow_alone(capsys):
    p = fresh()
    p.set_plasma_mesh(6, 6, 6, 1e13, 0.0, 0.0, 0.0)
    p.advect(50.0)
    p.set_plasma_mesh(6, 6, 6, 1e13, 0.01, 0.0, 0.1)
    p.advect(0.0)
    assert "convergence" not in capsys.readouterr().err
    p.project()
    np.testing.assert_allclose(p.get_velocity(1, 2, 300).ravel(), [0.01, 0, 0.1], atol=1e-9)
    np.testing.assert_array_equal(p.get_density_mesh(), np.full((6, 6, 6), 1e13))


def test_static_field_and_species_accessors():
    p = fresh()
    p.set_static_Bfield(0.1, 0.2, 0.3)
    np.testing.assert_array_equal(p.get_static_Bfield().ravel(), [0.1, 0.2, 0.3])
    p.set_radii(0.02, 0.03)
    p.set_length(2.0)
    p.set_Q(2)
    p.set_mass(V.cvar.protonmass)
    assert (p.get_rx(), p.get_ry(), p.get_length(), p.get_Q(), p.get_mass()) == (0.02, 0.03, 2.0, 2.0, V.cvar.protonmass)
    assert p.is_point_inside_area(19.9, 0) and not p.is_point_inside_area(20, 0)
