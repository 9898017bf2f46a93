"""The repr of the plain records shows every field with its value: the
statistics of both kinds of bunch, the Twiss records, the generator's
settings, the tracking options, particles (also as items of a bunch), the
plasma's cell and the geometry values."""
import re

import numpy as np
import pytest

import Vireloc as V

RECORDS = [
    ("Bunch6d_info", V.Bunch6d_info),
    ("Bunch6dT_info", V.Bunch6dT_info),
    ("Bunch6d_twiss", V.Bunch6d_twiss),
    ("Bunch6dT_twiss", V.Bunch6dT_twiss),
    ("Bunch6dT_Generator", V.Bunch6dT_Generator),
    ("TrackingOptions", V.TrackingOptions),
    ("Particle", V.Particle),
    ("ParticleT", V.ParticleT),
    ("Plasma_Cell", V.Plasma_Cell),
    ("FourVector", V.FourVector),
    ("Rotation", V.Rotation),
    ("Vector3d", V.Vector3d),
]

_PAIR = re.compile(r"(\w+) = ('[^']*'|[^,\s>]+)")


def _fields(cls):
    return [n for n, v in vars(cls).items() if isinstance(v, property) and n != "thisown"]


def _shown(record):
    text = repr(record)
    return text, dict(_PAIR.findall(text))


def _expected(value):
    if isinstance(value, str):
        return repr(value)
    if isinstance(value, bool):
        return str(value)
    return "%.6g" % value


@pytest.mark.parametrize("name, make", RECORDS, ids=[r[0] for r in RECORDS])
def test_the_repr_shows_every_field_with_its_value(name, make):
    record = make()
    # Distinct numbers in every number field, so a field shown with its
    # neighbour's value or left out is seen.
    for k, field in enumerate(_fields(type(record))):
        if isinstance(getattr(record, field), float):
            setattr(record, field, 0.125 * (k + 1) - 3.0)
    text, shown = _shown(record)
    assert text.startswith("<%s:" % name) and text.endswith(">") and "proxy of" not in text
    fields = _fields(type(record))
    assert list(shown) == fields
    for field in fields:
        assert shown[field] == _expected(getattr(record, field)), field


def test_printing_the_statistics_of_a_bunch_shows_its_numbers():
    x = np.array([-1.0, 0.5, 2.0, 4.5])
    rows = np.zeros((4, 6))
    rows[:, 0] = x
    rows[:, 5] = 100.0
    bunch = V.Bunch6d(938.272, 1.0, 1.0, rows)
    bunch.S = 2.5
    _, shown = _shown(bunch.get_info())
    assert float(shown["S"]) == 2.5
    assert float(shown["mean_x"]) == pytest.approx(x.mean(), rel=1e-5)
    assert float(shown["sigma_x"]) == pytest.approx(x.std(ddof=1), rel=1e-5)  # the sample deviation
    assert float(shown["mean_P"]) == pytest.approx(100.0)
    timed = V.Bunch6dT(bunch)
    _, shown = _shown(timed.get_info())
    assert float(shown["mean_X"]) == pytest.approx(x.mean(), rel=1e-5) and float(shown["mean_Pz"]) == pytest.approx(100.0)


def test_an_item_of_a_bunch_shows_the_particle_in_place():
    rows = np.array([[1.0, 2.0, 3.0, 4.0, 5.0, 100.0], [6.0, 7.0, 8.0, 9.0, 10.0, 200.0]])
    bunch = V.Bunch6d(938.272, 1.0, 1.0, rows)
    item = bunch[1]
    text, shown = _shown(item)
    assert text.startswith("<Particle:") and shown["x"] == "6" and shown["Pc"] == "200"
    bunch[1].x = 7.5
    assert _shown(item)[1]["x"] == "7.5"
    assert _shown(V.Bunch6dT(bunch)[0])[0].startswith("<ParticleT:")


def test_options_cells_and_frames_read_as_records():
    options = V.TrackingOptions()
    options.odeint_algorithm = "rk4"
    options.tt_dt_mm = 2.5
    _, shown = _shown(options)
    assert shown["odeint_algorithm"] == "'rk4'" and shown["tt_dt_mm"] == "2.5" and shown["dt_mm"] == "inf"
    assert shown["backtrack_at_entrance"] == "False" and shown["emission_nsteps"] == "10"
    assert _shown(V.Plasma.null_cell)[1] == {"density": "0", "Px": "0", "Py": "0", "Pz": "0"}
    frame = repr(V.Frame(1.0, 2.0, 3.0, 0.0, 0.0, 0.0))
    assert frame.startswith("<Frame: origin = <Vector3d: x = 1, y = 2, z = 3>") and "rotation = <Rotation: w = 1" in frame


def test_long_records_wrap_between_fields():
    lines = repr(V.Bunch6dT_Generator()).splitlines()
    assert len(lines) > 1 and all(len(line) <= 100 for line in lines)
    assert all(line.startswith("  ") for line in lines[1:])
    assert all(re.fullmatch(r"(<\w+:)?( ?\w+ = ('[^']*'|[^,\s>]+),?)+>?", line.strip()) for line in lines)


def test_elements_and_containers_keep_their_own_repr():
    assert repr(V.Volume()) == "<Volume: 0 elements, 0 m>"
    assert repr(V.Bunch6d(3)).startswith("<Bunch6d: 3 particles")


def test_a_transport_table_tells_its_snapshots_and_bunches():
    bunch = V.Bunch6d(938.272, 1.0, 1.0, np.array([[0.0, 0, 0, 0, 0, 100.0]]))
    assert repr(V.TransportTable()) == "<TransportTable: 0 snapshots of 0 bunches>"
    table = V.TransportTable(V.Beam(bunch))
    assert repr(table) == "<TransportTable: 1 snapshot of 1 bunch>"
    table.append(V.Beam(2, bunch, 1.0))
    assert repr(table) == "<TransportTable: 2 snapshots of 2 bunches>"
    assert repr(V.TransportTable(V.BeamT(V.Bunch6dT(bunch)))) == "<TransportTable: 1 snapshot of 1 bunch (time-based)>"
