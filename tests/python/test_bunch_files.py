"""Bunch and train files: the native format (round trips, layout, damaged
files, failed saves), DST and SDDS exports checked against NumPy and against
an SDDS reader written here from the format's description."""
import os
import re
import resource
import signal
import struct

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
ALL = "%x %xp %y %yp %t %Pc %m %Q %N %id"


def bunch(n=6, S=1.25, seed=3):
    """x xp y yp t Pc mass Q N id, with negative ids; particle 1 lost."""
    rng = np.random.default_rng(seed)
    M = np.empty((n, 10))
    M[:, 0:4] = rng.normal(size=(n, 4))
    M[:, 4] = rng.normal(0, 50, n)
    M[:, 5] = 200 + rng.normal(size=n)
    M[:, 6] = ME
    M[:, 7] = -1
    M[:, 8] = 1e3
    M[:, 9] = np.arange(n) - 3
    b = V.Bunch6d(M, S)
    if n > 2:
        b[1].lost_at(0.75)
        b[2].set_pdg_id(-11)
    return b


def phase_space(b):
    return b.get_phase_space(ALL, "all")


def test_round_trip_of_bunch_and_train(tmp_path):
    b = bunch()
    b.set_coasting(4.0)
    path = str(tmp_path / "b.dat")
    assert b.save(path)
    assert os.path.getsize(path) == 37 + 88 * 6
    back = V.Bunch6d(path)
    np.testing.assert_array_equal(phase_space(back), phase_space(b))
    assert (back.get_S(), back.coasting()) == (1.25, 4.0)
    assert back[1].S_lost == 0.75 and not back[1].is_valid()
    assert back[0].get_id() == -3 and back[2].get_pdg_id() == -11

    beam = V.Beam()
    for k, n in enumerate([10, 0, 5]):
        beam.append(bunch(n=n, S=float(k), seed=k))
    assert beam.save(path)
    assert os.path.getsize(path) == 21 + (37 + 880) + 37 + (37 + 440)
    loaded = V.Beam(bunch())
    assert loaded.load(path)
    assert [x.size() for x in loaded] == [10, 0, 5]
    assert [x.get_S() for x in loaded] == [0.0, 1.0, 2.0]
    for a, c in zip(beam, loaded):
        np.testing.assert_array_equal(phase_space(a), phase_space(c))


def test_load_resets_what_the_file_does_not_hold(tmp_path):
    path = str(tmp_path / "b.dat")
    bunch().save(path)
    b = V.Bunch6d(20)
    for p in b:
        p.Sx, p.lifetime, p.anomalous_magnetic_moment = 1.0, 0.0, 0.002
    assert b.load(path)
    assert len(b) == 6
    assert all(p.Sx == 0 and p.lifetime == np.inf and np.isnan(p.anomalous_magnetic_moment) for p in b)
    assert b.get_ngood() == 5


def test_empty_bunch_layout_byte_for_byte(tmp_path):
    path = tmp_path / "empty.dat"
    b = V.Bunch6d()
    b.set_S(2.0)
    assert b.save(str(path))
    assert path.read_bytes() == struct.pack("<Q5sddQ", 5, b"2.7.1", 2.0, 0.0, 0)


def damaged_files(good):
    for n in (0, 7, 13, 36, 37 + 40, len(good) - 1):
        yield "cut at %d" % n, good[:n]
    yield "huge count", good[:29] + struct.pack("<Q", 1 << 62)
    yield "huge text", struct.pack("<Q", 1 << 63) + good[8:]


@pytest.mark.parametrize("name, data", list(damaged_files(struct.pack("<Q5sddQ", 5, b"2.7.1", 0.0, 0.0, 2) + bytes(176))))
def test_damaged_files_fail_cleanly(tmp_path, capsys, name, data):
    path = tmp_path / "bad.dat"
    path.write_bytes(data)
    b = bunch()
    before = phase_space(b)
    assert b.load(str(path)) is False
    assert "error: file '%s' is truncated or is not a bunch file" % path in capsys.readouterr().err
    np.testing.assert_array_equal(phase_space(b), before)


def test_random_device_is_refused_promptly(capsys):
    objects = [V.Bunch6d(3), V.Bunch6dT(3), V.Beam(bunch())]
    signal.alarm(20)  # a hang fails the run instead of blocking it
    try:
        assert [obj.load("/dev/urandom") for obj in objects] == [False] * 3
    finally:
        signal.alarm(0)
    assert "error: file '/dev/urandom' is truncated or is not a bunch file" in capsys.readouterr().err
    assert [len(obj) for obj in objects] == [3, 3, 1]


