"""A particle whose path leaves an element's aperture inside the element, at
the element's default steps, is lost where its path meets the wall: its S_lost
is that of the crossing and its lost row lies on the wall; so it is for the
walls a lattice puts on the elements inside it, and for the elements whose
steps integrate or map the motion (solenoids, field-integrated multipoles).
References are the paths in closed form: straight lines in a drift, cos / cosh
in a quadrupole's gradient, the helix in a solenoid."""
import math

import numpy as np
import pytest
from scipy.optimize import brentq

import Vireloc as V

MP = 938.2720813  # MeV/c^2
P = 1000.0  # MeV/c


def bunch(rows):
    """Rows of x (mm), xp (mrad), y (mm), yp (mrad); t = 0, 1 GeV/c protons."""
    rows = np.atleast_2d(np.asarray(rows, float))
    n = len(rows)
    return V.Bunch6d(MP, 1e6, 1.0, np.column_stack([rows, np.zeros(n), np.full(n, P)]))


def on_the_wall(shape, a, b, x, y):
    """0 on the wall: the rectangle's or the ellipse's boundary function."""
    if shape == "rectangular":
        return max(abs(x) / a, abs(y) / b) - 1.0
    return (x / a) ** 2 + (y / b) ** 2 - 1.0


def first_crossing(shape, a, b, path, length):
    """The first s in [0, length] where path(s) = (x, y) leaves the shape:
    a fine scan of the closed form, then brentq."""
    s = np.linspace(0.0, length, 20001)
    g = np.array([on_the_wall(shape, a, b, *path(v)) for v in s])
    k = int(np.argmax(g >= 0.0))
    assert g[k] >= 0.0, "the reference path stays inside"
    return brentq(lambda v: on_the_wall(shape, a, b, *path(v)), s[k - 1], s[k], xtol=1e-14)


# A drift of 2 m behind a drift of 1 m: straight paths x = x0 + xp s.
DRIFT_CASES = {
    # 4 mrad from the axis: the 5 mm wall met at 1.25 m
    "circular, horizontal": ("circular", 5.0, 5.0, [0.0, 4.0, 0.0, 0.0]),
    "circular, oblique": ("circular", 5.0, 5.0, [1.0, 1.5, -1.0, -2.0]),
    "elliptical": ("circular", 6.0, 3.0, [2.0, 1.5, 1.0, 1.0]),
    "rectangular, the vertical side first": ("rectangular", 5.0, 2.0, [0.0, 3.0, 0.5, 1.2]),
}


@pytest.mark.parametrize("case", DRIFT_CASES.values(), ids=DRIFT_CASES.keys())
def test_a_drift_loses_where_the_straight_path_meets_the_wall(case):
    shape, a, b, row = case
    lat = V.Lattice()
    lat.append(V.Drift(1.0))
    d = V.Drift(2.0)
    d.set_aperture(a / 1000.0, b / 1000.0, shape)
    lat.append(d)
    keep = [0.0, 0.1, 0.0, -0.1]
    out = lat.track(bunch([row, keep]))
    assert out.get_ngood() == 1
    lost = lat.get_lost_particles()
    x0, xp, y0, yp = row

    def path(s):
        return x0 + xp * s, y0 + yp * s

    s_cross = first_crossing(shape, a, b, path, 3.0)
    # before: lost at the exit, S 3.0, with the row at x = 12 mm behind the wall
    assert lost[0, 6] == pytest.approx(s_cross, abs=1e-9)
    assert lost[0, [0, 2]] == pytest.approx(path(s_cross), abs=1e-9)
    assert on_the_wall(shape, a, b, lost[0, 0], lost[0, 2]) == pytest.approx(0.0, abs=1e-12)
    # the time of the lost row is that of the straight path to the wall
    free = V.Lattice()
    free.append(V.Drift(s_cross))
    t_free = free.track(bunch([row])).get_phase_space("%t")[0, 0]
    assert lost[0, 4] == pytest.approx(t_free, rel=1e-12)


