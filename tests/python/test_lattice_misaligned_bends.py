"""Errors move a bend as a rigid body against the design orbit, and the design
placement (a roll at placement, a file's TILT) stays under the errors: a
rolled bend kicks vertically as the rolled magnet's closed form says, a
moved bend sends a ray where the moved magnet's field sends it, on both
tracking roads and backwards, and zero errors leave a design untouched."""
import math
from pathlib import Path

import numpy as np
import pytest
from scipy.optimize import brentq

import Vireloc as V

MASS = 938.2720882  # MeV
P0 = 100000.0  # MeV/c
THETA = 2 * math.pi / 32
LB = 6.0  # m
RHO = 1000.0 * LB / THETA  # mm
DATA = Path(__file__).resolve().parents[1] / "data"


def bend():
    return V.SBend(LB, THETA, P0)


def line(*, block_road):
    """The bend alone goes element by element; with a drift after it the two go as one block."""
    lat = V.Lattice()
    lat.append(bend())
    if block_road:
        lat.append(V.Drift(0.5))
    return lat


def track(lat, rows):
    out = lat.track(V.Bunch6d(MASS, 1.0, 1.0, np.atleast_2d(np.asarray(rows, float))))
    return out.get_phase_space("%x %xp %y %yp %Pc")


def drift_back(X, L):
    """Undo a straight drift of L m (mm, mrad) so that a line's end reads at the bend's exit."""
    X = X.copy()
    X[:, 0] -= L * X[:, 1]
    X[:, 2] -= L * X[:, 3]
    return X


def rot(axis, a):
    c, s = math.cos(a), math.sin(a)
    if axis == "x":
        return np.array([[1, 0, 0], [0, c, -s], [0, s, c]])
    if axis == "y":
        return np.array([[c, 0, s], [0, 1, 0], [-s, 0, c]])
    return np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]])


def ray_through_moved_bend(dx, dz, roll, yaw, reference, x0, xp0, delta):
    """The particle's path through the hard-edge sector field of the magnet
    moved rigidly (offsets in m, angles in rad about the pivot on its entrance
    axis), read in the design exit frame: straight lines outside the magnet,
    a circle of radius rho (1 + delta) between its radial faces. Only moves
    that keep the particle in the magnet's midplane (the faces' off-plane
    field then vanishes)."""
    P = {"entrance": 0.0, "center": 500.0 * LB, "exit": 1000.0 * LB}[reference]
    R = rot("z", roll) @ rot("y", yaw)
    o = np.array([1e3 * dx, 0.0, 1e3 * dz + P]) + R @ np.array([0.0, 0.0, -P])
    d = np.array([xp0 / 1e3, 0.0, 1.0])
    r, d = R.T @ (np.array([x0, 0.0, 0.0]) - o), R.T @ (d / np.linalg.norm(d))
    assert abs(r[1]) < 1e-12 and abs(d[1]) < 1e-15
    r = r - d * r[2] / d[2]  # onto the magnet's entrance face
    rho = RHO * (1.0 + delta)
    centre = r + rho * np.array([-d[2], 0.0, d[0]])
    t_exit = np.array([-math.sin(THETA), 0.0, math.cos(THETA)])
    C = np.array([-RHO, 0.0, 0.0])  # the bend's centre, on its exit face

    def at(a):
        return centre + rot("y", -a) @ (r - centre), rot("y", -a) @ d

    a = brentq(lambda a: (at(a)[0] - C) @ t_exit, THETA - 0.2, THETA + 0.2, xtol=1e-15)
    rm, dm = at(a)
    r, d = o + R @ rm, R @ dm  # back in the line's entrance frame
    G = rot("y", -THETA)
    exit_point = np.array([-RHO * (1 - math.cos(THETA)), 0.0, RHO * math.sin(THETA)])
    r, d = G.T @ (r - exit_point), G.T @ d
    r = r - d * r[2] / d[2]  # onto the design exit plane
    return np.array([r[0], 1e3 * d[0] / d[2], r[1], 1e3 * d[1] / d[2]])


