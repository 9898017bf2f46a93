"""Ctrl-C (SIGINT) stops a long Lattice or Volume run within a second or so:
the call raises KeyboardInterrupt, the lattice says it was interrupted, and
the interpreter goes on tracking. Each run is a child process that is sent
the signal once it is well inside its run."""
import os
import signal
import subprocess
import sys
import textwrap
import time

import pytest

CHILD = textwrap.dedent(
    """
    import signal, sys, time
    import numpy as np
    import Vireloc as V

    # A job started in the background inherits SIGINT ignored; a notebook
    # kernel, like an interactive interpreter, has Python's own handler.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    case, verbosity, stream = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    V.cvar.number_of_threads = 2


    class Redrawing:
        '''A stream written in Python that draws over its line, as a notebook's.'''

        def __init__(self, s):
            self.s = s

        def write(self, text):
            return self.s.write(text)

        def flush(self):
            self.s.flush()

        def isatty(self):
            return True


    def protons(n):
        X = np.random.default_rng(1).normal(0.0, 1.0, (n, 6))
        X[:, 5] = 1000.0
        return V.Bunch6d(V.cvar.protonmass, 1e10, 1.0, X)


    def circling_electrons(n):
        M = np.zeros((n, 10))
        M[:, 1] = np.linspace(0.005, 0.01, n)  # Px, MeV/c: small circles in Bz
        M[:, 4] = 1000.0
        M[:, 6], M[:, 7], M[:, 8] = V.cvar.electronmass, -1.0, 1.0
        return V.Bunch6dT(M)


    def field_volume():
        v = V.Volume()
        c = V.ConstantField(10.0)
        c.set_static_Bfield(0.0, 0.0, 1.0)
        v.add(c, 0, 0, 0)
        v.odeint_algorithm = "rk4"
        v.dt_mm = 0.01
        return v


    def make():
        if case == "block runs":
            lat = V.Lattice()
            for i in range(40000):
                lat.append(V.Quadrupole(0.1, 1000.0, 0.5 if i % 2 else -0.5))
            return lat, protons(20000)
        if case == "many steps":
            lat = V.Lattice()
            q = V.Quadrupole(1.0, 1000.0, 0.3)
            q.set_nsteps(10**6)
            lat.append(q)
            return lat, protons(20000)
        if case == "space charge":
            lat = V.Lattice()
            for _ in range(5000):
                lat.append(V.Drift(0.1))
            lat.set_sc_nsteps(5000)
            V.cvar.SC_engine = V.SpaceCharge_PIC_FreeSpace(32, 32, 32)
            return lat, protons(20000)
        if case == "volume":  # no end time: circling particles keep it going
            return field_volume(), circling_electrons(2000)
        if case == "volume, space charge":
            v = field_volume()
            v.sc_dt_mm = 0.1
            V.cvar.SC_engine = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
            return v, circling_electrons(2000)
        if case == "volume in a lattice":
            lat = V.Lattice()
            lat.append(V.Drift(0.1))
            v = field_volume()
            v.t_max_mm = 1e7  # far beyond the test, with a table that fits
            v.tt_dt_mm = 100.0
            lat.append(v)
            return lat, protons(200)


    def small_run():
        lat = V.Lattice()
        lat.append(V.Drift(1.0))
        out = lat.track(protons(10))
        return out.get_ngood(), lat.was_interrupted()


    if stream == "redrawing":
        sys.stdout = Redrawing(sys.stdout)
    run, beam = make()
    run.verbosity = verbosity
    print("started", flush=True)
    try:
        run.track(beam)
        print("returned", flush=True)
    except KeyboardInterrupt:
        stopped = getattr(run, "was_interrupted", lambda: True)()
        print("interrupted", time.monotonic(), stopped, flush=True)
        if isinstance(run, V.Lattice):  # the table holds what was tracked
            S = np.asarray(run.get_transport_table("%S")).ravel()
            print("table", S[-1] > 0.0 or case == "many steps", S[-1] < run.get_length(), flush=True)
        print("again", *small_run(), flush=True)
    """
)

CASES = ["block runs", "many steps", "space charge", "volume", "volume, space charge", "volume in a lattice"]


def interrupt_child(case, verbosity, stream, script=CHILD, timeout=30):
    env = dict(os.environ, VIRELOC_NOSPLASH="1", VIRELOC_NO_UPDATE_CHECK="1")
    child = subprocess.Popen([sys.executable, "-c", script, case, str(verbosity), stream], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        while True:
            line = child.stdout.readline()
            assert line, child.stderr.read()
            if line.startswith("started"):
                break
        time.sleep(0.7)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=timeout)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    return sent, out.splitlines(), err, child.returncode


@pytest.mark.parametrize("case", CASES)
@pytest.mark.parametrize("verbosity, stream", [(0, "plain"), (1, "redrawing")])
def test_sigint_stops_a_long_run_and_the_interpreter_goes_on(case, verbosity, stream):
    sent, lines, err, code = interrupt_child(case, verbosity, stream)
    assert code == 0, err
    found = [l.split() for l in lines if l.split()[:1] in (["interrupted"], ["table"], ["again"])]
    if case.startswith("volume") and "lattice" not in case:
        found.insert(1, ["table", "True", "True"])
    assert [f[0] for f in found] == ["interrupted", "table", "again"], (lines[-5:], err)
    interrupted, table, again = found
    assert table[1:] == ["True", "True"]
    assert float(interrupted[1]) - sent < 2.0
    assert interrupted[2] == "True"  # the lattice tells it stopped early
    assert again[1:] == ["10", "False"]  # a later run is whole
    if "lattice" in case or case in ("block runs", "many steps", "space charge"):
        assert "error: tracking is interrupted" in err


AUTOPHASE_CHILD = textwrap.dedent(
    """
    import signal, sys, time
    import numpy as np
    import Vireloc as V

    signal.signal(signal.SIGINT, signal.default_int_handler)
    n = int(sys.argv[1])
    V.cvar.number_of_threads = 2
    F = 1.3e9


    def line(n):
        v = V.Volume()
        z = np.linspace(0.0, 300.0, 61)
        Ez = 2e7 * np.sin(np.pi * z / z[-1]) ** 2
        for k in range(n):
            v.add(V.RF_FieldMap_1d(Ez, 0.3 / 60, -1, F, 1), 0, 0, 0.35 * k)
        v.odeint_algorithm = "rk4"
        v.dt_mm = 20.0
        return v


    def proton():
        return V.Bunch6dT(V.cvar.protonmass, 1.0, 1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 600.0]]))


    v = line(n)
    print("started", flush=True)
    try:
        v.autophase(proton())
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
        # The volume is usable afterwards: a short line of its own kind phases whole.
        print("again", np.isfinite(line(2).autophase(proton())), flush=True)
    """
)


@pytest.mark.parametrize("n_maps", ["300", "1000"])
def test_sigint_stops_the_autophase_of_a_long_line(n_maps):
    """The search of each element's crest asks before each trial run, so the
    answer does not wait for the trials of every element left."""
    sent, lines, err, code = interrupt_child(n_maps, 0, "plain", AUTOPHASE_CHILD)
    lines = [l.split() for l in lines]
    assert code == 0, err
    assert [l[0] for l in lines] == ["interrupted", "again"], (lines, err)
    assert float(lines[0][1]) - sent < 2.0
    assert lines[1][1] == "True"