def test_a_drift_backwards_loses_where_the_backward_path_meets_the_wall():
    lat = V.Lattice()
    d = V.Drift(2.0)
    d.set_aperture(0.005)
    lat.append(d)
    lat.btrack(bunch([4.0, -4.0, 0.0, 0.0]))
    lost = lat.get_lost_particles()
    # going back from the exit, x = 4 + 4 s reaches 5 mm 0.25 m before the exit
    # (old code: lost at the entrance, -2 m, at x = 12 mm)
    assert lost[0, 6] == pytest.approx(-0.25, abs=1e-9)
    assert lost[0, 0] == pytest.approx(5.0, abs=1e-9)


K1 = math.pi ** 2  # 1/m^2: a phase advance of pi over 1 m


def quad_path(x0, xp, y0, yp):
    """The closed form in a quadrupole of K1 (x focusing), s in m."""
    k = math.sqrt(K1)
    return lambda s: (x0 * math.cos(k * s) + xp / k * math.sin(k * s),
                      y0 * math.cosh(k * s) + yp / k * math.sinh(k * s))


QUAD_CASES = {
    # entrance coordinates; paths from the axis peaking at 3.18
    # and 2.55 mm, back at x = 0 at the exit
    "focusing, peak 3.18 mm": ("circular", 2.0, 2.0, 1.0, [0.0, 3.18 * math.pi, 0.0, 0.0]),
    "focusing, peak 2.55 mm": ("circular", 2.0, 2.0, 1.0, [0.0, 2.55 * math.pi, 0.0, 0.0]),
    "defocusing, cosh": ("circular", 2.0, 2.0, 1.0, [0.0, 0.0, 1.0, 0.0]),
    "both planes, ellipse": ("circular", 2.5, 1.5, 1.0, [0.5, 5.0, 0.3, 0.4]),
    "rectangle, peak inside": ("rectangular", 2.0, 4.0, 1.0, [-1.0, -6.0, 0.2, 0.0]),
    # a longer quadrupole (a phase of 1.6 pi in its one step) whose path
    # x = 2.2 cos(pi s + 0.6 pi) peaks inside with the slope of one sign at both ends
    "1.6 m, slopes of one sign at both ends": ("circular", 2.0, 2.0, 1.6,
                                                [2.2 * math.cos(0.6 * math.pi), -2.2 * math.pi * math.sin(0.6 * math.pi),
                                                 0.01, 0.0]),
}


@pytest.mark.parametrize("case", QUAD_CASES.values(), ids=QUAD_CASES.keys())
def test_a_quadrupole_loses_where_its_cos_cosh_path_meets_the_wall(case):
    shape, a, b, length, entrance = case
    x0, xp, y0, yp = entrance
    row = [x0 - 0.5 * xp, xp, y0 - 0.5 * yp, yp]  # at the entrance behind 0.5 m of drift
    lat = V.Lattice()
    lat.append(V.Drift(0.5))
    q = V.Quadrupole(length, P, K1)
    q.set_aperture(a / 1000.0, b / 1000.0, shape)
    lat.append(q)
    out = lat.track(bunch([row, [0.05, 0.0, 0.01, 0.0]]))
    assert out.get_ngood() == 1
    lost = lat.get_lost_particles()
    assert lost.shape[0] == 1
    path = quad_path(*entrance)
    s_cross = first_crossing(shape, a, b, path, length)
    # old code: the paths peaking inside survive; the others are lost at the exit
    assert lost[0, 6] == pytest.approx(0.5 + s_cross, abs=1e-9)
    assert lost[0, [0, 2]] == pytest.approx(path(s_cross), abs=1e-9)
    assert on_the_wall(shape, a, b, lost[0, 0], lost[0, 2]) == pytest.approx(0.0, abs=1e-9)


