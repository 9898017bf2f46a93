"""Results with no row keep their columns: a bunch whose particles are all
lost, an empty bunch, and a transport table before any run."""
import numpy as np
import pytest

import Vireloc as V


def lost_bunch(kind):
    rows = np.tile([1.0, 0.5, -1.0, 0.25, 0.0, 100.0], (3, 1))
    bunch = V.Bunch6d(V.electronmass, 0.0, -1, rows)
    for i in range(bunch.size()):
        bunch[i].lost_at(0.5)
    return bunch if kind == "Bunch6d" else V.Bunch6dT(bunch)


@pytest.mark.parametrize("kind", ["Bunch6d", "Bunch6dT"])
@pytest.mark.parametrize("make", [lost_bunch, lambda kind: getattr(V, kind)()], ids=["all-lost", "empty"])
@pytest.mark.parametrize("formats,columns", [(("%x %xp", "%X %Px"), 2), (("%Pc", "%Pz"), 1),
                                            (("%x %xp %y %yp %Pc", "%X %Px %Y %Py %Pz"), 5)])
def test_no_particle_left_gives_the_columns(kind, make, formats, columns):
    fmt = formats[kind == "Bunch6dT"]
    bunch = make(kind)
    assert bunch.get_ngood() == 0
    ps = bunch.get_phase_space(fmt)
    assert ps.shape == (0, columns)
    assert ps[:, 0].shape == (0,)


def test_all_lost_rows_of_which_all():
    bunch = lost_bunch("Bunch6d")
    assert bunch.get_phase_space("%x %xp", "all").shape == (3, 2)


@pytest.mark.parametrize("make,fmt,columns", [
    (V.Lattice, None, 5),
    (V.Lattice, "%S %mean_x %sigma_x", 3),
    (V.TransportTable, None, 5),
    (V.TransportTable, "%S", 1),
    (V.Volume, None, 5),
    (V.Volume, "%mean_Z %mean_X", 2),
], ids=["lattice", "lattice-format", "table", "table-format", "volume", "volume-format"])
def test_transport_table_before_a_run_has_its_columns(make, fmt, columns):
    holder = make()
    table = holder.get_transport_table() if fmt is None else holder.get_transport_table(fmt)
    assert table.shape == (0, columns)
    assert table[:, -1].shape == (0,)


def test_transport_table_after_a_run_keeps_its_rows():
    lattice = V.Lattice()
    lattice.append(V.Drift(1.0))
    lattice.track(V.Bunch6d(V.electronmass, 0.0, -1, np.tile([0.0, 0.0, 0.0, 0.0, 0.0, 100.0], (4, 1))))
    table = lattice.get_transport_table("%S %mean_x")
    assert table.ndim == 2 and table.shape[0] >= 1 and table.shape[1] == 2


def test_volume_table_from_screens_before_a_run():
    assert V.Volume().get_transport_table_from_screens("%S %mean_x").shape == (0, 2)
