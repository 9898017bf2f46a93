"""The class-wide boundary cell of the plasma: one cell behind the module
variable, the module functions and the class attribute."""
import pytest

import Vireloc as V

FIELDS = ("density", "Px", "Py", "Pz")


def cell(*values):
    c = V.Plasma.Cell()
    for name, v in zip(FIELDS, values):
        setattr(c, name, v)
    return c


def values(c):
    return tuple(getattr(c, name) for name in FIELDS)


@pytest.fixture(autouse=True)
def restore_the_boundary_cell():
    saved = values(V.cvar.Plasma_null_cell)
    yield
    V.Plasma_null_cell_set(cell(*saved))


def test_all_zero_at_load_time():
    assert values(V.Plasma_null_cell_get()) == (0.0, 0.0, 0.0, 0.0)


WRITERS = {
    "cvar": lambda c: setattr(V.cvar, "Plasma_null_cell", c),
    "function": V.Plasma_null_cell_set,
    "class attribute": lambda c: setattr(V.Plasma, "null_cell", c),
    "instance attribute": lambda c: setattr(V.Plasma(), "null_cell", c),
}
READERS = {
    "cvar": lambda: V.cvar.Plasma_null_cell,
    "function": V.Plasma_null_cell_get,
    "class attribute": lambda: V.Plasma.null_cell,
    "instance attribute": lambda: V.Plasma().null_cell,
}


@pytest.mark.parametrize("write", WRITERS.values(), ids=WRITERS.keys())
def test_every_path_writes_the_one_cell_every_path_reads(write):
    before = [read() for read in READERS.values()]
    new = cell(1e15, 0.25, -0.5, 2.0)
    write(new)
    new.density = 7.0  # the whole cell was copied in, the source stays apart
    for read in READERS.values():
        assert values(read()) == (1e15, 0.25, -0.5, 2.0)
    # what was read before refers to the cell itself, not to a copy
    assert all(values(b) == (1e15, 0.25, -0.5, 2.0) for b in before)
    assert not V.cvar.Plasma_null_cell.thisown


def test_assigning_back_what_was_read_changes_nothing():
    V.Plasma_null_cell_set(cell(3.0, 1.0, 2.0, 4.0))
    assert V.Plasma_null_cell_set(V.cvar.Plasma_null_cell) is None
    assert values(V.Plasma.null_cell) == (3.0, 1.0, 2.0, 4.0)


@pytest.mark.parametrize("write", WRITERS.values(), ids=WRITERS.keys())
@pytest.mark.parametrize("bad, message", [
    (None, "^invalid null reference in variable 'Plasma::null_cell' of type 'Plasma::Cell'$"),
    (3, "^in variable 'Plasma::null_cell' of type 'Plasma::Cell'$"),
    (V.Plasma(), "^in variable 'Plasma::null_cell' of type 'Plasma::Cell'$"),
])
def test_refusals_leave_the_cell_as_it_was(write, bad, message):
    V.Plasma_null_cell_set(cell(3.0, 1.0, 2.0, 4.0))
    with pytest.raises(TypeError, match=message):
        write(bad)
    assert values(V.Plasma.null_cell) == (3.0, 1.0, 2.0, 4.0)


@pytest.mark.parametrize("owner", [V.cvar, V.Plasma, V.Plasma()], ids=["cvar", "class", "instance"])
def test_deletion_is_refused(owner):
    name = "Plasma_null_cell" if owner is V.cvar else "null_cell"
    with pytest.raises(TypeError, match="^in variable 'Plasma::null_cell' of type 'Plasma::Cell'$"):
        delattr(owner, name)
    assert values(V.Plasma.null_cell) == (0.0, 0.0, 0.0, 0.0)
