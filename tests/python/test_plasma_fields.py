"""The plasma's own fields: field maps of their own classes, long uniform
columns against Gauss's law at every temperature, and a small blob whose
potential is Coulomb-like whether the plasma is cold or hot and dilute (a
non-neutral fluid does not screen its own charge)."""
import math

import numpy as np
import pytest
import scipy.constants as sc

import Vireloc as V


def test_a_long_uniform_column_has_the_field_of_gauss_law():
    p = V.Plasma(1, 0.01, 0.01, 1e13, 0.1)
    p.set_plasma_mesh(33, 33, 65, 1e13, 0, 0, 0.1)
    E, B = p.get_self_fields()
    assert type(E) is V.Static_Electric_FieldMap and type(B) is V.Static_Magnetic_FieldMap
    # the maps reach 16 spacings beyond the column's box on either side
    assert E.get_Phi().shape == (65, 65, 65) and B.get_Ax().shape == (65, 65, 65)
    Ex = E.get_field(1, 0, 500, 0)[0][0, 0]
    By = B.get_field(1, 0, 500, 0)[1][1, 0]
    rho = -1e13 * sc.e
    assert Ex == pytest.approx(rho * 1e-3 / (2 * sc.epsilon_0), rel=0.03)
    assert By / Ex == pytest.approx(0.1 / sc.c, rel=0.01)
    # the maps are ordinary elements
    lattice = V.Lattice()
    lattice.append(E)
    lattice.append(B)
    assert lattice.size() == 2
    volume = V.Volume()
    volume.add(E, 0, 0, 0)
    volume.add(B, 0, 0, 0)
    assert len(volume) == 2


@pytest.mark.parametrize("T, nodes, rel", [
    (1e-4, (33, 33, 65), 0.005),  # plasma parameter below 1
    (1.0, (33, 33, 65), 0.03),  # n lambda_D^3 = 4e4: well inside the Debye regime
    (1.0, (41, 41, 33), 0.03),
])
def test_an_electron_prism_keeps_its_own_space_charge_field_at_any_temperature(T, nodes, rel):
    """A uniform 20 x 20 mm electron prism, 1 m long, 1e14 m^-3: near the axis,
    half-way along, Gauss's law and the square's symmetry give E = rho r / (2 eps0)."""
    p = V.Plasma(1, 0.01, 0.01, 1e14, 0.0)
    p.set_temperature(T, T)
    p.set_plasma_mesh(*nodes, 1e14, 0, 0, 0)
    debye = math.sqrt(sc.epsilon_0 * T / (1e14 * sc.e))  # m
    assert (1e14 * debye**3 > 1) == (T > 1e-3)  # 1e-4 eV below the Debye regime, 1 eV deep in it
    E = p.get_self_fields()[0]
    rho = -1e14 * sc.e
    for x in (1.0, 2.0):  # mm
        Ex = E.get_field(x, 0, 500, 0)[0][0, 0]
        assert Ex == pytest.approx(rho * x * 1e-3 / (2 * sc.epsilon_0), rel=rel)


H, N = 0.5, 41  # mm, nodes per axis: a 20 mm cube


def blob_potential(T):
    """Potential (V) along +x of one node of 1e10 per m^3 at the centre."""
    p = V.Plasma(0.02, 0.01, 0.01)
    p.set_temperature(T, T)
    density = np.zeros((N, N, N))
    density[N // 2, N // 2, N // 2] = 1e10
    zero = np.zeros_like(density)
    p.set_plasma_mesh(density, zero, zero, zero)
    phi = p.get_self_fields()[0].get_Phi()
    centre = phi.shape[0] // 2  # the maps reach beyond the mesh by half its nodes
    return phi[centre:, centre, N // 2]


Q_BLOB = -1e10 * (H * 1e-3) ** 3 * sc.e  # C


@pytest.mark.parametrize("T", [0.0, 1.63e-3])  # cold; hot and dilute (lambda = 3 mm, n lambda^3 = 270)
def test_a_blob_has_the_coulomb_potential_cold_or_hot(T):
    phi = blob_potential(T)
    d = np.arange(4, 19)
    np.testing.assert_allclose(phi[d], Q_BLOB / (4 * math.pi * sc.epsilon_0 * d * H * 1e-3), rtol=0.02)


@pytest.mark.parametrize("T", [1.63e-3, 0.0])
def test_the_kernel_is_named_under_the_debug_switch(T, capsys, monkeypatch):
    monkeypatch.setenv("VIRELOC_DEBUG", "1")
    p = V.Plasma(0.02, 0.01, 0.01)
    p.set_temperature(T, T)
    density = np.zeros((5, 5, 5))
    density[2, 2, 2] = 1e10
    p.set_plasma_mesh(density, 0 * density, 0 * density, 0 * density)
    p.get_self_fields()
    assert "info: using Coulomb potential\n" in capsys.readouterr().out


def test_an_empty_plasma_has_no_fields():
    E, B = V.Plasma(1, 0.01, 0.01).get_self_fields()
    assert not E.get_Phi().any() and not B.get_Az().any()


@pytest.mark.parametrize("method", ["get_self_fields", "project"])
def test_a_flat_or_degenerate_mesh_has_no_fields(method):
    for p in (V.Plasma(), V.Plasma(1, 0.01, 0.01, 1e13)):
        if p.get_length() > 0:
            p.set_plasma_mesh(1, 4, 4, 1e13, 0, 0, 0)
        with pytest.raises(RuntimeError, match="at least (two|three) nodes"):
            getattr(p, method)()
