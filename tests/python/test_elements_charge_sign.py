"""Magnets take P/q signed, Pc/Q: what a 150 MeV/c electron does with each
sign, against the closed forms of the bend, the quadrupole and the kick,
and the one warning line per magnet and run when the sign is not the
particles'."""
import math

import numpy as np
import pytest

import Vireloc as V

PC = 150.0  # MeV/c
L, ANGLE, K1, KICK = 0.5, 0.05, 0.5, 1.0  # m, rad, 1/m^2, mrad


def electron(x=0.0, Q=-1.0):
    X = np.zeros((1, 6))
    X[0, 0], X[0, 5] = x, PC
    return V.Bunch6d(0.51099895, 1.0, Q, X)


def tracked(elements, bunch):
    line = V.Lattice()
    for e in elements:
        line.append(e)
    return line.track(bunch).get_phase_space("%x %xp")[0]


ROOT_K = math.sqrt(K1) * L
# An electron given -Pc follows the reference; given +Pc it bends the
# other way and leaves at about twice the angle, the bend's frame turning by
# -angle and the electron by +angle. The bend tracks exactly: the electron
# runs on its circle of radius rho curving towards +x until it meets the
# exit's radial plane, at 25.089 mm with x' = 100.46 mrad (the linear map of
# set_linear_map(True) gives 2 rho (cosh angle - 1) = 25.005 mm).
def reversed_bend_exit(L, angle):
    """Exit (x mm, x' mrad) of a particle that curves the other way."""
    from scipy.optimize import brentq
    rho = L / angle * 1000.0
    ux, uz = math.cos(angle), math.sin(angle)  # the exit's radial direction from the centre (-rho, 0)
    def off_plane(phi):
        x, z = rho * (1 - math.cos(phi)), rho * math.sin(phi)
        return (x + rho) * uz - z * ux
    phi = brentq(off_plane, 1e-12, 1.0)
    x, z = rho * (1 - math.cos(phi)), rho * math.sin(phi)
    return math.hypot(x + rho, z) - rho, 1000.0 * math.tan(phi + angle)


CASES = [
    ("bend", lambda P: V.SBend(L, ANGLE, P), 0.0, (0.0, 0.0), reversed_bend_exit(L, ANGLE)),
    ("quadrupole", lambda P: V.Quadrupole(L, P, K1), 1.0, (math.cos(ROOT_K), None), (math.cosh(ROOT_K), None)),
    ("corrector", lambda P: V.Corrector(0.0, P, KICK, 0.0), 0.0, (0.0, KICK), (0.0, -KICK)),
]


@pytest.mark.parametrize("name, make, x0, right, wrong", CASES, ids=[c[0] for c in CASES])
def test_an_electron_follows_its_magnet_only_with_a_negative_p_over_q(name, make, x0, right, wrong, capsys):
    for P, want, warns in [(-PC, right, False), (+PC, wrong, True)]:
        magnet = make(P)
        magnet.set_name("M1")
        x, xp = tracked([magnet], electron(x0))
        assert x == pytest.approx(want[0], abs=1e-9, rel=1e-9)
        if want[1] is not None:
            assert xp == pytest.approx(want[1], abs=1e-9, rel=1e-9)
        err = capsys.readouterr().err
        assert ("magnet 'M1' was given P/q = +150 MeV/c, for positive charges, but the beam holds negative ones"
                in err) == warns


def test_one_line_per_magnet_and_run_naming_its_place(capsys):
    inner = V.Lattice()
    inner.append(V.Drift(0.1))
    inner.append(V.Quadrupole(0.1, PC, K1))
    line = V.Lattice()
    line.append(V.SBend(L, ANGLE, -PC))  # the electrons' sign
    line.append(inner)
    line.append(V.SBend(L, ANGLE, float("nan")))  # takes the beam's P/q
    bunch = V.Bunch6d(0.51099895, 2.0, -1.0, np.array([[0, 0, 0, 0, 0, PC], [0.1, 0, 0, 0, 0, PC]], dtype=float))
    for _ in range(2):
        line.track(bunch)
        err = capsys.readouterr().err
        assert err.count("was given P/q") == 1
        assert "magnet element 1 of the lattice, element 1 of the lattice was given P/q = +150 MeV/c" in err
    # The NaN bend took -150 MeV/c from the electrons; positrons now meet
    # two bends of the other sign, the quadrupole of theirs.
    line.track(electron(Q=+1.0))
    err = capsys.readouterr().err
    assert "magnet element 0 of the lattice was given P/q = -150 MeV/c, for negative charges" in err
    assert "magnet element 2 of the lattice was given P/q = -150 MeV/c" in err
    assert err.count("was given P/q") == 2


def volume_of(*magnets):
    """A Volume holding the magnets one after the other, tracked by rk4."""
    vol = V.Volume()
    z = 0.0
    for m in magnets:
        vol.add_ref(m, 0, 0, z)
        z += m.get_length()
    vol.odeint_algorithm = "rk4"
    vol.dt_mm = 5.0
    return vol