def test_missing_file(tmp_path, capsys):
    path = str(tmp_path / "missing.dat")
    b = bunch()
    assert b.load(path) is False
    assert len(b) == 6
    assert V.Bunch6d(path).size() == 0
    assert ("error: file '%s' does not exist" % path) in capsys.readouterr().err


def test_failed_save_keeps_the_previous_file(tmp_path, capsys):
    path = tmp_path / "keep.dat"
    assert bunch().save(str(path))
    before = path.read_bytes()
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    old = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (50000, hard))
    try:
        ok = V.Bunch6d(10000).save(str(path))
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, old)
    assert ok is False
    assert "error: couldn't write file '%s'" % path in capsys.readouterr().err
    assert path.read_bytes() == before
    assert sorted(os.listdir(tmp_path)) == ["keep.dat"]  # no stray partial file
    assert bunch().save(str(tmp_path / "no" / "such" / "dir.dat")) is False


def kinetic(m, P):
    return np.hypot(m, P) - m


def test_dst_export(tmp_path, capsys):
    b = bunch()
    f = 2998.123456789  # six digits would move the phases of |t| ~ 100 mm/c
    path = tmp_path / "b.dst"
    assert b.save_as_dst_file(str(path), f)
    data = path.read_bytes()
    good = b.get_phase_space("%x %xp %y %yp %t %Pc %m")
    n = len(good)
    assert len(data) == 31 + 48 * n == 31 + 48 * 5
    assert data[0] == 0xFD and data[1:2] == b"P" and data[22:23] == b"T"
    assert struct.unpack("<idd", data[2:22]) == (n, 0.0, f)
    rows = np.frombuffer(data[23 : 23 + 48 * n], dtype="<f8").reshape(n, 6)
    phase = np.fmod(f * good[:, 4] * 1000 * 360 / 299792458, 360) * np.pi / 180
    expected = np.column_stack([good[:, 0] / 10, good[:, 1] / 1000, good[:, 2] / 10, good[:, 3] / 1000, phase, kinetic(good[:, 6], good[:, 5])])
    np.testing.assert_allclose(rows, expected, rtol=1e-13, atol=1e-13)
    assert struct.unpack("<d", data[-8:])[0] == b[0].mass

    path.unlink()
    assert b.save_as_dst_file(str(path), 0.0) is False
    assert not path.exists()
    assert "error: frequency must be != 0.0" in capsys.readouterr().err


# ---- an SDDS reader, from the format's description ----


def namelist_fields(text):
    """Fields of one '&kind ... &end' command; quoted values may hold
    backslash escapes, commas and blanks."""
    fields, i = {}, 0
    while i < len(text):
        m = re.compile(r"\s*,?\s*([A-Za-z_]+)\s*=\s*").match(text, i)
        if not m:
            break
        key, i = m.group(1), m.end()
        if text[i] == '"':
            value, i = [], i + 1
            while text[i] != '"':
                if text[i] == "\\":
                    i += 1
                value.append(text[i])
                i += 1
            i += 1
            fields[key] = "".join(value)
        else:
            m = re.compile(r"[^,\s]*").match(text, i)
            fields[key], i = m.group(0), m.end()
    return fields


def quoted(line):
    assert line.startswith('"') and line.endswith('"'), line
    return re.sub(r"\\(.)", r"\1", line[1:-1])


def read_sdds(path):
    lines = open(path).read().split("\n")
    assert lines[0].strip() == "SDDS1"
    header = {"parameter": [], "column": [], "description": []}
    k = 1
    while True:
        m = re.match(r"&(\w+)\s(.*)&end\s*$", lines[k])
        assert m, lines[k]
        kind, body = m.groups()
        k += 1
        if kind == "data":
            assert namelist_fields(body)["mode"] == "ascii"
            break
        header[kind].append(namelist_fields(body))
    while lines[k].startswith("!"):
        k += 1
    params = {}
    for p in header["parameter"]:
        params[p["name"]] = quoted(lines[k]) if p["type"] == "string" else float(lines[k])
        k += 1
    rows = int(lines[k])
    table = np.array([[float(v) for v in line.split()] for line in lines[k + 1 : k + 1 + rows]]).reshape(rows, len(header["column"]))
    assert lines[k + 1 + rows :] == [""]
    return header, params, table


