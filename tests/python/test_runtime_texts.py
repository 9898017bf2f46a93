"""Texts crossing into the library: a NUL inside a file name or a C string
is refused before anything is opened, read or written."""
import os

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895


def bunch():
    M = np.zeros((3, 6))
    M[:, 5] = 100.0
    return V.Bunch6d(ME, 1e3, -1, M)


def beam():
    return V.Beam(2, bunch(), 1.0)


def bunch_t():
    return V.Bunch6dT(bunch())


def beam_t():
    return V.BeamT(V.Bunch6dT(bunch()))


def set_wp_basename(name):
    V.TrackingOptions().wp_basename = name


CASES = {
    "Bunch6d(name)": lambda name: V.Bunch6d(name),
    "Bunch6dT(name)": lambda name: V.Bunch6dT(name),
    "Bunch6d.load": lambda name: bunch().load(name),
    "Bunch6d.save": lambda name: bunch().save(name),
    "Bunch6d.save_as_dst_file": lambda name: bunch().save_as_dst_file(name, 1.0),
    "Bunch6d.save_as_sdds_file": lambda name: bunch().save_as_sdds_file(name),
    "Bunch6d.save_as_sdds_file description": lambda name: bunch().save_as_sdds_file("ok.sdds", name),
    "Bunch6dT.load": lambda name: bunch_t().load(name),
    "Bunch6dT.save": lambda name: bunch_t().save(name),
    "Bunch6dT.save_as_dst_file": lambda name: bunch_t().save_as_dst_file(name, 1.0),
    "Bunch6dT.save_as_sdds_file": lambda name: bunch_t().save_as_sdds_file(name),
    "Beam.load": lambda name: beam().load(name),
    "Beam.save": lambda name: beam().save(name),
    "BeamT.load": lambda name: beam_t().load(name),
    "BeamT.save": lambda name: beam_t().save(name),
    "Lattice(name)": lambda name: V.Lattice(name),
    "TransferLine(name)": lambda name: V.TransferLine(name),
    "TransferLine(name, P_ref)": lambda name: V.TransferLine(name, 100.0),
    "TrackingOptions.wp_basename": set_wp_basename,
}


@pytest.mark.parametrize("call", CASES.values(), ids=CASES.keys())
def test_nul_in_a_file_name_is_refused_and_touches_no_file(call, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(ValueError, match=r"^in method '\w+', argument \d: embedded null character$"):
        call("x\0y")
    assert os.listdir(tmp_path) == []


def test_a_name_without_nul_still_reaches_the_library(tmp_path):
    path = str(tmp_path / "b.dat")
    assert bunch().save(path)
    assert V.Bunch6d(path).size() == 3