def test_a_quadrupole_backwards_loses_where_the_backward_path_meets_the_wall():
    lat = V.Lattice()
    q = V.Quadrupole(1.0, P, K1)
    q.set_aperture(0.002)
    lat.append(q)
    # at the exit on the axis, backwards: |x| = 3 sin(pi s) mm, s back from the exit
    lat.btrack(bunch([0.0, -3.0 * math.pi, 0.0, 0.0]))
    lost = lat.get_lost_particles()
    s_back = math.asin(2.0 / 3.0) / math.pi
    assert lost[0, 6] == pytest.approx(-s_back, abs=1e-9)
    assert abs(lost[0, 0]) == pytest.approx(2.0, abs=1e-9)


# line, pipe, share of the survivors bit for bit: a survivor whose path
# grazes the wall in an integrated field takes the integrator's shorter
# steps there (its trial stages outside are refused, as without the crossing
# search), up to 3e-6 mm and mrad off here; all others keep their bits.
SURVIVOR_LINES = {
    "drifts and quadrupoles": (lambda: [V.Quadrupole(0.5, P, 1.2), V.Drift(1.0), V.Quadrupole(0.5, P, -1.2),
                                        V.Drift(1.0)], 0.004, 1.0),
    "solenoid and integrated multipoles": (lambda: [V.Solenoid(1.0, 1.0, 0.0), V.Multipole(0.5, P, [0.0, 1.5]),
                                                    V.Multipole(0.5, P, [0.0, -1.5])], 0.0025, 0.95),
    # helices turning by 1.2 and 3.6 rad in their one step, less and more than half a circle
    "solenoids": (lambda: [V.Solenoid(1.0, 4.0, 0.0), V.Drift(0.5), V.Solenoid(1.0, -12.0, 0.0)], 0.0025, 1.0),
}


@pytest.mark.parametrize("case", SURVIVOR_LINES.values(), ids=SURVIVOR_LINES.keys())
def test_particles_inside_the_walls_go_as_without_them(case):
    """At the default steps, the particles that stay inside are bit for bit
    those of the line without apertures, forwards and backwards."""
    make, pipe, share = case
    rng = np.random.default_rng(3)
    rows = rng.normal(0.0, 1.0, (400, 4))

    def line(walled):
        lat = V.Lattice()
        for e in make():
            if walled:
                e.set_aperture(pipe)
            lat.append(e)
        return lat

    for track in ("track", "btrack"):
        bare = getattr(line(False), track)(bunch(rows)).get_phase_space("%x %xp %y %yp %t")
        walled = getattr(line(True), track)(bunch(rows))
        assert 0 < walled.get_ngood() < len(rows)
        good = walled.get_phase_space("%x %xp %y %yp %t")
        ids = walled.get_phase_space("%id")[:, 0].astype(int)
        same = np.all(good == bare[ids], axis=1)
        assert same.mean() >= share
        np.testing.assert_allclose(good, bare[ids], rtol=0, atol=1e-4)


# A sector bend of 4 m turning by 2 rad (h = 0.5 / m) with its linear body
# map, on momentum: x = x0 cos(h s) + xp / h sin(h s), y = y0 + yp s.
BEND_CASES = {
    # peaks at 20 mm at 3.14 m, ends at 18.2 mm: inside at both ends
    "peak inside the bend": ("circular", 19.0, 19.0, [0.0, 10.0, 0.0, 0.0]),
    "ends outside": ("circular", 15.0, 15.0, [5.0, 14.0, 0.0, 0.0]),
    "rectangle, the vertical side": ("rectangular", 30.0, 3.0, [1.0, 1.0, 1.0, 1.0]),
}


