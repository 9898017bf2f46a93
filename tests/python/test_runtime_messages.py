"""The library's error, warning and info lines and its progress bar reach
Python's own streams (sys.stderr, sys.stdout as they are when written), an
interrupted run's exception says why, and cvar.SC_engine is the engine's own
class."""
import contextlib
import io
import os
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import Vireloc as V

MP = V.cvar.protonmass


def field_with_a_bad_query():
    """A field query whose vectors do not match: one error line, then the
    library stops the call."""
    f = V.ConstantField(1.0)
    with pytest.raises(RuntimeError) as raised:
        f.get_field(np.array([1.0, 2, 3]), np.array([0.0, 1]), np.array([0.0]), np.array([0.0]))
    return str(raised.value)


BAD_QUERY = "error: in Element::get_field(), the vectors 'x', 'y', 'z', and 't' must have the same number of elements or just 1 element.\n"


def volume_run(verbosity=1):
    """A short time-based run: info lines and its status line."""
    v = V.Volume()
    v.add(V.Drift(0.1), 0, 0, 0)
    v.dt_mm = 10.0
    v.verbosity = verbosity
    rows = np.array([[0, 0, 0, 0, 0, 100.0, 0.0]])
    v.track(V.Bunch6dT(MP, 1.0, 1.0, rows))


def drift_line(n):
    lat = V.Lattice()
    for _ in range(n):
        lat.append(V.Drift(0.01))
    lat.verbosity = 1
    return lat


def bunch():
    return V.Bunch6d(MP, 1.0, 1.0, np.array([[0.0, 0, 0, 0, 0, 1000.0]]))


def start_a_run():
    """A lattice run resets the repeated-line filter: its first line passes."""
    lat = V.Lattice()
    lat.append(V.Drift(1.0))
    lat.track(bunch())


@pytest.fixture(autouse=True)
def fresh_filter():
    start_a_run()


def test_lines_go_to_the_python_streams_current_when_written():
    err, out = io.StringIO(), io.StringIO()
    with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
        field_with_a_bad_query()
        volume_run()
    assert BAD_QUERY in err.getvalue()
    assert "info: total number of integration steps" in out.getvalue()
    assert "error:" not in out.getvalue() and "info:" not in err.getvalue()
    # Another stream later gets the later lines only.
    later = io.StringIO()
    with contextlib.redirect_stderr(later):
        field_with_a_bad_query()
    assert later.getvalue() == BAD_QUERY
    assert err.getvalue().count(BAD_QUERY) == 1


def test_capsys_sees_them_and_every_call_reports_its_own_lines(capsys):
    for _ in range(3):
        field_with_a_bad_query()
    volume_run()
    captured = capsys.readouterr()
    assert captured.err == 3 * BAD_QUERY  # each failing call says so
    assert "info: total number of integration steps" in captured.out
    # A setter that reports rather than raises, as a re-run notebook cell calls it.
    q = V.Quadrupole(1.0, 1.0, 0.1)
    for _ in range(2):
        q.set_length(float("nan"))
    err = capsys.readouterr().err
    assert err.count("error: ") == 2 and len(set(err.splitlines())) == 1, err
    assert q.get_length() == 1.0


def test_repeats_within_one_call_are_folded(capsys):
    """Calls made by Python code that a run calls back belong to the run."""
    q = V.Quadrupole(1.0, 1.0, 0.1)

    class Setting(V.UserElement):
        def track(self, bunch):
            for _ in range(3):
                q.set_length(float("nan"))

    lat = V.Lattice()
    for _ in range(4):
        lat.append(Setting(0.1))
    lat.track(bunch())
    err = capsys.readouterr().err
    assert err.count("error: ") == 1, err
    lat.track(bunch())
    assert capsys.readouterr().err == err


def test_nothing_reaches_the_file_descriptors_in_a_script():
    script = textwrap.dedent(
        """
        import contextlib, io, sys
        import numpy as np
        import Vireloc as V
        err, out = io.StringIO(), io.StringIO()
        with contextlib.redirect_stderr(err), contextlib.redirect_stdout(out):
            try:
                V.ConstantField(1.0).get_field(np.zeros(3), np.zeros(2), np.zeros(1), np.zeros(1))
            except RuntimeError:
                pass
            v = V.Volume()
            v.add(V.Drift(0.1), 0, 0, 0)
            v.dt_mm = 10.0
            v.verbosity = 1
            v.track(V.Bunch6dT(V.cvar.protonmass, 1.0, 1.0, np.array([[0, 0, 0, 0, 0, 100.0, 0.0]])))
        sys.__stdout__.write(repr((err.getvalue(), out.getvalue())))
        """
    )
    env = dict(os.environ, VIRELOC_NOSPLASH="1", VIRELOC_NO_UPDATE_CHECK="1")
    r = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    err, out = eval(r.stdout)
    assert BAD_QUERY in err and "info: total number of integration steps" in out
    assert r.stderr == ""


