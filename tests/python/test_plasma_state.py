"""The plasma's state at a point, as Python reads it: the interpolated cell
inside the mesh, the all-zero cell outside it, and the boundary values of
the flow (the class-wide boundary cell, the entrance plane upstream)."""
import math

import pytest

import Vireloc as V

ME = 0.51099895
FIELDS = ("density", "Px", "Py", "Pz")
# 1 m long, radii 10 mm, on the default 4 x 4 x 4 nodes: hx = hy = 20/3 mm, hz = 1000/3 mm.
L_MM, R_MM, N_E, VZ = 1000.0, 10.0, 1e14, 0.1


def values(c):
    return tuple(getattr(c, name) for name in FIELDS)


def cell(*v):
    c = V.Plasma.Cell()
    for name, x in zip(FIELDS, v):
        setattr(c, name, x)
    return c


@pytest.fixture
def boundary():
    """A boundary cell that no interpolation gives, restored afterwards."""
    saved = values(V.cvar.Plasma_null_cell)
    V.Plasma_null_cell_set(cell(-1.0, -2.0, -3.0, -4.0))
    yield (-1.0, -2.0, -3.0, -4.0)
    V.Plasma_null_cell_set(cell(*saved))


@pytest.fixture(scope="module")
def plasma():
    return V.Plasma(L_MM / 1000, R_MM / 1000, R_MM / 1000, N_E, VZ)


def test_inside_a_uniform_fluid_the_state_is_its_density_and_momentum(plasma):
    pz = ME * VZ / math.sqrt(1 - VZ**2)  # MeV/c of one electron moving at VZ c
    for at in ((0.0, 0.0, 500.0), (3.0, -4.0, 10.0), (-9.0, 0.0, 990.0)):
        for state in (plasma.get_state(*at), plasma.get_state_bnd(*at)):
            assert state.density == pytest.approx(N_E, rel=1e-12)
            assert (state.Px, state.Py) == pytest.approx((0.0, 0.0), abs=1e-15)
            assert state.Pz == pytest.approx(pz, rel=1e-12)


def test_the_result_is_a_copy_of_its_own(plasma):
    c = plasma.get_state(0.0, 0.0, 500.0)
    c.density = 5.0
    assert plasma.get_state(0.0, 0.0, 500.0).density == pytest.approx(N_E)


@pytest.mark.parametrize("x, z, plain, with_boundary", [
    (12.0, 500.0, "zero", "zero"),  # beyond rx, within the last spacing (ix = 3.3)
    (17.0, 500.0, "zero", "boundary"),  # ix = 4.05 >= nx
    (-17.0, 500.0, "zero", "boundary"),  # ix < 0
    (0.0, 1100.0, "zero", "zero"),  # beyond the length, iz = 3.3
    (0.0, 1334.0, "zero", "boundary"),  # iz >= nz
    (0.0, -5.0, "zero", "fluid"),  # upstream: the entrance plane
    (12.0, -5.0, "zero", "zero"),  # upstream and beyond rx
])
def test_outside_the_mesh(plasma, boundary, x, z, plain, with_boundary):
    expected = {"zero": (0.0, 0.0, 0.0, 0.0), "boundary": boundary}
    assert values(plasma.get_state(x, 0.0, z)) == expected[plain]
    got = values(plasma.get_state_bnd(x, 0.0, z))
    if with_boundary == "fluid":
        assert got == pytest.approx(values(plasma.get_state(x, 0.0, 0.0)), rel=1e-12)
    else:
        assert got == expected[with_boundary]


def test_an_electron_cooler_answers_as_a_plasma():
    cooler = V.ElectronCooler(L_MM / 1000, R_MM / 1000, R_MM / 1000, N_E, VZ)
    assert cooler.get_state(0.0, 0.0, 500.0).density == pytest.approx(N_E, rel=1e-12)
    with pytest.raises(TypeError):
        cooler.get_state(0.0, 0.0)
    with pytest.raises(TypeError):
        V.Plasma.get_state(None, 0.0, 0.0, 0.0)
