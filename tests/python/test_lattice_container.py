"""Lattices as Python containers: items of their own class, name patterns,
iteration, copies and shares, editing through the elements."""
import gc

import numpy as np
import pytest

import Vireloc as V


def drift(L, name=""):
    d = V.Drift(L)
    d.set_name(name)
    return d


def sample_lattice():
    """D1, a nested lattice ARC (D2, screen S1), Q1, an unnamed screen."""
    arc = V.Lattice()
    arc.set_name("ARC")
    arc.append(drift(1.0, "D2"))
    s = V.Screen()
    s.set_name("S1")
    arc.append(s)
    lat = V.Lattice()
    lat.append(drift(1.0, "D1"))
    lat.append_ref(arc)
    lat.append(drift(0.5, "Q1"))
    lat.append(V.Screen())
    return lat


def test_items_are_of_their_own_class_and_iteration_ends():
    lat = sample_lattice()
    assert len(lat) == lat.size() == 4
    assert [type(e).__name__ for e in lat] == ["Drift", "Lattice", "Drift", "Screen"]
    assert [e.get_name() for e in lat[1]] == ["D2", "S1"]
    assert isinstance(lat[1][1], V.Screen)
    it = iter(lat)
    assert [next(it).get_name() for _ in range(4)] == ["D1", "ARC", "Q1", ""]
    with pytest.raises(StopIteration):
        next(it)
    assert repr(lat) == "<Lattice: 4 elements, 2.5 m>"
    assert repr(lat[1]) == "<Lattice: 2 elements, 1 m>"
    assert repr(V.Lattice()) == "<Lattice: 0 elements, 0 m>"


def test_items_share_the_element_and_keep_the_lattice_alive():
    lat = sample_lattice()
    lat[0].set_name("renamed")
    assert lat[0].get_name() == "renamed"
    inner = sample_lattice()[1][0]  # both lattices are temporaries: the item holds them
    gc.collect()
    assert inner.get_S() == pytest.approx(2.0)
    items = iter(sample_lattice())
    gc.collect()
    assert [e.get_length() for e in items] == [1.0, 1.0, 0.5, 0.0]
    # A snapshot: editing the lattice while iterating neither crashes nor
    # changes what the iteration visits.
    lat = sample_lattice()
    seen = []
    for e in lat:
        seen.append(e.get_name())
        if e.get_name() == "D1":
            lat[3].remove()
            lat.append(drift(2.0, "late"))
    assert seen == ["D1", "ARC", "Q1", ""]
    assert [e.get_name() for e in lat] == ["D1", "ARC", "Q1", "late"]


@pytest.mark.parametrize(
    "pattern, names",
    [("D*", ["D1", "D2"]), ("?1", ["D1", "S1", "Q1"]), ("[AQ]*", ["ARC", "Q1"]), ("nothing", [])],
)
def test_name_patterns_reach_into_nested_lattices(pattern, names):
    lat = sample_lattice()
    found = lat.get_elements_by_name(pattern)
    found = found if isinstance(found, list) else [found]
    assert [e.get_name() for e in found] == names
    keyed = lat[pattern]
    assert keyed == [] if not names else True
    if len(names) == 1:
        assert keyed.get_name() == names[0]


def test_one_match_is_the_element_itself():
    lat = sample_lattice()
    arc = lat["ARC"]
    assert isinstance(arc, V.Lattice) and arc.size() == 2
    assert isinstance(lat["S1"], V.Screen)


@pytest.mark.parametrize("key", [-5, 4, 100, 2**40, 2**70])
def test_index_out_of_range(key):
    lat = sample_lattice()
    with pytest.raises(RuntimeError, match="^error: index out of range$") as e:
        lat[key]
    assert isinstance(e.value, IndexError)
    assert lat.size() == 4
    with pytest.raises(RuntimeError, match="index out of range"):
        V.Lattice()[0]