@pytest.mark.parametrize("block_road", [False, True])
@pytest.mark.parametrize("how", ["set_offsets", "offsets matrix", "scatter_element"])
def test_rolled_bend_kicks_as_the_rolled_magnet(how, block_road):
    lat = line(block_road=block_road)
    psi = 1e-3
    if how == "set_offsets":
        lat[0].set_offsets(0.0, 0.0, 0.0, psi)
    elif how == "offsets matrix":
        M = lat.get_elements_offsets()
        M[0, 3:] = [math.cos(psi / 2), 0.0, 0.0, math.sin(psi / 2)]
        lat.set_elements_offsets(M)
    else:
        V.rng_set_seed(5)
        lat[0].scatter_element(0.0, 0.0, 0.0, 1.0, 0.0, 0.0)  # 1 mrad sigma
        q = lat.get_elements_offsets()[0, 3:]
        psi = 2 * math.atan2(q[3], q[0])
        assert 1e-4 < abs(psi) < 3e-3
    X = track(lat, [0, 0, 0, 0, 0, P0])
    if block_road:
        X = drift_back(X, 0.5)
    # Closed form of a magnet rolled about its entrance axis: y = -rho (1 - cos theta) psi,
    # y' = -sin(theta) psi (-0.5872 mm and -0.19509 mrad at 1 mrad; before: 0 and 0).
    y, yp = -RHO * (1 - math.cos(THETA)) * psi, -1e3 * math.sin(THETA) * psi
    # The closed form is first order in psi: the rest is psi^2 small (measured 8.7e-8 mm).
    assert X[0, 2] == pytest.approx(y, rel=2e-6 + abs(psi))
    assert X[0, 3] == pytest.approx(yp, rel=2e-6 + abs(psi))
    assert abs(X[0, 0]) < RHO * psi**2  # second order: rho (1 - cos theta) psi^2 / 2


MOVES = [  # dx (m), dz (m), roll, yaw (rad), pivot, x0 (mm), xp0 (mrad), delta
    (1e-3, 0.0, 0.0, 0.0, "entrance", 0.0, 0.0, 0.0),
    (-2e-3, 0.0, 0.0, 0.0, "center", 1.5, -0.3, 1e-3),
    (0.0, 5e-3, 0.0, 0.0, "entrance", 0.0, 0.0, 0.0),
    (0.0, 0.0, 0.0, 1e-3, "entrance", 0.0, 0.0, 0.0),
    (0.0, 0.0, 0.0, -2e-3, "center", 2.0, 0.5, -2e-3),
    (0.0, 0.0, 0.0, 1e-3, "exit", 0.0, 0.0, 0.0),
    (5e-4, 1e-3, 0.0, 1e-3, "center", -1.0, 0.2, 0.0),
    (0.0, 0.0, 2e-3, 0.0, "exit", 0.0, 0.0, 1e-3),
    (0.0, 2e-3, 1e-3, -1e-3, "center", 0.0, 0.0, 0.0),
]


@pytest.mark.parametrize("dx, dz, roll, yaw, reference, x0, xp0, delta", MOVES)
def test_moved_bend_sends_a_ray_where_the_moved_magnet_does(dx, dz, roll, yaw, reference, x0, xp0, delta):
    expected = ray_through_moved_bend(dx, dz, roll, yaw, reference, x0, xp0, delta)
    rows = [x0, xp0, 0.0, 0.0, 0.0, P0 * (1 + delta)]
    for block_road in (False, True):
        lat = line(block_road=block_road)
        lat[0].set_offsets(dx, 0.0, dz, roll, 0.0, yaw, reference)
        X = track(lat, rows)
        if block_road:
            X = drift_back(X, 0.5)
        # Exact tracking and geometry agree to rounding (measured 2.9e-12 at most).
        np.testing.assert_allclose(X[0, :4], expected, rtol=0, atol=1e-9)


