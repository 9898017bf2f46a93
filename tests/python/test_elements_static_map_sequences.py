"""The static field maps take their tables as NumPy arrays or as (nested)
Python lists and tuples of numbers, with the same result; anything that is
not a sequence of numbers is refused with a TypeError and changes nothing."""
import numpy as np
import pytest

import Vireloc as V

BZ = [0.1, 0.2, 0.3, 0.25, 0.05]
BR = np.outer(np.linspace(0, 1, 5), np.linspace(0, 0.01, 4))
BZ2 = np.outer(np.linspace(1, 2, 5), np.ones(4)) * 0.1
PHI = np.arange(4 * 4 * 5, dtype=float).reshape(4, 4, 5) ** 1.5


def nested_tuple(a):
    return tuple(nested_tuple(r) for r in a) if isinstance(a, list) else a


# Each case: the constructor from an array form of the tables.
CASES = {
    "1d": lambda f: V.Static_Magnetic_FieldMap_1d(f(np.array(BZ)), 0.001),
    "1d_CINT": lambda f: V.Static_Magnetic_FieldMap_1d_CINT(f(np.array(BZ)), 0.001, 0.003),
    "2d": lambda f: V.Static_Magnetic_FieldMap_2d(f(BR), f(BZ2), 0.002, 0.001),
    "2d_CINT": lambda f: V.Static_Magnetic_FieldMap_2d_CINT(f(BR), f(BZ2), 0.002, 0.001),
    "electric": lambda f: V.Static_Electric_FieldMap(f(PHI), -0.0015, -0.0015, 0.001, 0.001, 0.001),
    "electric from E": lambda f: V.Static_Electric_FieldMap(f(PHI), f(2 * PHI), f(PHI[::-1]), -0.0015, -0.0015, 0.001,
                                                            0.001, 0.001),
    "magnetic": lambda f: V.Static_Magnetic_FieldMap(f(PHI), f(2 * PHI), f(PHI[:, ::-1]), f(0.5 * PHI), -0.0015,
                                                     -0.0015, 0.001, 0.001, 0.001),
    "magnetic from B": lambda f: V.Static_Magnetic_FieldMap(f(1e-3 * PHI), f(2e-3 * PHI), f(1e-3 * PHI[::-1]), -0.0015,
                                                            -0.0015, 0.001, 0.001, 0.001),
}
FORMS = {
    "list": lambda a: a.tolist(),
    "tuple": lambda a: nested_tuple(a.tolist()),
    "list of ints": lambda a: np.rint(1000 * a).astype(int).tolist(),
}
POINTS = [(0.3, -0.2, 0.5), (1.0, 0.4, 2.2), (0.0, 0.0, 1.7)]  # mm


def fields(m):
    return np.array([np.concatenate([np.ravel(v) for v in m.get_field(*p, 0.0)]) for p in POINTS])


@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("case", CASES)
def test_a_sequence_gives_the_map_of_its_array(case, form):
    make, f = CASES[case], FORMS[form]
    expected = make(np.asarray) if form != "list of ints" else make(lambda a: np.asarray(f(a)))
    np.testing.assert_array_equal(fields(make(f)), fields(expected))


@pytest.mark.parametrize("bad", [["0.1", "0.2", "0.3"], [0.1, None, 0.3], [0.1, [0.2], 0.3], "0.123", 0.1, None,
                                 [1j, 2j, 3j]])
def test_what_is_not_a_sequence_of_numbers_is_refused(bad):
    with pytest.raises((TypeError, ValueError)) as e:
        V.Static_Magnetic_FieldMap_1d(bad, 0.001)
    # Texts and objects that are not numbers are type errors.
    if not (isinstance(bad, list) and isinstance(bad[1], list)):
        assert e.type is TypeError


def test_a_refused_sequence_leaves_the_map_as_it_was():
    m = CASES["electric"](np.asarray)
    before = fields(m)
    E = PHI.tolist()
    E[1][2][3] = "x"
    with pytest.raises(TypeError):
        m.set_Ex_Ey_Ez(PHI.tolist(), PHI.tolist(), E)
    np.testing.assert_array_equal(fields(m), before)
    m.set_Ex_Ey_Ez(PHI.tolist(), PHI.tolist(), PHI.tolist())
    np.testing.assert_array_equal(fields(m), fields(V.Static_Electric_FieldMap(PHI, PHI, PHI, -0.0015, -0.0015, 0.001, 0.001, 0.001)))