@pytest.mark.parametrize("key", [1.5, None, (0, 1)])
def test_index_of_the_wrong_kind(key):
    with pytest.raises(TypeError, match="Lattice indices must be integers, slices or name patterns"):
        sample_lattice()[key]


def test_typed_collections_are_lists_of_their_class():
    lat = sample_lattice()
    assert [d.get_name() for d in lat.get_drifts()] == ["D1", "D2", "Q1"]
    assert all(isinstance(s, V.Screen) for s in lat.get_screens()) and len(lat.get_screens()) == 2
    assert [l.get_name() for l in lat.get_lattices()] == ["ARC"]
    assert V.Lattice().get_drifts() == []
    assert lat.get_volumes() == [] and V.Lattice().get_volumes() == []
    magnets = V.Lattice()
    magnets.append(V.Quadrupole(0.5, 1000.0, 0.3))
    inner = V.Lattice()
    inner.append(V.Corrector())
    inner.append(V.Multipole())
    magnets.append(inner)
    magnets.append(V.Sextupole())
    assert [type(q) for q in magnets.get_quadrupoles()] == [V.Quadrupole]
    assert [type(m) for m in magnets.get_multipoles()] == [V.Corrector, V.Multipole]
    assert [type(c) for c in magnets.get_correctors()] == [V.Corrector]
    assert magnets.get_ncorrectors() == 1
    assert len(magnets.get_sextupoles()) == 1 and magnets.get_sbends() == []


def test_append_copies_and_append_ref_shares():
    d = drift(1.0, "shared")
    lat = V.Lattice()
    lat.append(d)
    lat.append_ref(d)
    d.set_name("changed")
    assert [e.get_name() for e in lat] == ["shared", "changed"]
    copy = V.Lattice(lat)
    copy[1].set_name("copy's own")
    assert d.get_name() == "changed"
    other = V.Lattice()
    other.append(drift(5.0))
    other.__assign__(lat)
    assert other.get_length() == 2.0 and other.size() == 2
    twice = V.Lattice()
    twice.insert(lat)
    twice.insert_ref(lat)
    assert twice.size() == 4 and twice.get_length() == 4.0


def test_editing_through_the_elements(capsys):
    d1, d2, d3 = drift(1.0, "D1"), drift(1.0, "D2"), drift(1.0, "D3")
    lat = V.Lattice()
    for d in (d1, d2, d3):
        lat.append_ref(d)
    assert (d2.get_S(), d2.get_S("entrance"), d2.get_S("center")) == (2.0, 1.0, 1.5)
    d2.insert(drift(0.5, "before"))
    d2.insert_ref_after(drift(0.25, "after"), 0, 0, 0, 0, 0, 0)
    d3.replace_with(drift(2.0, "new"))
    d1.remove()
    assert [e.get_name() for e in lat] == ["before", "D2", "after", "D3"]
    assert lat.get_length() == pytest.approx(3.75)
    assert np.isnan(d1.get_S()) and np.isnan(d3.get_S())
    capsys.readouterr()
    d1.set_offsets(0.001, 0.0, 0.0)
    d2.set_offsets(3.0)  # a single number is no frame
    err = capsys.readouterr().err
    assert "Element::set_offsets() can be used only for elements placed in a Lattice or in a Volume." in err
    assert "7 values" in err
    d2.set_offsets(0.001, 0.002, 0.0)
    f = d2.get_offsets()
    assert f.get_origin()[:2] == pytest.approx([1.0, 2.0])


def test_a_lattice_cannot_contain_itself():
    lat = sample_lattice()
    for into in (lat, lat[1]):
        with pytest.raises(ValueError, match="a Lattice cannot contain itself"):
            into.append_ref(lat)
    assert lat.size() == 4 and lat.get_length() == 2.5
    lat.append(lat)  # a copy of itself is fine
    assert lat.size() == 5 and lat.get_length() == 5.0


