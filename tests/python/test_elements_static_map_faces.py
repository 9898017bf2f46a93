"""A 3-D static magnetic map built from field components gives the field on
its faces as well as inside: the field of a Coil (a closed form) sampled on
a 2 mm grid, read back at the nodes of all six faces, on the face planes
between nodes and in the cells along them."""
import numpy as np
import pytest

import Vireloc as V

H = 2.0  # mm
XS = np.arange(-10.0, 10.0 + 1e-9, H)
ZS = np.arange(200.0, 280.0 + 1e-9, H)  # map coordinates start at the grid's first node
L = ZS[-1] - ZS[0]


def exact(x, y, z_map):
    return np.ravel(COIL.get_field(x, y, z_map + ZS[0], 0.0)[1])


COIL = V.Coil(0.6, 0.2, 0.05)
_map = {}


def field_map():
    if "m" not in _map:
        B = np.array([[[exact(x, y, z - ZS[0]) for z in ZS] for y in XS] for x in XS])  # (nx, ny, nz, 3)
        _map["B"] = B
        _map["m"] = V.Static_Magnetic_FieldMap(B[..., 0], B[..., 1], B[..., 2], XS[0] / 1e3, XS[0] / 1e3, H / 1e3, H / 1e3,
                                               H / 1e3)
    return _map["m"], np.max(np.abs(_map["B"]))


def largest_error(points):
    m, scale = field_map()
    return max(np.max(np.abs(np.ravel(m.get_field(x, y, z, 0.0)[1]) - exact(x, y, z))) for x, y, z in points) / scale


rng = np.random.default_rng(7)
E, X = XS[-1], XS[0]
CASES = {
    # the nodes of the six faces: were up to 2.3e-2 of the largest field off (3.2e-3
    # on the entrance face); measured 3.0e-6 (entrance), 1.6e-5 (the others)
    "entrance face nodes": ([(x, y, 0.0) for x in XS for y in XS], 3e-5),
    "exit face nodes": ([(x, y, L) for x in XS for y in XS], 3e-5),
    "x faces' nodes": ([(s, y, z) for s in (X, E) for y in XS for z in ZS[::4] - ZS[0]], 3e-5),
    "y faces' nodes": ([(x, s, z) for s in (X, E) for x in XS for z in ZS[::4] - ZS[0]], 3e-5),
    # between the nodes, on the faces and in the cells along them, as inside
    # (were 3.2e-3 to 1.9e-2, 2.2e-4 inside; measured 3.2e-6 to 4.6e-5, 3.1e-5 inside)
    "entrance face between nodes": ([(x, y, 0.0) for x, y in rng.uniform(X, E, (100, 2))], 6.6e-5),
    "x face between nodes": ([(X, y, z) for y, z in rng.uniform([X, 0.0], [E, L], (100, 2))], 6.6e-5),
    "cells along the exit face": ([tuple(p) for p in rng.uniform([X, X, L - H], [E, E, L], (100, 3))], 6.6e-5),
    "cells along an x face": ([tuple(p) for p in rng.uniform([E - H, X, 0.0], [E, E, L], (100, 3))], 6.6e-5),
    "inside": ([tuple(p) for p in rng.uniform([X + H, X + H, H], [E - H, E - H, L - H], (100, 3))], 6.6e-5),
}


@pytest.mark.parametrize("case", list(CASES))
def test_the_map_gives_the_field_on_its_faces_as_inside(case):
    points, tolerance = CASES[case]
    assert largest_error(points) < tolerance


def test_the_potentials_keep_the_grid_of_the_data():
    m, _ = field_map()
    assert m.get_PhiM().shape == (len(XS), len(XS), len(ZS))
    assert m.get_Ax().shape == (len(XS), len(XS), len(ZS))
    assert (m.get_nx(), m.get_ny(), m.get_nz()) == (len(XS), len(XS), len(ZS))
