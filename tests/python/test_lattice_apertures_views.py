"""A lattice's aperture on the elements inside it, a screen's aperture,
Python indices and slices of a lattice, views whose end comes before their
start, and the monitors a view's run does not reach."""
import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813  # MeV/c^2


def bunch(xs):
    """One particle per x (mm), on axis otherwise, 1 GeV/c."""
    n = len(xs)
    M = np.column_stack([xs, np.zeros(n), np.zeros(n), np.zeros(n), np.zeros(n), np.full(n, 1000.0)])
    return V.Bunch6d(MP, 1e6, 1.0, M)


def drifts(lengths):
    lat = V.Lattice()
    for L in lengths:
        lat.append(V.Drift(L))
    return lat


def with_aperture(lat):
    lat.set_aperture(0.005)  # 5 mm, circular
    return lat


def top_level():
    return with_aperture(drifts([1.0, 1.0]))


def nested_with_its_own():
    outer = V.Lattice()
    outer.append(with_aperture(drifts([1.0, 1.0])))
    return outer


def enclosing_a_nested_line():
    outer = V.Lattice()
    outer.append(drifts([1.0, 1.0]))
    return with_aperture(outer)


def with_quadrupoles():
    lat = V.Lattice()
    for k in (0.3, -0.3):
        lat.append(V.Quadrupole(1.0, k))
    return with_aperture(lat)


LINES = {
    "top level": top_level,
    "nested lattice with the aperture": nested_with_its_own,
    "aperture around a nested lattice": enclosing_a_nested_line,
    "block-road magnets": with_quadrupoles,
}


@pytest.mark.parametrize("make", LINES.values(), ids=LINES.keys())
def test_a_lattice_aperture_acts_on_every_element_inside(make):
    lat = make()
    out = lat.track(bunch([10.0, 1.0, -6.0]))
    assert out.get_ngood() == 1
    lost = lat.get_lost_particles()
    assert lost.shape[0] == 2
    # Outside at the entrance of the first element: lost there, at S 0.
    np.testing.assert_allclose(lost[:, 6], [0.0, 0.0], atol=1e-12)
    back = lat.btrack(bunch([10.0, 1.0]))
    assert back.get_ngood() == 1


def test_a_lattice_aperture_lets_through_what_lies_inside():
    lat = with_aperture(drifts([1.0, 1.0]))
    lat.set_aperture(0.005, 0.002, "rectangular")
    out = lat.track(bunch([4.9, -4.9, 0.0]))
    assert out.get_ngood() == 3 and lat.get_lost_particles().shape[0] == 0


def screen_aperture_line(on_the_lattice):
    """A drift, then a nested lattice of a screen and a drift, the aperture on
    the screen or on the nested lattice."""
    lat, inner = V.Lattice(), V.Lattice()
    lat.append(V.Drift(1.0))
    screen = V.Screen()
    (inner if on_the_lattice else screen).set_aperture(0.005)
    inner.append(screen)
    inner.append(V.Drift(1.0))
    lat.append(inner)
    return lat


# old code, the lattice's aperture: the screen recorded the particle at 10 mm as good
@pytest.mark.parametrize("on_the_lattice", [False, True], ids=["the screen's own", "the lattice's"])
def test_a_screen_aperture_stops_what_lies_outside(on_the_lattice):
    lat = screen_aperture_line(on_the_lattice)
    out = lat.track(bunch([10.0, 1.0, 4.0]))
    assert out.get_ngood() == 2
    lost = lat.get_lost_particles()
    assert lost.shape[0] == 1 and lost[0, 0] == pytest.approx(10.0) and lost[0, 6] == pytest.approx(1.0)
    recorded = lat.get_bunch_at_screens()[0]
    assert recorded.get_ngood() == 2


def named_line(names=("a", "b", "c")):
    lat = V.Lattice()
    for k, n in enumerate(names):
        d = V.Drift(1.0 + k)
        d.set_name(n)
        lat.append(d)
    return lat


@pytest.mark.parametrize("key, expected", [
    (-1, "c"), (-3, "a"), (0, "a"), (2, "c"),
    (slice(1, 3), ["b", "c"]), (slice(None, None, -1), ["c", "b", "a"]), (slice(-2, None), ["b", "c"]),
    (slice(5, 9), []), (np.int64(-2), "b"),
])
def test_python_indices_and_slices(key, expected):
    item = named_line()[key]
    if isinstance(expected, list):
        assert isinstance(item, list) and [e.get_name() for e in item] == expected
    else:
        assert item.get_name() == expected


def test_indices_out_of_range_and_other_keys_are_refused():
    lat = named_line()
    for bad in (3, -4):
        with pytest.raises(IndexError):
            lat[bad]
    for bad in (1.5, None, (0, 1)):
        with pytest.raises(TypeError):
            lat[bad]
    assert lat["b"].get_name() == "b" and lat["z*"] == []


def test_a_slice_holds_the_line_s_own_elements():
    lat = named_line()
    lat[1:2][0].set_name("x")
    assert lat[1].get_name() == "x"


def test_a_view_whose_end_comes_before_its_start_is_refused():
    lat = named_line()
    with pytest.raises(ValueError, match="end element comes before the start"):
        V.Lattice_view(lat, lat[2], lat[0])
    assert V.Lattice_view(lat, lat[1], lat[1]).track(bunch([0.0])).get_S() == pytest.approx(2.0)
    assert lat.track(bunch([0.0])).get_S() == pytest.approx(6.0)


def test_monitors_a_view_does_not_reach_read_nan():
    lat = V.Lattice()
    parts = []
    for _ in range(3):
        bpm, screen = V.Bpm(), V.Screen()
        lat.append_ref(bpm)
        lat.append_ref(screen)
        lat.append(V.Drift(1.0))
        parts.append((bpm, screen))
    lat.track(bunch([-5.0]))
    assert np.asarray(lat.get_bpm_readings())[:, 0] == pytest.approx([-5.0] * 3)
    V.Lattice_view(lat, parts[1][0], parts[1][1]).track(bunch([3.0]))
    readings = np.asarray(lat.get_bpm_readings())
    assert readings[1, 0] == pytest.approx(3.0)
    assert np.isnan(readings[[0, 2], :]).all()
    assert [s.get_bunch().size() for _, s in parts] == [0, 1, 0]
    assert np.isnan(np.ravel(parts[0][0].get_reading())).all() and parts[0][0].get_total_charge() == 0.0