def test_backtracking_a_moved_bend_returns_the_input():
    lat = line(block_road=True)
    lat[0].set_offsets(1e-3, 0.0, 2e-3, 1e-3, 0.0, 5e-4, "center")
    rows = np.array([[1.0, 0.2, -0.5, 0.1, 0.0, P0], [0.0, 0.0, 0.0, 0.0, 0.0, 0.99 * P0]])
    out = lat.track(V.Bunch6d(MASS, 1.0, 1.0, rows))
    back = lat.btrack(out).get_phase_space("%x %xp %y %yp %t %Pc")
    np.testing.assert_allclose(back, rows, rtol=0, atol=1e-9)


def test_design_placements_stay_under_errors():
    rows = [[0.5, 0.1, -0.3, 0.2, 0.0, P0], [0.0, 0.0, 0.0, 0.0, 0.0, 1.001 * P0]]

    def vertical_line():
        lat = V.Lattice()
        lat.append(bend(), 0.0, 0.0, 0.0, math.pi / 2, 0.0, 0.0)  # a vertical bend by its placement
        lat.append(V.Quadrupole(0.5, P0, 0.1), 0.0, 0.0, 0.0, 0.3, 0.0, 0.0)
        return lat

    lat = vertical_line()
    design, offsets = track(lat, rows), lat.get_elements_offsets()
    V.rng_set_seed(1)
    for scatter in (lambda: lat.scatter_elements("SBend", 0, 0, 0, 0, 0, 0),
                    lambda: lat.scatter_elements(0, 0, 0, 0, 0, 0), lambda: lat.align_elements(),
                    lambda: lat.align_elements("quadrupole"), lambda: lat[0].scatter_element(0, 0, 0, 0, 0, 0)):
        scatter()
        np.testing.assert_array_equal(lat.get_elements_offsets(), offsets)
        np.testing.assert_array_equal(track(lat, rows), design)  # before: the bend turned back to horizontal
    # An error rolls the vertical bend about its axis: a horizontal kick of the closed form.
    psi = 1e-3
    vertical = V.Lattice()
    vertical.append(bend(), 0.0, 0.0, 0.0, math.pi / 2, 0.0, 0.0)
    vertical[0].set_offsets(0.0, 0.0, 0.0, psi)
    X = track(vertical, [0, 0, 0, 0, 0, P0])
    assert X[0, 0] == pytest.approx(RHO * (1 - math.cos(THETA)) * psi, rel=2e-3)
    assert X[0, 1] == pytest.approx(1e3 * math.sin(THETA) * psi, rel=2e-3)
    assert abs(X[0, 2]) < RHO * psi**2
    lat[0].set_offsets(0.0, 0.0, 0.0, psi)
    lat.align_elements()
    np.testing.assert_array_equal(track(lat, rows), design)
    # A straight magnet rolled as an error equals the same roll at placement.
    placed, moved = V.Lattice(), V.Lattice()
    placed.append(V.Quadrupole(0.5, P0, 0.1), 0.0, 0.0, 0.0, 0.3, 0.0, 0.0)
    moved.append(V.Quadrupole(0.5, P0, 0.1))
    moved[0].set_offsets(0.0, 0.0, 0.0, 0.3)
    np.testing.assert_array_equal(track(placed, rows), track(moved, rows))


def test_a_files_tilt_stays_under_errors():
    lat = V.Lattice(str(DATA / "madx_coupled_ring.tfs"))
    rows = [[1.0, 0.0, 0.0, 0.0, 0.0, P0]]
    design, offsets = track(lat, rows), lat.get_elements_offsets()
    assert abs(design[0, 2]) > 1e-3  # the tilted quadrupole couples x into y
    lat.scatter_elements("quadrupole", 0, 0, 0, 0, 0, 0)
    np.testing.assert_array_equal(lat.get_elements_offsets(), offsets)  # before: the TILT erased
    np.testing.assert_array_equal(track(lat, rows), design)
