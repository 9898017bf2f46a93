"""Native files of one kind are refused by the loaders of another, naming
what the file holds; a cathode bunch keeps its emission times through a save
and a load (and its SDDS export shows them); a file that cannot be opened is
reported with the real reason. Files written by bunches without emission
times are the record alone, byte for byte as before."""
import os
import struct

import numpy as np
import pytest

import Vireloc as V

ALL = "%x %xp %y %yp %t %Pc"
ALL_T = "%X %Px %Y %Py %Z %Pz %t0"


def bunch6d(n=4, S=0.0):
    M = np.zeros((n, 8))
    M[:, 0] = np.arange(n)
    M[:, 5] = 100.0
    M[:, 6] = 0.51099895
    M[:, 7] = -1.0
    return V.Bunch6d(M, S)


def bunch6dT(n=4):
    M = np.zeros((n, 8))
    M[:, 0] = np.arange(n)
    M[:, 5] = 100.0
    M[:, 6] = 0.51099895
    M[:, 7] = -1.0
    return V.Bunch6dT(M)


def cathode_bunch(n=200):
    G = V.Bunch6dT_Generator()
    G.noise_reduc = False
    G.q_total = 0.1
    G.cathode = True
    G.sig_x = G.sig_y = 1.0
    G.sig_t = 0.0076 / 2.355  # ns rms of a 7.6 ps FWHM pulse
    G.ref_ekin = 0.001
    G.sig_ekin = 0.1
    G.sig_px = G.sig_py = 0.5
    V.rng_set_seed(5)
    B = V.Bunch6dT(G, n)
    assert B.size() == n
    return B


def saved(tmp_path, obj, name):
    path = str(tmp_path / name)
    assert obj.save(path)
    return path


def train(*bunches):
    beam = V.Beam()
    for b in bunches:
        beam.append(b)
    return beam


def test_files_without_emission_times_are_the_record_alone(tmp_path):
    assert os.path.getsize(saved(tmp_path, bunch6d(3), "a")) == 37 + 3 * 88
    assert os.path.getsize(saved(tmp_path, bunch6dT(3), "b")) == 37 + 3 * 88
    beam_t = V.BeamT()
    beam_t.append(bunch6dT(2))
    assert os.path.getsize(saved(tmp_path, beam_t, "c")) == 21 + 37 + 2 * 88


# (what is saved, the loader that reads it, the kind the refusal names)
MISMATCHES = [
    ("Bunch6dT cathode", V.Bunch6d, "a bunch file (Bunch6d or Bunch6dT) with emission times"),
    ("Bunch6d S=0", V.Beam, "a bunch file (Bunch6d or Bunch6dT)"),
    ("Bunch6d S=0", V.BeamT, "a bunch file (Bunch6d or Bunch6dT)"),
    ("Beam", V.Bunch6d, "a beam file (Beam or BeamT)"),
    ("Beam", V.Bunch6dT, "a beam file (Beam or BeamT)"),
    ("BeamT cathode", V.Bunch6d, "a beam file (Beam or BeamT) with emission times"),
    ("BeamT cathode", V.Beam, "a beam file (Beam or BeamT) with emission times"),
]


def make_saved(kind):
    if kind == "Bunch6dT cathode":
        return cathode_bunch(20)
    if kind == "Bunch6d S=0":
        return bunch6d(4, 0.0)
    if kind == "Beam":
        return train(bunch6d(3, 1.0), bunch6d(2, 2.0))
    beam_t = V.BeamT()
    beam_t.append(cathode_bunch(10))
    return beam_t


def fingerprint(obj):
    if isinstance(obj, (V.Bunch6d,)):
        return obj.get_S(), obj.get_phase_space(ALL, "all").tolist()
    if isinstance(obj, V.Bunch6dT):
        return obj.get_t(), obj.get_phase_space(ALL_T, "all").tolist()
    return [fingerprint(b) for b in obj]


def existing(loader):
    if loader is V.Bunch6d:
        return bunch6d(5, 3.5)
    if loader is V.Bunch6dT:
        return bunch6dT(5)
    if loader is V.Beam:
        return train(bunch6d(2, 1.0))
    beam_t = V.BeamT()
    beam_t.append(bunch6dT(2))
    return beam_t


@pytest.mark.parametrize("kind, loader, found", MISMATCHES)
def test_a_file_of_another_kind_is_refused_naming_what_it_holds(tmp_path, capfd, kind, loader, found):
    path = saved(tmp_path, make_saved(kind), "f.dat")
    obj = existing(loader)
    before = fingerprint(obj)
    capfd.readouterr()
    assert not obj.load(path)
    err = capfd.readouterr().err
    assert ("error: file '%s'" % path) in err and ("it holds " + found + ")") in err, err
    assert "nothing is changed" in err
    assert fingerprint(obj) == before


