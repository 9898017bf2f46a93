"""What the axisymmetric static maps give at their nodes and off the axis, as
their help says: the linear maps pass through their nodes, the cubic ones are
approximating B-splines that read the (1, 4, 1)/6 average of the nodes around
an interior node; off the axis the linear 1-D map keeps no r^2 term, and a
Volume's adaptive codes integrate that field over its nodes."""
import numpy as np
import pytest

import Vireloc as V

HZ, HR = 0.01, 0.002  # m
rng = np.random.default_rng(3)
P = rng.uniform(0.1, 0.3, 12)  # T


def bz(m, x, z_mm):
    return np.ravel(m.get_field(x, 0.0, z_mm, 0.0)[1])[2]


def smoothed(p):
    """(p[i-1] + 4 p[i] + p[i+1]) / 6 inside, the end nodes as they are."""
    q = p.copy()
    q[1:-1] = (p[:-2] + 4 * p[1:-1] + p[2:]) / 6
    return q


@pytest.mark.parametrize("cls, expected", [(V.Static_Magnetic_FieldMap_1d, P), (V.Static_Magnetic_FieldMap_1d_CINT, smoothed(P))])
def test_the_1d_maps_at_their_nodes(cls, expected):
    m = cls(P, HZ)
    got = [bz(m, 0.0, 1e3 * HZ * k) for k in range(len(P))]
    np.testing.assert_allclose(got, expected, rtol=1e-14)


@pytest.mark.parametrize("cls, cubic", [(V.Static_Magnetic_FieldMap_2d, False), (V.Static_Magnetic_FieldMap_2d_CINT, True)])
def test_the_2d_maps_at_their_nodes(cls, cubic):
    Bz = rng.uniform(0.1, 0.3, (8, 6))
    m = cls(np.zeros_like(Bz), Bz, HR, HZ)
    expected = Bz.copy()
    if cubic:  # the (1, 4, 1)/6 average along each axis at the interior nodes
        expected = np.apply_along_axis(smoothed, 0, np.apply_along_axis(smoothed, 1, Bz))
    for i, j in [(2, 3), (4, 1), (5, 4)]:
        assert bz(m, 1e3 * HR * j, 1e3 * HZ * i) == pytest.approx(expected[i, j], rel=1e-13)


def test_off_the_axis_the_linear_map_keeps_no_r2_term():
    z = np.arange(12) * 1e3 * HZ
    p = 0.2 + 0.01 * (z / 10.0) ** 2  # T, d2Bz/dz2 = 2e-4 T/mm^2
    r, at = 6.0, 5 * 1e3 * HZ + 3.0  # mm
    linear, cubic = V.Static_Magnetic_FieldMap_1d(p, HZ), V.Static_Magnetic_FieldMap_1d_CINT(p, HZ)
    assert bz(linear, r, at) == pytest.approx(bz(linear, 0.0, at), rel=1e-15)
    # the cubic map's -r^2/4 d2Bz/dz2 in its interior cells (its curvature is the table's there)
    assert bz(cubic, r, at) - bz(cubic, 0.0, at) == pytest.approx(-r**2 / 4 * 2e-4, rel=1e-9)


@pytest.mark.parametrize("cls, words", [
    (V.Static_Magnetic_FieldMap_1d, ["does not pass through", "(p[i-1] + 4 p[i] + p[i+1]) / 6", "no r^2 term"]),
    (V.Static_Magnetic_FieldMap_2d_CINT, ["does not pass through"]),
    (V.Static_Magnetic_FieldMap, ["approximating tricubic B-spline"]),
    (V.Static_Electric_FieldMap, ["approximating tricubic B-spline"]),
])
def test_help_says_what_the_maps_keep(cls, words):
    for w in words:
        assert w in cls.__doc__


def solenoid_map():
    """A 0.3 T bump over 400 mm on 5 mm nodes, linearly interpolated."""
    z = np.arange(0.0, 402.5, 5.0)
    return V.Static_Magnetic_FieldMap_1d(0.3 * np.sin(np.pi * z / 400.0) ** 2, 5e-3)


def dop853_angles(m, x0, p0):
    """(xp, yp) in mrad at the map's end of an electron from (x0, 0, 0) with
    momentum p0 (MeV/c) along z, integrated by SciPy through m.get_field."""
    from scipy.integrate import solve_ivp
    L = m.get_length() * 1000.0

    def rhs(t, s):
        v = s[3:] / np.sqrt(0.51099895**2 + s[3:] @ s[3:])
        B = np.ravel(m.get_field(s[0], s[1], s[2], t)[1])
        return np.r_[v, -299792458.0 * np.cross(v, B) / 1e9]  # an electron

    end = lambda t, s: s[2] - L
    end.terminal, end.direction = True, 1
    sol = solve_ivp(rhs, (0.0, 2 * L), [x0, 0, 0, 0, 0, p0], method="DOP853", events=end, rtol=1e-10,
                    atol=1e-12, max_step=1.25)
    y = sol.y_events[0][0]
    return 1000.0 * y[3] / y[5], 1000.0 * y[4] / y[5]


# (algorithm, tolerance): measured within 1.2e-5 of DOP853 in the angles
# (3.6 and -15.5 mrad), 4e-5 at any tolerance from 1e-3 down; before a
# Volume's steps were cut at the nodes xp was -1.4e-3 (rk2), -2.0e-2 (rk4) and
# +2.3e-3 (rk8pd) off here.
@pytest.mark.parametrize("algorithm, epsabs", [("rk2", 1e-5), ("rk4", 1e-5), ("rk8pd", 1e-6)])
def test_a_volume_steps_over_the_linear_maps_nodes(algorithm, epsabs):
    m = solenoid_map()
    v = V.Volume()
    v.add(m, 0.0, 0.0, 0.0)
    v.set_s1(m.get_length())
    v.odeint_algorithm, v.odeint_epsabs = algorithm, epsabs
    out = v.track(V.Bunch6d(0.51099895, 1.0, -1.0, np.array([[2.0, 0, 0, 0, 0, 5.0]])))
    np.testing.assert_allclose(out.get_phase_space("%xp %yp")[0], dop853_angles(m, 2.0, 5.0), rtol=2e-4)
