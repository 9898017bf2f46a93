"""Where a path leaves an aperture inside an element, for the walls a lattice
puts on the elements inside it and for the elements whose steps integrate or
map the motion (solenoids, field-integrated multipoles): at the default steps
the particle is lost where its path meets the wall, not where a step ends.
References are the paths in closed form: straight lines in drifts, cos / cosh
in a quadrupole's gradient, the helix in a solenoid."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813  # MeV/c^2
P = 1000.0  # MeV/c


def bunch(rows):
    """Rows of x (mm), xp (mrad), y (mm), yp (mrad); t = 0, 1 GeV/c protons."""
    rows = np.atleast_2d(np.asarray(rows, float))
    n = len(rows)
    return V.Bunch6d(MP, 1e6, 1.0, np.column_stack([rows, np.zeros(n), np.full(n, P)]))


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


K1 = math.pi ** 2  # 1/m^2


def quadrupole_line():
    lat = V.Lattice()
    lat.append(V.Quadrupole(1.0, P, K1))
    return walled(lat, 0.002)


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


def test_particles_inside_the_walls_of_integrating_elements_go_as_without_them():
    """The particles that stay inside are bit for bit those of the line
    without apertures, forwards and backwards."""
    rng = np.random.default_rng(5)
    rows = rng.normal(0.0, 1.0, (200, 4))

    def line(pipe):
        lat = V.Lattice()
        for e in (V.Solenoid(1.0, 1.0, 0.0), V.Multipole(0.5, P, [0.0, 1.5]), V.Multipole(0.5, P, [0.0, -1.5])):
            if pipe:
                e.set_aperture(pipe)
            lat.append(e)
        return lat

    for track in ("track", "btrack"):
        bare = getattr(line(None), track)(bunch(rows)).get_phase_space("%x %xp %y %yp %t")
        out = getattr(line(0.0025), track)(bunch(rows))
        assert 0 < out.get_ngood() < len(rows)
        ids = out.get_phase_space("%id")[:, 0].astype(int)
        np.testing.assert_array_equal(out.get_phase_space("%x %xp %y %yp %t"), bare[ids])