def test_settings_of_the_lattice():
    lat = sample_lattice()
    assert lat.verbosity == 0 and lat.get_tt_nsteps() == -1
    lat.verbosity = 2
    assert lat.verbosity == 2
    assert lat.get_width() == np.inf
    lat.set_width(0.02)
    assert lat[0].get_width() == pytest.approx(0.02)


class PyElement(V.UserElement):
    def track(self, bunch):
        bunch.drift(self.get_length())


class PyField(V.UserField):
    def get_field(self, x, y, z, t):
        return (np.zeros(3), np.zeros(3))


def odd_classes():
    """(element, how it is inserted, the class it must come back as)"""
    own_element, own_field = PyElement(0.5), PyField(0.5)
    return [
        (V.ConstantField(0.5), "append", V.ConstantField),
        (V.BroadbandDielectricStructure(-0.003, -0.002, 0.001, 0.001, 0.002, 0.012, 0.0, 60.0, 1), "append",
         V.BroadbandDielectricStructure),
        (V.UserElement(0.5), "append", V.UserElement),
        (V.UserField(0.5), "append", V.UserField),
        (PyElement(0.5), "append", V.UserElement),   # the library's copy
        (PyField(0.5), "append", V.UserField),
        (own_element, "append_ref", own_element),     # the Python object itself
        (own_field, "append_ref", own_field),
    ]


def test_elements_of_every_class_come_back_from_lattices_and_volumes():
    cases = odd_classes()
    lat, vol = V.Lattice(), V.Volume()
    for k, (e, how, _) in enumerate(cases):
        e.set_name("E%d" % k)
        getattr(lat, how)(e)
        (vol.add if how == "append" else vol.add_ref)(e)
    outer = V.Lattice()
    outer.append_ref(lat)

    def is_expected(item, expected):
        return item is expected if not isinstance(expected, type) else type(item) is expected

    for k, (_, _, expected) in enumerate(cases):
        for item in (lat[k], list(lat)[k], lat["E%d" % k], outer.get_lattices()[0][k], vol[k], vol["E%d" % k]):
            assert is_expected(item, expected), (k, item)
            assert item.get_name() == "E%d" % k
        # a clone is the library's copy, given back as its class
        want = expected if isinstance(expected, type) else [c for c in (V.UserElement, V.UserField)
                                                            if isinstance(expected, c)][0]
        assert type(lat[k].clone()) is want
    # the copy of a Python element still runs the Python methods
    B = V.Bunch6d(938.272, 1.0, 1.0, np.array([[1.0, 2.0, 0.0, 0.0, 0.0, 1000.0]]))
    lat[4].track(B)
    assert B.get_phase_space("%x")[0, 0] == pytest.approx(2.0)


def test_every_element_class_is_given_back_as_itself_before_its_bases():
    order = V._element_classes()
    library = [c for c in vars(V).values() if isinstance(c, type) and issubclass(c, V.Element)]
    assert set(library) <= set(order)
    for i, c in enumerate(order):
        assert not any(issubclass(c, later) and c is not later for later in order[:i]), c


def test_volumes_in_line_order_through_nested_lattices():
    def named(obj, name):
        obj.set_name(name)
        return obj

    outer = named(V.Volume(), "V1")
    outer.add_ref(named(V.Volume(), "V2"))  # places V2's elements, not V2
    inner = named(V.Lattice(), "ARC")
    inner.append(V.Drift(1.0))
    inner.append(named(V.Volume(), "V3"))
    line = V.Lattice()
    line.append(named(V.Volume(), "V0"))
    line.append_ref(outer)
    line.append_ref(inner)
    found = line.get_volumes()
    assert all(type(v) is V.Volume for v in found)
    assert [v.get_name() for v in found] == ["V0", "V1", "V3"]
    found[1].set_name("changed")  # the items share the volumes of the line
    assert outer.get_name() == "changed"
