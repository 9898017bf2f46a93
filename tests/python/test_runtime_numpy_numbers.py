"""NumPy numbers (the scalars of indexing, argsort and float32 files, and
0-d arrays) are taken wherever a Python number is taken, as the same value."""
import numpy as np
import pytest

import Vireloc as V

REALS = [np.float64(0.75), np.float32(0.75), np.float16(0.75), np.longdouble(0.75), np.array(0.75),
         np.array(0.75, dtype=np.float32)]
INTEGERS = [np.int64(2), np.int32(2), np.int16(2), np.uint8(2), np.uint64(2), np.intp(2), np.array(2),
            np.array(2, dtype=np.int32), np.argsort([1.0, 3.0, 2.0])[1]]


def a_bunch(n=4):
    rows = np.tile([1.0, 0.0, 0.0, 0.0, 0.0, 100.0], (n, 1))
    rows[:, 0] = np.arange(n)
    return V.Bunch6d(V.electronmass, 0.0, -1, rows)


def a_lattice():
    lattice = V.Lattice()
    for length in (1.0, 2.0, 3.0):
        lattice.append(V.Drift(length))
    return lattice


# (what, call on a number, what the call must give or store)
REAL_CALLS = [
    ("Drift", lambda v: V.Drift(v).get_length()),
    ("Quadrupole", lambda v: V.Quadrupole(v, v).get_strength()),
    ("set_strength", lambda v: _set(V.Quadrupole(1.0, 1.0), "set_strength", v).get_strength()),
    ("set_length", lambda v: _set(V.Quadrupole(1.0, 1.0), "set_length", v).get_length()),
    ("set_S", lambda v: _set(a_bunch(), "set_S", v).get_S()),
]
INTEGER_CALLS = [
    ("B[i]", lambda i: a_bunch()[i].x, 2.0),
    ("get_particle", lambda i: a_bunch().get_particle(i).x, 2.0),
    ("Lattice[i]", lambda i: a_lattice()[i].get_length(), 3.0),
    ("Bunch6d(n)", lambda i: a_bunch(0).__class__(i).size(), 2),
    ("Drift", lambda i: V.Drift(i).get_length(), 2.0),
]


def _set(obj, name, value):
    getattr(obj, name)(value)
    return obj


@pytest.mark.parametrize("value", REALS, ids=repr)
@pytest.mark.parametrize("what,call", REAL_CALLS, ids=[c[0] for c in REAL_CALLS])
def test_real_numbers(what, call, value):
    assert call(value) == pytest.approx(float(value), rel=1e-15)


@pytest.mark.parametrize("value", INTEGERS, ids=repr)
@pytest.mark.parametrize("what,call,expected", INTEGER_CALLS, ids=[c[0] for c in INTEGER_CALLS])
def test_integer_numbers(what, call, expected, value):
    assert call(value) == expected


@pytest.mark.parametrize("value", INTEGERS[:3], ids=repr)
def test_thread_count(value):
    saved = V.cvar.number_of_threads
    try:
        V.cvar.number_of_threads = value
        assert V.cvar.number_of_threads == 2
    finally:
        V.cvar.number_of_threads = saved


def test_bunch_of_n_particles_from_a_numpy_count():
    # Read as a count, not as a one-number matrix.
    assert a_bunch(0).__class__(np.int64(3)).size() == 3


# Refused as the Python numbers of the same kind are refused.
@pytest.mark.parametrize("call,value,error", [
    (lambda v: a_bunch()[v], np.float32(1.0), TypeError),
    (lambda v: a_bunch().get_particle(v), np.array(1.5), TypeError),
    (lambda v: a_bunch().get_particle(v), np.int64(-1), OverflowError),
    (lambda v: V.Drift(v), np.complex128(1.0), TypeError),
    (lambda v: V.Drift(v), np.array([1.0]), TypeError),
    (lambda v: setattr(V.cvar, "number_of_threads", v), np.float64(2.0), TypeError),
], ids=["float-index", "0d-float-index", "negative-count", "complex", "1-element-array", "float-threads"])
def test_refused_like_python_numbers(call, value, error):
    saved = V.cvar.number_of_threads
    try:
        with pytest.raises(error):
            call(value)
    finally:
        V.cvar.number_of_threads = saved
    assert V.cvar.number_of_threads == saved