def electron_t(x=0.0, Q=-1.0):
    return V.Bunch6dT(np.array([[x, 0, 0, 0, 0, PC, 0.51099895, Q, 1.0, 0.0]]))


def in_a_lattice(vol, bunch):
    line = V.Lattice()
    line.append(V.Drift(0.1))
    line.append_ref(vol)
    return line.track(bunch).get_phase_space("%x")[0][0]


# The roads into a Volume: its time-based run, its s-based form, and a
# Lattice that holds it; the exit x of an electron from 1 mm (mm) where the
# road gives the beam on the exit plane.
ROADS = [
    ("time-based", lambda vol, Q: vol.track(electron_t(1.0, Q)) and None),
    ("s-based", lambda vol, Q: vol.track(electron(1.0, Q)).get_phase_space("%x")[0][0]),
    ("in a lattice", lambda vol, Q: in_a_lattice(vol, electron(1.0, Q))),
]


@pytest.mark.parametrize("road", [r[1] for r in ROADS], ids=[r[0] for r in ROADS])
def test_a_volume_run_tells_of_each_magnet_given_the_other_sign_once_per_track(road, capsys):
    wrong = V.Quadrupole(L, +PC, K1)
    wrong.set_name("M1")
    right = V.Quadrupole(L, -PC, K1)
    right.set_name("M2")
    unnamed = V.Corrector(0.1, +PC, 0.0, 0.0)
    vol = volume_of(wrong, right, unnamed)
    for _ in range(2):
        x = road(vol, -1.0)
        err = capsys.readouterr().err
        assert err.count("was given P/q") == 2
        assert "magnet 'M1' was given P/q = +150 MeV/c, for positive charges, but the beam holds negative ones" in err
        assert "element 2 of the volume was given P/q = +150 MeV/c" in err
    # The telling changes no tracking: M1 defocuses the electron, M2
    # focuses it (the hard-edge doublet's map, to the field's fringes).
    if x is not None:
        k = math.sqrt(K1)
        defocus = np.array([[math.cosh(ROOT_K), math.sinh(ROOT_K) / k], [k * math.sinh(ROOT_K), math.cosh(ROOT_K)]])
        focus = np.array([[math.cos(ROOT_K), math.sin(ROOT_K) / k], [-k * math.sin(ROOT_K), math.cos(ROOT_K)]])
        drift = np.array([[1.0, 0.1], [0.0, 1.0]])
        assert x == pytest.approx((drift @ focus @ defocus @ [1.0, 0.0])[0], rel=2e-3)
    # Positrons meet M2 the other way.
    road(vol, +1.0)
    err = capsys.readouterr().err
    assert err.count("was given P/q") == 1
    assert "magnet 'M2' was given P/q = -150 MeV/c, for negative charges, but the beam holds positive ones" in err


def solenoid(P):
    s = V.Solenoid(L, 0.0, 0.0)
    s.set_KS(0.1, P)
    return s


# Every magnet that takes a P/q, tracked on its own (outside any Lattice or
# Volume run).
MAGNETS = [
    ("SBend", lambda P: V.SBend(L, ANGLE, P)),
    ("RBend", lambda P: V.RBend(L, ANGLE, P)),
    ("Quadrupole", lambda P: V.Quadrupole(L, P, K1)),
    ("Sextupole", lambda P: V.Sextupole(L, P, 1.0)),
    ("Multipole", lambda P: V.Multipole(L, P, [0.0, 0.1])),
    ("Corrector", lambda P: V.Corrector(0.0, P, KICK, 0.0)),
    ("Solenoid", solenoid),
]
WRONG = "magnet 'M1' was given P/q = +150 MeV/c, for positive charges, but the beam holds negative ones"


@pytest.mark.parametrize("make", [m[1] for m in MAGNETS], ids=[m[0] for m in MAGNETS])
def test_a_magnet_tracked_on_its_own_tells_of_the_other_sign_once_per_track(make, capsys):
    magnet = make(+PC)
    magnet.set_name("M1")
    # Each way of tracking it alone, twice running: one line each time.
    ways = [magnet.track, magnet.btrack, lambda b: magnet.track(V.Beam(b)), lambda b: magnet.btrack(V.Beam(b)),
            lambda b: magnet.track_table(V.Beam(b))]
    for track in ways * 2:
        track(electron(1.0))
        err = capsys.readouterr().err
        assert err.count("was given P/q") == 1
        assert WRONG in err
    # Inside a Lattice or a Volume, the run tells once, the magnet nothing more.
    tracked([magnet], electron(1.0))
    assert capsys.readouterr().err.count(WRONG) == 1
    volume_of(magnet).track(electron(1.0))
    assert capsys.readouterr().err.count(WRONG) == 1
    # Unnamed, it is named as tracked on its own; particles of its sign, or
    # a P/q of theirs, hear nothing.
    unnamed = make(+PC)
    unnamed.track(electron(1.0))
    assert "magnet tracked on its own was given P/q = +150 MeV/c" in capsys.readouterr().err
    unnamed.track(electron(1.0, Q=+1.0))
    make(-PC).track(electron(1.0))
    assert "was given P/q" not in capsys.readouterr().err