@pytest.mark.parametrize("case", BEND_CASES.values(), ids=BEND_CASES.keys())
def test_a_bend_with_its_linear_map_loses_where_its_path_meets_the_wall(case):
    shape, a, b, (x0, xp, y0, yp) = case
    h, length = 0.5, 4.0
    lat = V.Lattice()
    bend = V.SBend(length, h * length, P)
    bend.set_linear_map(True)
    bend.set_aperture(a / 1000.0, b / 1000.0, shape)
    lat.append(bend)
    out = lat.track(bunch([[x0, xp, y0, yp], [0.1, 0.0, 0.1, 0.0]]))
    assert out.get_ngood() == 1
    lost = lat.get_lost_particles()

    def path(s):
        return x0 * math.cos(h * s) + xp / h * math.sin(h * s), y0 + yp * s

    s_cross = first_crossing(shape, a, b, path, length)
    # old code: the first path survives, the others are lost at the exit
    assert lost[0, 6] == pytest.approx(s_cross, abs=1e-9)
    assert lost[0, [0, 2]] == pytest.approx(path(s_cross), abs=1e-8)


@pytest.mark.parametrize("case", BEND_CASES.values(), ids=BEND_CASES.keys())
def test_a_bend_with_its_exact_body_loses_on_the_wall_where_fine_steps_do(case):
    """The default (exact) body: lost on the wall, where 4000 steps of 1 mm
    find the crossing (within a step), near the paraxial closed form's."""
    shape, a, b, (x0, xp, y0, yp) = case
    h, length = 0.5, 4.0

    def lost_with(nsteps):
        lat = V.Lattice()
        bend = V.SBend(length, h * length, P)
        bend.set_nsteps(nsteps)
        bend.set_aperture(a / 1000.0, b / 1000.0, shape)
        lat.append(bend)
        lat.track(bunch([[x0, xp, y0, yp], [0.1, 0.0, 0.1, 0.0]]))
        return lat.get_lost_particles()

    lost = lost_with(1)
    assert lost.shape[0] == 1

    def path(s):
        return x0 * math.cos(h * s) + xp / h * math.sin(h * s), y0 + yp * s

    # the exact body differs from the paraxial path at second order: by
    # 6.7 mm in S where the path grazes the wall (the first case)
    s_paraxial = first_crossing(shape, a, b, path, length)
    assert lost[0, 6] == pytest.approx(s_paraxial, abs=1e-2)
    assert on_the_wall(shape, a, b, lost[0, 0], lost[0, 2]) == pytest.approx(0.0, abs=1e-9)
    assert lost[0, 6] == pytest.approx(lost_with(4000)[0, 6], abs=1.001e-3)


# Walls a lattice puts on its elements, and elements that integrate or map the motion.


def drifts(*lengths, pipe=None):
    lat = V.Lattice()
    for L in lengths:
        d = V.Drift(L)
        if pipe:
            d.set_aperture(pipe)
        lat.append(d)
    return lat


def walled(lat, *aperture):
    lat.set_aperture(*aperture)
    return lat


def nested(inner, aperture=None):
    outer = V.Lattice()
    outer.append(inner)
    return walled(outer, *aperture) if aperture else outer


def quadrupole_line():
    lat = V.Lattice()
    lat.append(V.Quadrupole(1.0, P, K1))
    return walled(lat, 0.002)


def bend_line():
    """A 4 m sector bend turning by 2 rad with its linear body map behind a
    19 mm lattice wall: x = 20 sin(s / 2) mm peaks inside the bend."""
    lat = V.Lattice()
    bend = V.SBend(4.0, 2.0, P)
    bend.set_linear_map(True)
    lat.append(bend)
    return walled(lat, 0.019)


