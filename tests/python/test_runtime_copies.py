"""copy.copy and copy.deepcopy give independent objects, changed on either
side without the other seeing it; pickling is refused naming the class."""
import copy
import pickle

import numpy as np
import pytest

import Vireloc as V


def a_bunch():
    rows = np.tile([1.0, 0.5, -1.0, 0.25, 0.0, 100.0], (4, 1))
    return V.Bunch6d(V.electronmass, 0.0, -1, rows)


def a_lattice():
    lattice = V.Lattice()
    lattice.append(V.Quadrupole(0.5, 1.0))
    return lattice


def grow(lattice):
    lattice.append(V.Drift(1.0))


def quad_of(lattice):
    return lattice[0]


# (kind, make, change one side, read what the change touches)
KINDS = [
    ("Bunch6d", a_bunch, lambda b: b.set_S(5.0), lambda b: b.get_S()),
    ("Bunch6dT", lambda: V.Bunch6dT(a_bunch()), lambda b: b.set_coasting(5.0), lambda b: b.coasting()),
    ("Quadrupole", lambda: V.Quadrupole(0.5, 1.0), lambda q: q.set_strength(5.0), lambda q: q.get_strength()),
    ("Drift", lambda: V.Drift(1.0), lambda d: d.set_length(5.0), lambda d: d.get_length()),
    ("Lattice", a_lattice, grow, lambda l: l.size()),
    ("Lattice element", a_lattice, lambda l: quad_of(l).set_strength(5.0), lambda l: quad_of(l).get_strength()),
    ("Particle", lambda: V.Particle(1, 2, 3, 4, 5, 6), lambda p: setattr(p, "x", 9.0), lambda p: p.x),
    ("Beam", lambda: V.Beam(a_bunch()), lambda b: b.append(a_bunch()), lambda b: b.size()),
]


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("kind,make,change,read", KINDS, ids=[k[0] for k in KINDS])
def test_a_copy_is_independent(kind, make, change, read, copier):
    original = make()
    before = read(original)
    duplicate = copier(original)
    assert type(duplicate) is type(original) and duplicate is not original
    assert read(duplicate) == before
    change(original)
    assert read(duplicate) == before
    assert read(original) != before
    other = make()
    duplicate = copier(other)
    change(duplicate)
    assert read(other) == before


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_a_copied_particle_of_a_bunch_is_its_own(copier):
    bunch = a_bunch()
    particle = copier(bunch[1])
    particle.x = 7.0
    assert bunch[1].x == 1.0
    bunch[1].x = 3.0
    assert particle.x == 7.0


def test_copies_track_as_their_source():
    lattice, bunch = a_lattice(), a_bunch()
    reference = lattice.track(bunch).get_phase_space()
    np.testing.assert_array_equal(copy.deepcopy(lattice).track(copy.copy(bunch)).get_phase_space(), reference)


class MyElement(V.UserElement):
    def track(self, bunch):
        pass


@pytest.mark.parametrize("make", [lambda: MyElement(1.0), lambda: V.Frame()], ids=["python-subclass", "Frame"])
@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
def test_objects_without_a_copy_of_their_own_refuse(make, copier):
    obj = make()
    with pytest.raises(TypeError, match=f"cannot copy '{type(obj).__name__}' object"):
        copier(obj)


@pytest.mark.parametrize("make", [a_bunch, a_lattice, lambda: V.Quadrupole(0.5, 1.0), lambda: V.Particle()],
                         ids=["Bunch6d", "Lattice", "Quadrupole", "Particle"])
def test_pickle_names_the_class(make):
    obj = make()
    with pytest.raises(TypeError, match=f"cannot pickle '{type(obj).__name__}' object"):
        pickle.dumps(obj)
