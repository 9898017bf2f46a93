"""The plasma's own fields: field maps of their own classes, a long uniform
column against Gauss's law, and a small blob whose potential is screened
over the Debye length when the plasma is hot and dilute, Coulomb-like when
it is cold."""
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
    assert E.get_Phi().shape == (33, 33, 65) and B.get_Ax().shape == (33, 33, 65)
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
    return phi[N // 2:, N // 2, N // 2]


Q_BLOB = -1e10 * (H * 1e-3) ** 3 * sc.e  # C


def test_a_hot_dilute_blob_is_screened_over_the_debye_length(capsys):
    T = 1.63e-3  # eV: lambda = 3 mm, n lambda^3 = 270
    lam = math.sqrt(sc.epsilon_0 * T / (1e10 * sc.e)) * 1e3
    phi = blob_potential(T)
    d = np.arange(4, 19)  # 3 h < r < 3 lambda
    # each node sees the screened kernel half a spacing further out along every axis
    r = np.hypot(d + 0.5, math.sqrt(0.5)) * H
    expected = Q_BLOB / (4 * math.pi * sc.epsilon_0 * r * 1e-3) * np.exp(-r / lam)
    np.testing.assert_allclose(phi[d], expected, rtol=0.05)
    # far more than the bare Coulomb potential would give
    assert phi[18] / phi[4] < 0.5 * (4 / 18)


def test_a_cold_blob_has_the_coulomb_potential():
    phi = blob_potential(0.0)
    d = np.arange(4, 19)
    np.testing.assert_allclose(phi[d], Q_BLOB / (4 * math.pi * sc.epsilon_0 * d * H * 1e-3), rtol=0.02)


@pytest.mark.parametrize("T, kernel", [(1.63e-3, "Yukawa"), (0.0, "Coulomb")])
def test_the_kernel_is_named_under_the_debug_switch(T, kernel, capsys, monkeypatch):
    monkeypatch.setenv("VIRELOC_DEBUG", "1")
    p = V.Plasma(0.02, 0.01, 0.01)
    p.set_temperature(T, T)
    density = np.zeros((5, 5, 5))
    density[2, 2, 2] = 1e10
    p.set_plasma_mesh(density, 0 * density, 0 * density, 0 * density)
    p.get_self_fields()
    assert "info: using %s potential\n" % kernel in capsys.readouterr().out


def test_an_empty_plasma_has_no_fields():
    E, B = V.Plasma(1, 0.01, 0.01).get_self_fields()
    assert not E.get_Phi().any() and not B.get_Az().any()


@pytest.mark.parametrize("method", ["get_self_fields", "project"])
def test_a_flat_or_degenerate_mesh_has_no_fields(method):
    for p in (V.Plasma(), V.Plasma(1, 0.01, 0.01, 1e13)):
        if p.get_length() > 0:
            p.set_plasma_mesh(1, 4, 4, 1e13, 0, 0, 0)
        with pytest.raises(RuntimeError, match="at least two nodes"):
            getattr(p, method)()
