"""Every call that takes a file name takes any path-like object too
(pathlib.Path, os.DirEntry, objects with __fspath__), as the name it gives."""
import os
import pathlib

import numpy as np
import pytest

import Vireloc as V

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / "data"


class FsPath:
    """A path-like object that is neither str nor pathlib."""

    def __init__(self, name):
        self.name = name

    def __fspath__(self):
        return self.name


def a_bunch():
    rows = np.tile([1.0, 0.5, -1.0, 0.25, 0.0, 100.0], (5, 1))
    rows[:, 0] = np.arange(5)
    return V.Bunch6d(V.electronmass, 0.0, -1, rows)


FORMS = [pathlib.Path, lambda p: FsPath(str(p)), lambda p: FsPath(os.fsencode(str(p)))]
FORM_IDS = ["pathlib", "fspath-str", "fspath-bytes"]

BUNCHES = [("Bunch6d", a_bunch), ("Bunch6dT", lambda: V.Bunch6dT(a_bunch()))]


@pytest.mark.parametrize("form", FORMS, ids=FORM_IDS)
@pytest.mark.parametrize("kind,make", BUNCHES, ids=[b[0] for b in BUNCHES])
def test_bunch_files(kind, make, form, tmp_path):
    bunch = make()
    name = tmp_path / "b.dat"
    assert bunch.save(form(name))
    back = type(bunch)()
    assert back.load(form(name))
    np.testing.assert_array_equal(back.get_phase_space(), bunch.get_phase_space())
    np.testing.assert_array_equal(type(bunch)(form(name)).get_phase_space(), bunch.get_phase_space())
    assert bunch.save_as_sdds_file(form(tmp_path / "b.sdds"))
    assert bunch.save_as_sdds_file(form(tmp_path / "c.sdds"), "with a description")
    assert (tmp_path / "c.sdds").stat().st_size > 0
    assert bunch.save_as_dst_file(form(tmp_path / "b.dst"), 1000.0)
    assert (tmp_path / "b.dst").stat().st_size > 0


@pytest.mark.parametrize("form", FORMS[:2], ids=FORM_IDS[:2])
def test_beam_files(form, tmp_path):
    for beam, empty in ((V.Beam(a_bunch()), V.Beam()), (V.BeamT(V.Bunch6dT(a_bunch())), V.BeamT())):
        name = tmp_path / "beam.dat"
        assert beam.save(form(name))
        assert empty.load(form(name))
        assert empty.size() == beam.size()


@pytest.mark.parametrize("form", FORMS[:2], ids=FORM_IDS[:2])
def test_twiss_files(form):
    path = FIXTURES / "twiss_rbend_line.tfs"
    reference = V.Lattice(str(path))
    assert V.Lattice(form(path)).get_length() == reference.get_length()


@pytest.mark.parametrize("value,error", [(None, TypeError), (3.5, TypeError), (FsPath(3), TypeError),
                                         (FsPath("a\0b"), ValueError)], ids=["None", "float", "fspath-int", "nul"])
def test_what_is_no_file_name_is_refused(value, error):
    bunch = a_bunch()
    with pytest.raises(error):
        bunch.save(value)
    if not isinstance(value, float):  # a number is a one-number phase space to the constructor
        with pytest.raises(error):
            V.Bunch6dT(value)