def test_lines_written_at_interpreter_exit_still_arrive():
    # An exit handler registered after the import runs before the module's own.
    script = textwrap.dedent(
        """
        import atexit, sys
        import numpy as np
        import Vireloc as V
        def at_exit():
            try:
                V.ConstantField(1.0).get_field(np.zeros(3), np.zeros(2), np.zeros(1), np.zeros(1))
            except RuntimeError:
                pass
        atexit.register(at_exit)
        """
    )
    env = dict(os.environ, VIRELOC_NOSPLASH="1", VIRELOC_NO_UPDATE_CHECK="1")
    r = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0 and r.stderr == BAD_QUERY, r.stderr


class Terminal(io.StringIO):
    def isatty(self):
        return True


class OutStream(io.StringIO):
    """Looks like a Jupyter kernel's stream."""


OutStream.__module__ = "ipykernel.iostream"


INFO = "info: tracking in progress..."


@pytest.mark.parametrize(
    "stream, start, escapes",
    [
        (io.StringIO, INFO + "\n[", False),  # a file or a pipe: whole lines
        (Terminal, INFO + "\n\x1b[2K\r[", True),
        (OutStream, INFO + "\n\r[", False),
    ],
)
def test_progress_bar_suits_the_stream(stream, start, escapes):
    out = stream()
    with contextlib.redirect_stdout(out):
        drift_line(50).track(bunch())
    text = out.getvalue()
    assert text.startswith(start) and text.endswith("100.0%\n"), repr(text[:120])
    assert ("\x1b" in text) == escapes
    if stream is io.StringIO:
        assert "\r" not in text
        lines = text.splitlines()
        assert lines[0] == INFO
        assert all(line.startswith("[") and line.endswith("%") for line in lines[1:])


def test_the_line_before_the_bar_reaches_sys_stdout_at_once(capsys):
    """A whole line, ended before the bar starts (a bar drawn over in place
    must not draw over it), written at once."""

    class Looking(V.UserElement):
        seen = None

        def track(self, bunch):
            Looking.seen = sys.stdout.getvalue()

    lat = V.Lattice()
    lat.append(Looking(0.1))
    lat.verbosity = 1
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        lat.track(bunch())
    assert Looking.seen.startswith(INFO + "\n[")
    assert out.getvalue().count(INFO) == 1
    capsys.readouterr()
    lat.track(bunch())
    assert capsys.readouterr().out.startswith(INFO + "\n[")


def test_bar_lines_into_a_file_come_at_a_bounded_rate():
    out = io.StringIO()
    start = time.monotonic()
    with contextlib.redirect_stdout(out):
        drift_line(2000).track(bunch())
    seconds = time.monotonic() - start
    lines = out.getvalue().splitlines()
    assert lines[0] == INFO and lines[-1].endswith("] 100.0%")
    # The first drawing, the last, and one every five seconds between.
    assert len(lines) <= 3 + seconds / 5


def test_volume_status_line_is_plain_in_a_file():
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        volume_run()
    text = out.getvalue()
    assert "info: tracking in progress, t = 0.0 mm/c\n" in text
    assert "\x1b" not in text and "\r" not in text


def test_an_interrupted_call_says_why(capsys):
    assert field_with_a_bad_query() == "tracking is interrupted\n" + BAD_QUERY
    assert field_with_a_bad_query() == "tracking is interrupted\n" + BAD_QUERY
    assert capsys.readouterr().err == 2 * BAD_QUERY


@pytest.mark.parametrize(
    "make, cls",
    [
        (lambda: V.SpaceCharge_PIC_FreeSpace(8, 8, 8), "SpaceCharge_PIC_FreeSpace"),
        (lambda: V.SpaceCharge_PIC_LongCylinder(8, 8, 8), "SpaceCharge_PIC_LongCylinder"),
        (lambda: V.SpaceCharge_PIC_HorizontalPlates(8, 8, 8), "SpaceCharge_PIC_HorizontalPlates"),
        (lambda: V.SpaceCharge_P2P(), "SpaceCharge_P2P"),
    ],
)
def test_sc_engine_is_its_own_class_and_shared(make, cls):
    saved = V.cvar.SC_engine
    try:
        engine = make()
        V.cvar.SC_engine = engine
        got = V.cvar.SC_engine
        assert type(got) is getattr(V, cls)
        if cls.startswith("SpaceCharge_PIC"):
            got.set_smooth(1.5)  # the engine's own method, on the same engine
            assert engine.get_smooth() == 1.5
    finally:
        V.cvar.SC_engine = saved


def test_start_up_engine_has_its_mirror():
    e = V.cvar.SC_engine
    assert type(e) is V.SpaceCharge_PIC_FreeSpace
    before = e.get_mirror()
    try:
        e.set_mirror(0.1)
        assert np.ravel(V.cvar.SC_engine.get_mirror())[2] == pytest.approx(100.0)  # z in mm
    finally:
        e.set_mirror(before)