def test_a_count_word_smaller_than_the_data_is_refused(tmp_path, capfd):
    path = saved(tmp_path, bunch6d(5, 1.0), "b.dat")
    data = bytearray(open(path, "rb").read())
    struct.pack_into("<Q", data, 8 + 5 + 16, 3)  # the count word: 3 of 5
    open(path, "wb").write(data)
    b = bunch6d(2, 7.0)
    before = fingerprint(b)
    capfd.readouterr()
    assert not b.load(path)
    err = capfd.readouterr().err
    assert "176 bytes follow the record that its counts describe" in err, err
    assert fingerprint(b) == before


def test_cathode_bunch_keeps_its_emission_times(tmp_path):
    B = cathode_bunch()
    t0 = B.get_phase_space("%t0", "all")[:, 0]
    assert np.all(np.isfinite(t0)) and np.ptp(t0) > 0
    path = saved(tmp_path, B, "cathode.dat")
    assert os.path.getsize(path) == 37 + 88 * B.size() + 16 + 8 * B.size()
    back = V.Bunch6dT(path)
    np.testing.assert_array_equal(back.get_phase_space(ALL_T, "all"), B.get_phase_space(ALL_T, "all"))
    assert back.get_t() == B.get_t()
    # A train of them too.
    beam_t = V.BeamT()
    beam_t.append(B)
    beam_t.append(bunch6dT(3))
    again = V.BeamT()
    assert again.load(saved(tmp_path, beam_t, "train.dat"))
    np.testing.assert_array_equal(again[0].get_phase_space("%t0", "all")[:, 0], t0)
    assert np.all(np.isneginf(again[1].get_phase_space("%t0", "all")[:, 0]))


def test_files_written_before_still_load(tmp_path):
    """A time-based record without the block loads as it always did: t0 is
    -inf in every particle."""
    B = cathode_bunch(30)
    path = saved(tmp_path, B, "old.dat")
    size = 37 + 88 * B.size()
    with open(path, "r+b") as f:
        f.truncate(size)  # what the format held before: the record alone
    back = V.Bunch6dT(path)
    assert back.size() == B.size()
    assert np.all(np.isneginf(back.get_phase_space("%t0", "all")[:, 0]))
    np.testing.assert_array_equal(back.get_phase_space("%X %Px %Z %Pz", "all"),
                                  B.get_phase_space("%X %Px %Z %Pz", "all"))


@pytest.mark.parametrize("t0", [float("nan"), float("inf")])  # no time, and a particle never emitted
def test_a_damaged_emission_block_is_refused(tmp_path, capfd, t0):
    B = cathode_bunch(10)
    path = saved(tmp_path, B, "c.dat")
    data = bytearray(open(path, "rb").read())
    struct.pack_into("<d", data, len(data) - 8, t0)
    open(path, "wb").write(data)
    other = bunch6dT(2)
    before = fingerprint(other)
    capfd.readouterr()
    assert not other.load(path)
    assert "an emission time is not finite nor -inf" in capfd.readouterr().err
    assert fingerprint(other) == before


def sdds_columns(path):
    lines = open(path).read().splitlines()
    names = [l.split("name=")[1].split(",")[0] for l in lines if l.startswith("&column")]
    count = int(lines[lines.index("! page number 1") + 6])
    rows = np.array([[float(x) for x in l.split()] for l in lines[-count:]]) if count else np.zeros((0, len(names)))
    return names, rows


def test_sdds_export_of_a_cathode_bunch_has_an_emission_time_column(tmp_path):
    B = cathode_bunch(50)
    path = str(tmp_path / "c.sdds")
    assert B.save_as_sdds_file(path)
    names, rows = sdds_columns(path)
    assert names == ["x", "xp", "y", "yp", "z", "E", "t", "px", "py", "pz", "p", "t_emit", "ID"]
    t0 = B.get_phase_space("%t0", "good")[:, 0]
    np.testing.assert_allclose(rows[:, 11], t0 / 299792458e3, rtol=1e-8)
    # The spread of emission times is the pulse's (ps), not one time.
    assert np.ptp(rows[:, 11]) > 1e-12
    # Without emission times: the eleven columns and the index, as before.
    assert bunch6dT(3).save_as_sdds_file(path)
    assert sdds_columns(path)[0] == ["x", "xp", "y", "yp", "z", "E", "t", "px", "py", "pz", "p", "ID"]


def test_a_file_that_cannot_be_opened_names_the_reason(tmp_path, capfd):
    loop = str(tmp_path / "loop")
    os.symlink(loop, loop)
    missing = str(tmp_path / "missing.dat")
    folder = str(tmp_path)
    cases = [(loop, "cannot be opened: Too many levels of symbolic links"),
             (missing, "does not exist"),
             (folder, "cannot be opened: Is a directory")]
    for path, reason in cases:
        b = bunch6d(2, 1.0)
        capfd.readouterr()
        assert not b.load(path)
        assert ("error: file '%s' %s\n" % (path, reason)) in capfd.readouterr().err
        assert b.size() == 2
