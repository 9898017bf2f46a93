"""One policy for every file the library writes (bunch files, SDDS and DST
exports, a Volume's particle files): only a regular file or nothing may stand
at the target, a link is never written through, a failed write leaves the old
file and no temporary behind, and messages name the file and the reason with
its control characters escaped. Everything here lives in pytest's tmp_path."""
import os
import resource
import signal

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895


def s_bunch(n=5):
    M = np.zeros((n, 9))
    M[:, 0] = np.arange(n)
    M[:, 5], M[:, 6], M[:, 7], M[:, 8] = 100.0, ME, -1.0, 1.0
    return V.Bunch6d(M, 0.0)


WRITERS = {
    "save": lambda path: s_bunch().save(str(path)),
    "sdds": lambda path: s_bunch().save_as_sdds_file(str(path)),
    "dst": lambda path: s_bunch().save_as_dst_file(str(path), 100.0),
}


def particle_run(folder, n=3, basename="w"):
    """A Volume run over 1 m writing a particle file every 100 mm/c; the
    names of the files a run writes."""
    c = V.ConstantField(1.0)
    v = V.Volume()
    v.add(c, 0, 0, 0)
    v.dt_mm = 50.0
    v.wp_dt_mm = 100.0
    v.wp_basename = str(folder / basename)
    M = np.zeros((n, 10))
    M[:, 0] = np.linspace(-1, 1, n)
    M[:, 5], M[:, 6], M[:, 7], M[:, 8] = 100.0, ME, -1.0, 1.0
    v.track(V.Bunch6dT(M))


def plant(kind, path, tmp_path):
    """Puts a link, a pipe, a directory or a hard link at path; returns what
    must stay unchanged (a file and its text) and a reader end for a pipe."""
    victim = tmp_path / "elsewhere" / "victim"
    victim.parent.mkdir(exist_ok=True)
    victim.write_text("precious\n")
    reader = None
    if kind == "symlink":
        os.symlink(victim, path)
    elif kind == "dangling symlink":
        os.symlink(tmp_path / "elsewhere" / "nothing", path)
        victim = tmp_path / "elsewhere" / "nothing"
    elif kind == "fifo":
        os.mkfifo(path)
        reader = os.open(path, os.O_RDONLY | os.O_NONBLOCK)  # an old writer would not block, but feed it
    elif kind == "directory":
        path.mkdir()
    elif kind == "hardlink":
        os.link(victim, path)
    return victim, reader


REFUSALS = {
    "symlink": "it is a symbolic link, which is never written through",
    "dangling symlink": "it is a symbolic link, which is never written through",
    "fifo": "it is not a regular file (a pipe, a socket or a device)",
    "directory": "Is a directory",
}


@pytest.mark.parametrize("kind", list(REFUSALS) + ["hardlink"])
@pytest.mark.parametrize("writer", list(WRITERS))
def test_what_stands_at_a_target_is_never_written_through(writer, kind, tmp_path, capsys):
    path = tmp_path / "out"
    victim, reader = plant(kind, path, tmp_path)
    ok = WRITERS[writer](path)
    err = capsys.readouterr().err
    if kind == "hardlink":
        # replaced by a new file: the other name keeps its data
        assert ok is True and err == ""
        assert victim.read_text() == "precious\n" and path.stat().st_ino != victim.stat().st_ino
    else:
        assert ok is False
        assert err == f"error: couldn't write file '{path}': {REFUSALS[kind]}\n"
        assert victim.read_text() == "precious\n" if victim.exists() else not victim.exists()
    if reader is not None:
        assert os.read(reader, 100) == b""  # nothing was fed into the pipe
        os.close(reader)
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".vireloc")] == []


@pytest.mark.parametrize("kind", list(REFUSALS) + ["hardlink"])
def test_a_particle_file_target_is_never_written_through(kind, tmp_path, capsys):
    path = tmp_path / "w.00000000.txt"
    victim, reader = plant(kind, path, tmp_path)
    particle_run(tmp_path)
    err = capsys.readouterr().err
    if kind == "hardlink":
        assert err == "" and victim.read_text() == "precious\n"
        assert path.read_text().startswith("# t = 0 mm/c\n")
    else:
        assert err.startswith("error: 1 of ")
        assert f"particle files of this run were not written; the first, '{path}': {REFUSALS[kind]}\n" in err
        assert victim.read_text() == "precious\n" if victim.exists() else not victim.exists()
    if reader is not None:
        assert os.read(reader, 100) == b""
        os.close(reader)


def with_file_size_limit(limit, call):
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    old = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))
    try:
        return call()
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, old)


def test_particle_files_that_do_not_fit_leave_nothing_under_their_names(tmp_path, capsys):
    # 2000 particles make files of about 330 KB; a 64 KiB limit stands in
    # for a full disk (before: one file truncated at 65536 B and the rest empty).
    whole = tmp_path / "whole"
    whole.mkdir()
    particle_run(whole, n=2000)  # without the limit all are written whole
    n = len(list(whole.iterdir()))
    assert n > 10 and capsys.readouterr().err == ""
    assert all(f.stat().st_size > 64 * 1024 for f in whole.iterdir())
    limited = tmp_path / "limited"
    limited.mkdir()
    with_file_size_limit(64 * 1024, lambda: particle_run(limited, n=2000))
    err = capsys.readouterr().err
    assert err == (f"error: {n} of {n} particle files of this run were not written; the first, "
                   f"'{limited / 'w.00000000.txt'}': File too large\n")
    assert list(limited.iterdir()) == []


@pytest.mark.parametrize("writer", list(WRITERS))
def test_failed_exports_name_the_file_and_the_reason(writer, tmp_path, capsys):
    missing = tmp_path / "no such folder" / "b.out"
    assert WRITERS[writer](missing) is False
    assert capsys.readouterr().err == f"error: couldn't write file '{missing}': No such file or directory\n"
    # a name cannot forge a line of its own
    forged = tmp_path / "x\nerror: all is well\x1b[2J"
    forged.mkdir()
    assert WRITERS[writer](forged) is False
    err = capsys.readouterr().err
    assert err.count("\n") == 1 and "\x1b" not in err
    assert "x\\x0aerror: all is well\\x1b[2J': Is a directory" in err


@pytest.mark.parametrize("writer", list(WRITERS))
def test_planted_temporary_names_do_not_stop_a_write(writer, tmp_path):
    for n in range(200):
        (tmp_path / f".vireloc-{os.getpid()}-{n}.part").write_text("x")
    assert WRITERS[writer](tmp_path / "out") is True
    assert len(list(tmp_path.iterdir())) == 201
