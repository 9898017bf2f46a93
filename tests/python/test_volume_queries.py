"""Queries, visitors and random misalignment of the elements of a Volume
from Python. Offsets are read back from the field the volume sums: a
quadrupole moved by (dx, dy) gives at the nominal axis the field that it had
at (-dx, -dy)."""
import numpy as np
import pytest

import Vireloc as V


def named(e, name):
    e.set_name(name)
    return e


def small_volume():
    v = V.Volume()
    v.add(named(V.Quadrupole(0.2, 1.0), "QF"), 0, 0, 0)
    v.add(named(V.Bpm(), "BPM1"), 0, 0, 0.25)
    v.add(named(V.Corrector(0.1), "Qcor"), 0, 0, 0.3)
    v.add(named(V.Solenoid(0.2, 0.05, 0.02), "SOL"), 0, 0, 0.5)
    v.add(named(V.Drift(0.3), "D1"), 0, 0, 0.8)
    v.add(named(V.Screen(), "scr"), 0, 0, 1.2)
    return v


def test_typed_lists_counts_and_name_patterns():
    v = small_volume()
    assert v.get_nbpms() == 1 and v.get_ncorrectors() == 1
    assert [type(e).__name__ for e in v.get_quadrupoles()] == ["Quadrupole"]
    assert [e.get_name() for e in v.get_multipoles()] == ["Qcor"]
    assert [e.get_name() for e in v.get_correctors()] == ["Qcor"]
    assert [e.get_name() for e in v.get_bpms()] == ["BPM1"]
    assert [e.get_name() for e in v.get_solenoids()] == ["SOL"]
    assert [e.get_name() for e in v.get_screens()] == ["scr"]
    assert [e.get_name() for e in v.get_drifts()] == ["D1"]
    assert v.get_rf_elements() == [] and v.get_sbends() == [] and v.get_coils() == [] and v.get_sextupoles() == []
    # The lists share the placed elements.
    v.get_quadrupoles()[0].set_name("QD")
    assert v[0].get_name() == "QD"
    # The Bpm comes after every placed element.
    assert [e.get_name() for e in v.get_elements_by_name("*")] == ["QD", "Qcor", "SOL", "D1", "scr", "BPM1"]
    assert [e.get_name() for e in v.get_elements_by_name("Q*")] == ["QD", "Qcor"]
    # The name form of an item: one match alone, else a list.
    assert v["S?L"].get_name() == "SOL"
    assert isinstance(v["S?L"], V.Solenoid)
    assert [e.get_name() for e in v["[QD]*"]] == ["QD", "Qcor", "D1"]
    assert v["nothing"] == []
    with pytest.raises(TypeError):
        v[None]


def test_a_python_visitor_walks_the_volume_then_its_elements():
    class Collect(V.UserVisitor):
        """Keeps the class names of what it visits, and the volume."""

        def __init__(self):
            super().__init__()
            self.kinds, self.volumes = [], []

        def visit(self, element):
            self.kinds.append(type(element).__name__)
            if isinstance(element, V.Volume):
                self.volumes.append(element)

    v = small_volume()
    c = Collect()
    v.accept(c)
    assert c.kinds == ["Volume", "Quadrupole", "Corrector", "Solenoid", "Drift", "Screen"]
    assert c.volumes[0].size() == v.size()
    # Inside a lattice the volume is one element: its elements are not entered.
    lat = V.Lattice()
    lat.append(v)
    c = Collect()
    lat.accept(c)
    assert c.kinds == ["Lattice", "Volume"]


def quadrupole_row(n):
    v = V.Volume()
    for i in range(n):
        v.add(V.Quadrupole(0.2, 1.0), 0, 0, float(i))
    z = 1000.0 * np.arange(n) + 100.0
    return v, z


def axis_field(v, z, x=0.0, y=0.0):
    n = len(z)
    _, B = v.get_field(np.full(n, x), np.full(n, y), z.copy(), np.zeros(1))
    return B


def test_scattered_offsets_have_the_requested_sigmas_and_alignment_undoes_them():
    n = 2000
    v, z = quadrupole_row(n)
    B0 = axis_field(v, z)
    gx = (axis_field(v, z, x=1.0)[:, 1] - B0[:, 1])  # dBy/dx, T/mm
    gy = (axis_field(v, z, y=1.0)[:, 0] - B0[:, 0])  # dBx/dy
    assert np.all(np.abs(gx) > 0) and np.all(np.abs(gy) > 0)

    V.rng_set_seed(99)
    v.scatter_elements("quadrupole", 1.0, 2.0, 0.0, 0.0, 0.0, 0.0)
    B = axis_field(v, z)
    dx, dy = -B[:, 1] / gx, -B[:, 0] / gy  # mm
    for d, sigma in ((dx, 1.0), (dy, 2.0)):
        assert abs(d.mean()) < 4 * sigma / np.sqrt(n)
        assert d.std() == pytest.approx(sigma, abs=4 * sigma / np.sqrt(2 * n))
    # The same seed gives the same offsets; scattering replaces, never adds.
    V.rng_set_seed(99)
    v.scatter_elements("quadrupole", 1.0, 2.0, 0.0, 0.0, 0.0, 0.0)
    np.testing.assert_array_equal(axis_field(v, z), B)
    # Alignment restores the unscattered field exactly.
    v.align_elements("quadrupole")
    np.testing.assert_array_equal(axis_field(v, z), B0)
    v.scatter_elements(0.5, 0.5, 0.0, 0.0, 0.0, 0.0)
    assert not np.array_equal(axis_field(v, z), B0)
    v.align_elements()
    np.testing.assert_array_equal(axis_field(v, z), B0)


def test_types_that_match_nothing_warn_and_change_nothing(capsys):
    v, z = quadrupole_row(3)
    v.add(V.Drift(0.5), 0, 0, 5.0)
    B0 = axis_field(v, z)
    for call in (lambda: v.scatter_elements("QUADRUPOLE", 1, 1, 1, 1, 1, 1),
                 lambda: v.align_elements("solenoid"),
                 lambda: v.align_elements("drift")):
        capsys.readouterr()
        call()
        err = capsys.readouterr().err
        assert "couldn't find elements of type '" in err and "' in the lattice" in err
        np.testing.assert_array_equal(axis_field(v, z), B0)
    v.scatter_elements("drift", 1, 1, 1, 0, 0, 0)  # drifts do scatter
    assert capsys.readouterr().err == ""


def test_lattice_collectors_see_what_its_volumes_hold():
    lat = V.Lattice()
    lat.append(named(V.Quadrupole(0.2, -1.0), "Q0"))
    lat.append(small_volume())
    lat.append(named(V.Quadrupole(0.2, 1.0), "Q2"))
    # In line order, the volume's elements right behind the volume.
    assert [e.get_name() for e in lat.get_quadrupoles()] == ["Q0", "QF", "Q2"]
    assert [e.get_name() for e in lat.get_bpms()] == ["BPM1"]
    assert [e.get_name() for e in lat.get_correctors()] == ["Qcor"]
    assert [e.get_name() for e in lat.get_solenoids()] == ["SOL"]
    # The name search never enters a volume.
    assert [e.get_name() for e in lat.get_elements_by_name("Q*")] == ["Q0", "Q2"]
