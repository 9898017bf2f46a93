"""What the space-charge engines and frozen fields refuse or report: a
particle with a non-finite charge or count, cathode mirrors that are not a
place and a rotation, boundary sizes the kernels cannot take, and particles
outside the pipe or the plates' gap. A refusal raises and changes nothing."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = V.cvar.protonmass


def bunch_t(X, mass=MP, Q=1.0, N=1.0):
    X = np.atleast_2d(np.asarray(X, dtype=float))
    M = np.zeros((len(X), 10))
    M[:, 0:6:2] = X
    M[:, 5] = 1.0
    M[:, 6], M[:, 7], M[:, 8] = mass, Q, N
    return V.Bunch6dT(M)


def points(n=40, seed=2):
    return np.random.default_rng(seed).normal(0, 1.0, (n, 3))


ENGINES = {
    "free": lambda: V.SpaceCharge_PIC_FreeSpace(8, 8, 8),
    "pipe": lambda: V.SpaceCharge_PIC_LongCylinder(8, 8, 8, 0.01),
    "plates": lambda: V.SpaceCharge_PIC_HorizontalPlates(8, 8, 8, 0.01),
    "pairs": lambda: V.SpaceCharge_P2P(),
}
FIELDS = {
    "field": lambda b: V.SpaceCharge_Field(b, 8, 8, 8),
    "field pipe": lambda b: V.SpaceCharge_Field_LongCylinder(b, 8, 8, 8, 1, 0.01),
    "field plates": lambda b: V.SpaceCharge_Field_HorizontalPlates(b, 8, 8, 8, 1, 0.01),
}


@pytest.mark.parametrize("attr, value", [("Q", math.nan), ("Q", math.inf), ("N", math.nan), ("N", -math.inf)])
@pytest.mark.parametrize("kind", list(ENGINES) + list(FIELDS))
def test_non_finite_charge_or_count_is_refused(kind, attr, value):
    b = bunch_t(points())
    setattr(b[3], attr, value)
    with pytest.raises(RuntimeError, match="particle 3 has a non-finite .*charge or count"):
        if kind in ENGINES:
            ENGINES[kind]().compute_force(b)
        else:
            FIELDS[kind](b)
    # A particle the selection leaves out (lost) is not looked at.
    b[3].t_lost = 0.0
    if kind in ENGINES:
        F = ENGINES[kind]().compute_force(b)
        assert np.all(F[3] == 0) and np.all(np.isfinite(F))
    else:
        assert np.all(np.isfinite(FIELDS[kind](b).get_field(0.1, 0.2, 0.3, 0.0)[0]))


NO_MIRROR = [math.nan, math.nan, math.nan, 1.0, 0.0, 0.0, 0.0]


@pytest.mark.parametrize("args", [
    (math.nan,), (math.inf,), (0.0, -math.inf, 0.1), (math.nan, 0.0, 0.1),
    (0.0, 0.0, 0.1, math.nan, 0.0, 0.0), (0.0, 0.0, 0.1, 0.0, math.inf, 0.0),
    (np.array([0.0, 0.0, 100.0, 0.0, 0.0, 0.0, 0.0]),),
    (np.array([0.0, 0.0, 100.0, math.nan, 0.0, 0.0, 0.0]),),
    (np.array([0.0, math.inf, 100.0, 1.0, 0.0, 0.0, 0.0]),),
    (np.array([0.0, math.nan, 100.0, 1.0, 0.0, 0.0, 0.0]),),
    (np.array([[math.inf]]),),
])
def test_mirror_that_is_no_place_or_rotation_is_refused(args):
    e = V.SpaceCharge_PIC_FreeSpace(4, 4, 4)
    e.set_mirror(0.0, 0.0, 0.2, 0.1, 0.2, 0.3)
    before = e.get_mirror()
    with pytest.raises(RuntimeError, match="cathode mirror"):
        e.set_mirror(*args)
    np.testing.assert_array_equal(e.get_mirror(), before)


@pytest.mark.parametrize("rotation, unit", [
    ((2.0, 0.0, 0.0, 0.0), (1.0, 0.0, 0.0, 0.0)),
    ((1.0, 1.0, 1.0, 1.0), (0.5, 0.5, 0.5, 0.5)),
    ((0.0, 0.0, 0.0, -1e-300), (0.0, 0.0, 0.0, -1.0)),
    ((3e200, 0.0, 4e200, 0.0), (0.6, 0.0, 0.8, 0.0)),
])
def test_mirror_rotation_is_normalised(rotation, unit):
    e = V.SpaceCharge_PIC_FreeSpace(4, 4, 4)
    e.set_mirror(np.array([1.0, 2.0, 3.0, *rotation]))
    np.testing.assert_allclose(e.get_mirror()[0], [1.0, 2.0, 3.0, *unit], rtol=1e-15, atol=0)


def test_mirror_of_nan_origin_removes_the_cathode():
    e = V.SpaceCharge_PIC_FreeSpace(8, 8, 8)
    b = bunch_t(points() + (0, 0, 5.0))
    free = e.compute_force(b)
    e.set_mirror(0.0)
    assert not np.array_equal(e.compute_force(b), free)
    e.set_mirror(np.array(NO_MIRROR))
    np.testing.assert_array_equal(e.get_mirror(), [NO_MIRROR])
    np.testing.assert_array_equal(e.compute_force(b), free)


BOUNDARIES = [
    (lambda v: V.SpaceCharge_PIC_LongCylinder(8, 8, 8, v), "set_aperture", "get_aperture", "pipe radius"),
    (lambda v: V.SpaceCharge_PIC_HorizontalPlates(8, 8, 8, v), "set_half_gap", "get_half_gap", "half gap"),
    (lambda v: V.SpaceCharge_Field_LongCylinder(bunch_t(points()), 8, 8, 8, 1, v), None, "get_aperture", "pipe radius"),
    (lambda v: V.SpaceCharge_Field_HorizontalPlates(bunch_t(points()), 8, 8, 8, 1, v), None, "get_hgap", "half gap"),
]


@pytest.mark.parametrize("make, setter, getter, word", BOUNDARIES)
@pytest.mark.parametrize("bad", [5e-324, 1e-12, 0.0, -0.01, math.nan, math.inf, 1e308])
def test_boundary_sizes_the_kernels_cannot_take_are_refused(make, setter, getter, word, bad):
    with pytest.raises(RuntimeError, match=word + ".* must be finite and at least 1e-9 m"):
        make(bad)
    good = make(0.02)
    if setter:
        with pytest.raises(RuntimeError, match=word):
            getattr(good, setter)(bad)
    assert getattr(good, getter)() == 0.02


@pytest.mark.parametrize("make, setter, getter, word", BOUNDARIES[:2])
def test_smallest_boundary_gives_finite_forces(make, setter, getter, word):
    F = make(1e-9).compute_force(bunch_t(points() * 1e-7))
    assert np.all(np.isfinite(F)) and np.any(F != 0)


@pytest.mark.parametrize("run, where", [
    (lambda b: V.SpaceCharge_PIC_LongCylinder(8, 8, 8, 0.002).compute_force(b), "pipe radius 2 mm"),
    (lambda b: V.SpaceCharge_PIC_HorizontalPlates(8, 8, 8, 0.002).compute_force(b), "half gap 2 mm"),
    (lambda b: V.SpaceCharge_Field_LongCylinder(b, 8, 8, 8, 1, 0.002), "pipe radius 2 mm"),
    (lambda b: V.SpaceCharge_Field_HorizontalPlates(b, 8, 8, 8, 1, 0.002), "half gap 2 mm"),
])
def test_particles_outside_the_boundary_are_counted_once_per_call(run, where, capsys):
    X = np.random.default_rng(4).normal(0, 0.3, (1000, 3))
    run(bunch_t(X))
    assert "outside" not in capsys.readouterr().err
    X[[10, 20, 30], 1] = (5.0, -5.0, 2.5)
    run(bunch_t(X))
    err = capsys.readouterr().err
    assert err.count("outside") == 1 and "3 particles lie farther than the " + where in err


def test_frozen_field_reports_a_few_far_particles(capsys):
    X = np.random.default_rng(5).normal(0, 1.0, (20_000, 3))
    V.SpaceCharge_Field(bunch_t(X), 16, 16, 16)
    assert "space charge" not in capsys.readouterr().err
    X[3] = (0, 0, 1e6)
    V.SpaceCharge_Field(bunch_t(X), 16, 16, 16)
    err = capsys.readouterr().err
    assert err.count("100 times the bunch's rms size") == 1 and "along z" in err