# line, particle (x, xp, y, yp), tracked backwards, S_lost, (x, y) on the wall.
# A particle 4 mrad from the axis meets a 5 mm wall 1.25 m from the start
# (old code: lost at the exit of the drift it is outside at, S 3.0, x 12 mm).
LATTICE_CASES = {
    "on the lattice": (lambda: walled(drifts(1.0, 2.0), 0.005), [0.0, 4.0, 0.0, 0.0], False, 1.25, (5.0, 0.0)),
    "around a nested lattice": (lambda: nested(drifts(1.0, 2.0), (0.005,)), [0.0, 4.0, 0.0, 0.0], False, 1.25,
                                (5.0, 0.0)),
    "on the nested lattice": (lambda: nested(walled(drifts(1.0, 2.0), 0.005)), [0.0, 4.0, 0.0, 0.0], False, 1.25,
                              (5.0, 0.0)),
    "narrower than the element's own": (lambda: walled(drifts(1.0, 2.0, pipe=0.008), 0.005), [0.0, 4.0, 0.0, 0.0],
                                        False, 1.25, (5.0, 0.0)),
    # y = 0.5 + 1.2 s reaches the 2 mm side at 1.25 m, x = 3.75 mm then
    "rectangular": (lambda: walled(drifts(1.0, 2.0), 0.005, 0.002, "rectangular"), [0.0, 3.0, 0.5, 1.2], False,
                    1.25, (3.75, 2.0)),
    # backwards from the exit: x = 4 + 4 s reaches 5 mm 0.25 m back
    "backwards": (lambda: walled(drifts(1.0, 2.0), 0.005), [4.0, -4.0, 0.0, 0.0], True, -0.25, (5.0, 0.0)),
    # y = cosh(pi s) mm in the quadrupole's defocusing plane meets 2 mm at acosh(2) / pi
    "a quadrupole inside": (quadrupole_line, [0.0, 0.0, 1.0, 0.0], False, math.acosh(2.0) / math.pi, (0.0, 2.0)),
    # x = 3.18 sin(pi s) mm leaves the 2 mm wall at asin(2 / 3.18) / pi and is
    # back on the axis at the exit (old code: not lost), forwards and backwards
    "a quadrupole path out and back": (quadrupole_line, [0.0, 3.18 * math.pi, 0.0, 0.0], False,
                                       math.asin(2.0 / 3.18) / math.pi, (2.0, 0.0)),
    "a quadrupole path out and back, backwards": (quadrupole_line, [0.0, 3.18 * math.pi, 0.0, 0.0], True,
                                                  -math.asin(2.0 / 3.18) / math.pi, (-2.0, 0.0)),
    "a bend path out and back": (bend_line, [0.0, 10.0, 0.0, 0.0], False, 2.0 * math.asin(0.95), (19.0, 0.0)),
}


@pytest.mark.parametrize("case", LATTICE_CASES.values(), ids=LATTICE_CASES.keys())
def test_a_lattice_aperture_loses_where_the_path_meets_it(case):
    make, row, backwards, s_cross, wall = case
    lat = make()
    keep = [0.1, 0.0, -0.1, 0.0]
    out = (lat.btrack if backwards else lat.track)(bunch([row, keep]))
    assert out.get_ngood() == 1
    lost = lat.get_lost_particles()
    assert lost.shape[0] == 1
    # halved to a micrometre: slopes of a few mrad put the row within 1e-5 mm of the wall
    assert lost[0, 6] == pytest.approx(s_cross, abs=2e-6)
    assert lost[0, [0, 2]] == pytest.approx(wall, abs=1e-4)


def test_a_particle_outside_a_lattice_aperture_at_an_entrance_is_lost_there():
    lat = walled(drifts(1.0, 1.0), 0.005)
    lat.track(bunch([[10.0, 0.0, 0.0, 0.0], [1.0, 5.0, 0.0, 0.0]]))
    lost = lat.get_lost_particles()
    # the first at the line's entrance; the second, x = 1 + 5 s, at 0.8 m on the wall
    np.testing.assert_allclose(lost[:, 6], [0.0, 0.8], atol=2e-6)
    np.testing.assert_allclose(lost[:, 0], [10.0, 5.0], atol=1e-4)


def solenoid(L=4.0, B=2.0, pipe=0.010):
    s = V.Solenoid(L, B, 0.0)
    s.set_aperture(pipe)
    return s