def test_sdds_export_reads_back(tmp_path, capsys):
    b = bunch()
    b[3].set_id(0)  # a good reference particle
    description = 'beam "A", with \\ backslash\nand a second line'
    path = str(tmp_path / "b.sdds")
    assert b.save_as_sdds_file(path, description)
    assert capsys.readouterr().err == ""
    header, params, table = read_sdds(path)
    assert header["description"][0]["text"] == description.replace("\n", " ")
    assert params["prps"] == description.replace("\n", " ")
    names = [c["name"] for c in header["column"]]
    assert names == ["x", "xp", "y", "yp", "z", "E", "t", "px", "py", "pz", "p", "ID"]
    assert [c.get("units") for c in header["column"]][:7] == ["mm", "mrad", "mm", "mrad", "mm", "MeV", "s"]

    g = b.get_phase_space("%x %xp %y %yp %t %Pc %m %Q %N")
    ref = b[3]
    assert params["t0"] == pytest.approx(ref.t / 299.792458, rel=1e-9)
    assert params["z0"] == pytest.approx(1.25, rel=1e-9)
    assert params["p0"] == pytest.approx(ref.Pc, rel=1e-9)
    assert params["Q"] == pytest.approx((g[:, 7] * g[:, 8]).sum() / 6241509074.460763, rel=1e-9)
    direction = np.column_stack([g[:, 1], g[:, 3], np.full(len(g), 1000.0)])
    P = g[:, 5:6] * direction / np.linalg.norm(direction, axis=1, keepdims=True)
    expected = np.column_stack(
        [g[:, 0], g[:, 1], g[:, 2], g[:, 3], np.full(len(g), 1250.0), np.hypot(g[:, 6], g[:, 5]), g[:, 4] / 2.99792458e11, P, g[:, 5], np.arange(len(g))]
    )
    np.testing.assert_allclose(table, expected, rtol=2e-9, atol=1e-300)
    text = open(path).read()
    assert "\n         5\n" in text
    assert re.search(r"\n([ \d.e+-]{16} ){11}4\n$", text)


def test_sdds_without_good_particles_and_default_text(tmp_path, capsys):
    b = bunch()
    for p in b:
        p.lost_at(1.0)
    path = str(tmp_path / "empty.sdds")
    assert b.save_as_sdds_file(path)
    # Lost, particle 0 is still the reference.
    assert "will use the beam centroid as reference particle" not in capsys.readouterr().err
    header, params, table = read_sdds(path)
    assert table.shape == (0, 12)
    assert params["prps"].startswith("This file was created by Vireloc 2.7.1 (")
    ref = b[3]  # the particle with id 0
    assert params["t0"] == pytest.approx(ref.t / 299.792458, rel=1e-9) and params["p0"] == pytest.approx(ref.Pc, rel=1e-9)
    assert params["Q"] == 0


needs_time_files = pytest.mark.skipif(not hasattr(V, "BeamT") or not hasattr(V.Bunch6dT, "save"), reason="time-based bunch files are not in this build")


@needs_time_files
def test_time_based_round_trip_and_exports(tmp_path):
    bt = V.Bunch6dT(bunch(), 2.0)
    bt[0].set_id(-7)
    path = str(tmp_path / "t.dat")
    assert bt.save(path)
    # The particles reach the plane at their own times: the emission times
    # follow the record, 16 + 8 n bytes.
    assert os.path.getsize(path) == 37 + 88 * 6 + 16 + 8 * 6
    back = V.Bunch6dT(path)
    fmt = "%X %Px %Y %Py %Z %Pz %m %Q %N %lost %id %t0"
    np.testing.assert_array_equal(back.get_phase_space(fmt, "all"), bt.get_phase_space(fmt, "all"))
    assert back.t == bt.t and back[0].get_id() == -7 and back[0].t0 == bt[0].t0

    train = V.BeamT(V.Beam(2, bunch(), 3.0))
    assert train.save(path)
    loaded = V.BeamT()
    assert loaded.load(path) and len(loaded) == 2
    np.testing.assert_array_equal(loaded[1].get_phase_space(fmt, "all"), train[1].get_phase_space(fmt, "all"))

    dst = tmp_path / "t.dst"
    assert bt.save_as_dst_file(str(dst), 1300.0)
    assert len(dst.read_bytes()) == 31 + 48 * 5
    sdds = str(tmp_path / "t.sdds")
    assert bt.save_as_sdds_file(sdds)
    header, params, table = read_sdds(sdds)
    g = bt.get_phase_space("%X %Px %Y %Py %Z %Pz %m")
    assert table.shape == (5, 13)  # with the emission times, t_emit
    np.testing.assert_allclose(table[:, 11], bt.get_phase_space("%t0")[:, 0] / 2.99792458e11, rtol=1e-9)
    np.testing.assert_allclose(table[:, 1], 1000 * g[:, 1] / g[:, 5], rtol=1e-9)
    np.testing.assert_allclose(table[:, 10], np.linalg.norm(g[:, [1, 3, 5]], axis=1), rtol=1e-9)
    np.testing.assert_allclose(table[:, 6], bt.t / 2.99792458e11, rtol=1e-9)
