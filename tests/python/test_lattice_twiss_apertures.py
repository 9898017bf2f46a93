"""Apertures read from a twiss-table file: the MAD-X output of a line with a
circular quadrupole, a rectangular and an elliptical collimator and markers
written with a zero aperture; types the reader does not take; collimators
that stop particles where the file says."""
from pathlib import Path

import numpy as np
import pytest

import Vireloc as V

DATA_DIR = Path(__file__).resolve().parents[1] / "data"
MP = 938.2720882
P0 = 2000.0  # MeV/c, the file's PC

EXPECTED = {  # name: (shape, half axes in m)
    "LINE$START": ("none", None),
    "DRIFT_0": ("none", None),
    "QF": ("circular", (0.003, 0.003)),
    "DRIFT_1": ("none", None),
    "COL": ("rectangular", (0.002, 0.001)),
    "DRIFT_2": ("none", None),
    "ECOL": ("circular", (0.004, 0.002)),
    "DRIFT_3": ("none", None),
    "LINE$END": ("none", None),
}


def line():
    return V.Lattice(str(DATA_DIR / "madx_aperture_line.tfs"))


def test_the_file_s_apertures_go_on_their_elements(capfd):
    lat = line()
    assert "warning" not in capfd.readouterr().err  # collimators are drifts with their aperture
    assert [lat[i].get_name() for i in range(len(lat))] == list(EXPECTED)
    for i, (name, (shape, axes)) in enumerate(EXPECTED.items()):
        e = lat[i]
        assert e.get_aperture_shape() == shape, name
        if axes:
            assert (e.get_aperture_x(), e.get_aperture_y()) == pytest.approx(axes, rel=1e-15)


def bunch(rows):
    M = np.array([[x, 0.0, y, 0.0, 0.0, P0] for x, y in rows])
    return V.Bunch6d(MP, 1e6, 1.0, M)


def test_the_collimators_stop_what_lies_outside_them():
    """Straight particles through the collimators alone (views behind the
    quadrupole): (2.5, 0) and (0, 1.5) mm lie outside the 2 x 1 mm rectangle,
    (1.5, 0.5) and (1.9, 0.9) inside it and inside the ellipse behind."""
    lat = line()
    view = V.Lattice_view(lat, lat["DRIFT_1"], lat["LINE$END"])
    out = view.track(bunch([(2.5, 0.0), (0.0, 1.5), (1.5, 0.5), (1.9, 0.9)]))
    assert out.get_ngood() == 2
    lost = np.asarray(lat.get_lost_particles())
    assert sorted(lost[:, 10]) == [0, 1]
    # The collimator spans 1.0 .. 1.5 m of the view's line.
    assert ((lost[:, 6] > 0.999) & (lost[:, 6] <= 1.5 + 1e-12)).all()
    # The ellipse of 4 x 2 mm behind it: (3.5, 0) and (0, 1.9) mm are inside,
    # (3.0, 1.5) is outside ((3/4)^2 + (1.5/2)^2 = 1.125).
    view = V.Lattice_view(lat, lat["DRIFT_2"], lat["LINE$END"])
    out = view.track(bunch([(3.5, 0.0), (0.0, 1.9), (3.0, 1.5)]))
    assert out.get_ngood() == 2
    assert np.asarray(lat.get_lost_particles())[:, 10].tolist() == [2]


@pytest.mark.parametrize("kind", ["RECTELLIPSE", "RACETRACK", "OCTAGON"])
def test_another_aperture_type_is_named_once_and_gives_none(tmp_path, capfd, kind):
    text = (DATA_DIR / "madx_aperture_line.tfs").read_text()
    f = tmp_path / "line.tfs"
    f.write_text(text.replace('"ELLIPSE"', f'"{kind}"', 1))
    capfd.readouterr()
    lat = V.Lattice(str(f))
    err = capfd.readouterr().err
    lines = [l for l in err.splitlines() if kind in l]
    assert len(lines) == 1 and "ECOL" in lines[0]
    assert lat["ECOL"].get_aperture_shape() == "none"
    assert lat["COL"].get_aperture_shape() == "rectangular"