# In a solenoid of B on the axis a particle of slope xp circles with r(s) =
# (xp / k) |sin(k s)| mm, k = 0.5 * 299.792458 B / P (1/m): 5 mrad in 2 T
# reach 16.7 mm, and meet a 10 mm wall at asin(10 k / 5) / k = 2.145 m.
K_SOL = 0.5 * 299.792458 * 2.0 / P
S_SOL = math.asin(10.0 * K_SOL / 5.0) / K_SOL


def multipole(algorithm):
    m = V.Multipole(1.0, P, [0.0, K1])
    m.set_aperture(0.002)
    m.set_odeint_algorithm(algorithm)
    return m


def quad_reach(x0, xp, y0, yp, wall=2.0):
    """The first s where the cos / cosh path of K1 (x focusing) reaches the wall, by the closed form."""
    k = math.sqrt(K1)
    if xp:  # x = xp / k sin(k s), from the axis
        return math.asin(wall * k / xp) / k
    return math.acosh(wall / y0) / k


# element, particle, tracked backwards, S_lost, tolerance of S_lost (m)
FIELD_CASES = {
    # old code: lost at the exit, 4.0 m, at 5.6 mm, -14.5 mm
    "solenoid": (solenoid, [0.0, 5.0, 0.0, 0.0], False, S_SOL, 2e-6),
    "solenoid, backwards": (solenoid, [0.0, -5.0, 0.0, 0.0], True, -S_SOL, 2e-6),
    # a multipole of one quadrupole term integrated through its field; old code:
    # lost at the end of a step, 0.4 and 0.2 m (yoshida4 at its steps), the
    # driver's own steps already close for rk2 (kept so). The integration
    # itself is good to 2e-5 m here.
    "multipole, yoshida4, defocusing": (lambda: multipole("yoshida4"), [0.0, 0.0, 1.0, 0.0], False,
                                        quad_reach(0.0, 0.0, 1.0, 0.0), 1e-4),
    "multipole, yoshida4, peak 3.18 mm inside": (lambda: multipole("yoshida4"), [0.0, 3.18 * math.pi, 0.0, 0.0],
                                                 False, quad_reach(0.0, 3.18 * math.pi, 0.0, 0.0), 1e-4),
    "multipole, rk2, peak 2.55 mm inside": (lambda: multipole("rk2"), [0.0, 2.55 * math.pi, 0.0, 0.0], False,
                                            quad_reach(0.0, 2.55 * math.pi, 0.0, 0.0), 1e-4),
}


@pytest.mark.parametrize("road", [True, False], ids=["block road", "element road"])
@pytest.mark.parametrize("case", FIELD_CASES.values(), ids=FIELD_CASES.keys())
def test_an_element_that_integrates_loses_where_its_path_meets_the_wall(case, road):
    make, row, backwards, s_cross, tolerance = case
    lat = V.Lattice()
    for _ in range(2):
        e = make()
        if not road:
            e.set_tt_nsteps(1)  # a sample of its own keeps an element off the block road
        lat.append(e)
    keep = [0.01, 0.0, 0.001, 0.0]
    out = (lat.btrack if backwards else lat.track)(bunch([row, keep]))
    assert out.get_ngood() == 1
    lost = lat.get_lost_particles()
    assert lost.shape[0] == 1
    # backwards the line's last element is met first: S from the exit
    assert lost[0, 6] == pytest.approx(s_cross, abs=tolerance)
    r = math.hypot(lost[0, 0], lost[0, 2])
    wall = 10.0 if make is solenoid else 2.0
    assert r == pytest.approx(wall, abs=1e-3)


def helix(B, row, s):
    """The path (x, y) in mm at s (m) in a uniform solenoid body of B (T), from
    the row's slopes outside the field: the entry edge gives the kinetic slopes
    (xp + k y, yp - k x), k = qB / 2P, which then turn at 2k, z = x + iy."""
    k = 0.5 * 299.792458 * B / P
    x, xp, y, yp = row
    w0 = complex(xp + k * y, yp - k * x)
    z = complex(x, y) + w0 * (1.0 - np.exp(-2j * k * s)) / (2j * k)
    return z.real, z.imag


