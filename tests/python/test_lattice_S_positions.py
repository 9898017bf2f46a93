"""S of every element of a line: the running sum of the lengths before it, in
line order (nested lattices through their elements, a shared cell at its first
placement), and never an older line's after any change to the line or to an
element's length, whichever way it is made."""
import numpy as np
import pytest

import Vireloc as V


def running_S(lengths):
    """Entrance S of each length's element, summed in order as floats."""
    S, out = 0.0, []
    for L in lengths:
        out.append(S)
        S += L
    return out


def every_S(items):
    return [(e.get_S("entrance"), e.get_S("center"), e.get_S()) for e in items]


def expected(items, lengths):
    return [(S, S + 0.5 * L, S + L) for S, L in zip(running_S(lengths), lengths)]


class PyLength(V.UserElement):
    """A Python element whose length is a Python attribute."""

    def __init__(self, L):
        super().__init__(L)
        self.L = L

    def get_length(self):
        return self.L


def random_line(rng, n):
    line = V.Lattice()
    for k in range(n):
        L = float(rng.uniform(0.01, 3.0))
        line.append(V.Quadrupole(L, 0.1) if k % 3 else V.Drift(L))
    return line


def test_each_S_is_the_running_sum_of_the_lengths_before_it():
    rng = np.random.default_rng(7)
    line = random_line(rng, 300)
    items = list(line)
    lengths = [e.get_length() for e in items]
    assert every_S(items) == expected(items, lengths)  # bit for bit
    assert every_S(items) == expected(items, lengths)  # and again from what was kept


def test_nested_and_shared_cells_count_through_their_elements():
    cell = V.Lattice()
    for L in (0.3, 0.7, 0.1):
        cell.append(V.Drift(L))
    line = V.Lattice()
    line.append(V.Drift(0.25))
    line.append_ref(cell)
    line.append_ref(cell)  # the same cell again: its elements keep their first placement
    line.append(V.Drift(0.5))
    first, inner, last = line[0], list(cell), line[3]
    assert [e.get_S("entrance") for e in inner] == running_S([0.25, 0.3, 0.7, 0.1])[1:]
    assert line[1].get_S("entrance") == 0.25 and line[1].get_S() == 0.25 + cell.get_length()
    assert last.get_S("entrance") == running_S([0.25, 0.3, 0.7, 0.1, 0.3, 0.7, 0.1, 0.5])[-1]
    assert first.get_S() == 0.25
    lone = V.Drift(1.0)
    assert np.isnan(lone.get_S())


# Each change, made after every S was listed; the S listed afterwards are
# those of a fresh running sum.
def lengthen(line, items):
    items[2].set_length(items[2].get_length() + 0.125)


def insert_before(line, items):
    items[3].insert(V.Drift(0.375))


def remove(line, items):
    items[1].remove()


def replace(line, items):
    items[4].replace_with(V.Drift(2.5))


def append_inside(line, items):
    items[5].append(V.Drift(0.75))  # a nested cell grows


def python_length(line, items):
    items[6].L = 1.75  # no call into the library at all


@pytest.mark.parametrize("change", [lengthen, insert_before, remove, replace, append_inside,
                                    python_length])
def test_every_change_is_seen_by_the_next_S(change):
    cell = V.Lattice()
    cell.append(V.Drift(0.5))
    line = V.Lattice()
    for L in (1.0, 0.2, 0.3):
        line.append(V.Quadrupole(L, 0.2))
    line.append(V.Drift(0.6))
    line.append(V.Drift(0.9))
    line.append_ref(cell)
    line.append_ref(PyLength(0.4))
    line.append(V.Drift(1.1))
    items = list(line)
    before = [e.get_S() for e in items]
    change(line, items)
    leaves = []  # the line's elements as the line now walks them, with their lengths
    for e in line:
        leaves.extend(list(e) if isinstance(e, V.Lattice) else [e])
    entrances = running_S([e.get_length() for e in leaves])
    got = [e.get_S("entrance") for e in leaves]
    assert got == entrances
    assert [e.get_S("entrance") for e in line][-1] == entrances[-1]
    assert [e.get_S() for e in items] != before  # the change moved something


def test_lines_asked_in_turn_each_give_their_own_S():
    a, b = V.Lattice(), V.Lattice()
    for k in range(5):
        a.append(V.Drift(1.0 + k))
        b.append(V.Drift(0.5))
    pairs = list(zip(a, b))
    for _ in range(2):
        assert [(x.get_S(), y.get_S()) for x, y in pairs] == list(zip(running_S([1, 2, 3, 4, 5, 6])[1:],
                                                                     running_S([0.5] * 6)[1:]))