def bare_solenoid(L, B, *aperture):
    s = V.Solenoid(L, B, 0.0)
    if aperture:
        s.set_aperture(*aperture)
    return s


# line of one solenoid, its field B (T) and length L (m), wall (shape, a, b
# in mm), particle, tracked backwards. The paths end inside the walls after
# peaking beyond them in the solenoid's one default step (old code: they
# pass).
SOLENOID_RETURNS = {
    # peaks at 8.34 mm, ends at 5.64 mm
    "a pipe of its radius": (lambda: V.Solenoid(4.0, 4.0, 0.007), 4.0, 4.0, ("circular", 7.0, 7.0),
                             [0.0, 5.0, 0.0, 0.0], False),
    "a pipe of its radius, backwards": (lambda: V.Solenoid(4.0, 4.0, 0.007), 4.0, 4.0, ("circular", 7.0, 7.0),
                                        [0.0, 5.0, 0.0, 0.0], True),
    # the helix turns 1.1 times in the step: peaks at 4.17 mm twice, ends at 1.84 mm
    "several turns in the step": (lambda: V.Solenoid(3.0, 8.0, 0.0035), 3.0, 8.0, ("circular", 3.5, 3.5),
                                  [0.0, 5.0, 0.0, 0.0], False),
    "elliptical": (lambda: bare_solenoid(4.0, 4.0, 0.0055, 0.0045, "circular"), 4.0, 4.0,
                   ("circular", 5.5, 4.5), [1.0, 3.0, -0.5, 2.0], False),
    "rectangular": (lambda: bare_solenoid(4.0, 4.0, 0.006, 0.004, "rectangular"), 4.0, 4.0,
                    ("rectangular", 6.0, 4.0), [0.5, -2.0, 1.0, 4.0], False),
    "rectangular, backwards": (lambda: bare_solenoid(4.0, 4.0, 0.005, 0.006, "rectangular"), 4.0, 4.0,
                               ("rectangular", 5.0, 6.0), [0.5, -2.0, 1.0, 4.0], True),
    "a lattice's wall": (lambda: bare_solenoid(4.0, 4.0), 4.0, 4.0, ("circular", 5.5, 5.5),
                         [1.0, 3.0, -0.5, 2.0], False),
    "a lattice's rectangle, backwards": (lambda: bare_solenoid(4.0, 4.0), 4.0, 4.0, ("rectangular", 5.0, 6.0),
                                         [0.5, -2.0, 1.0, 4.0], True),
}


@pytest.mark.parametrize("road", [True, False], ids=["block road", "element road"])
@pytest.mark.parametrize("case", SOLENOID_RETURNS.values(), ids=SOLENOID_RETURNS.keys())
def test_a_solenoid_loses_a_path_that_leaves_and_returns_within_a_step(case, road):
    make, L, B, (shape, a, b), row, backwards = case
    sol = make()
    if not road:
        sol.set_tt_nsteps(1)  # a sample of its own keeps an element off the block road
    inner = V.Lattice()
    inner.append(sol)
    if sol.get_aperture_shape() == "none":
        inner.set_aperture(a / 1000.0, b / 1000.0, shape)
    lat = nested(inner)
    way = -1.0 if backwards else 1.0
    path = lambda s: helix(B, row, way * s)
    s_cross = first_crossing(shape, a, b, path, L)
    assert on_the_wall(shape, a, b, *path(L)) < -0.05, "the reference path ends inside"
    out = (lat.btrack if backwards else lat.track)(bunch([row, [0.1, 0.0, -0.1, 0.0]]))
    assert out.get_ngood() == 1
    lost = lat.get_lost_particles()
    assert lost.shape[0] == 1
    # the crossing is bisected to 1e-13 of the step: 1e-12 m and mm here
    assert lost[0, 6] == pytest.approx(way * s_cross, abs=1e-9)
    np.testing.assert_allclose(lost[0, [0, 2]], path(s_cross), rtol=0, atol=1e-7)
