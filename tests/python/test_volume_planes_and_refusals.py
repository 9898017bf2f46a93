"""A Volume's planes given back as its getters give them, refusals of its
step and period options written every time, and a run stopped by Ctrl-C
that says it was interrupted rather than that no particle arrived."""
import math
import os
import signal
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import Vireloc as V


def frame_values(f):
    o, q = f.origin, f.rotation
    return [o.x, o.y, o.z, q.w, q.x, q.y, q.z]


def test_a_plane_takes_the_frame_its_getter_gives(capfd):
    v, w = V.Volume(), V.Volume()
    v.set_s0(0.001, -0.002, 0.1, 0.1, 0.2, 0.3)
    v.set_s1(0.0, 0.0, 1.5)
    for which in ("s0", "s1"):
        f = getattr(v, "get_" + which)()
        getattr(v, "set_" + which)(f)  # once raised TypeError: must be real number, not Frame
        getattr(w, "set_" + which)(f)
        for vol in (v, w):
            np.testing.assert_allclose(frame_values(getattr(vol, "get_" + which)()), frame_values(f),
                                       rtol=0, atol=1e-15)
    assert frame_values(w.get_s0())[:3] == pytest.approx([1.0, -2.0, 100.0])  # mm, as the getter gives them
    # A frame that is no plane is refused with a line, the plane as it was.
    bad = v.get_s0()
    bad.origin = V.Vector3d(math.nan, 0.0, 0.0)
    w.set_s0(bad)
    assert "a plane requires finite numbers; nothing is changed" in capfd.readouterr().err
    assert frame_values(w.get_s0()) == frame_values(v.get_s0())


@pytest.mark.parametrize("options", [V.Volume, V.TrackingOptions])
@pytest.mark.parametrize("name", ["dt_mm", "sc_dt_mm", "cfx_dt_mm", "tt_dt_mm", "wp_dt_mm"])
def test_every_refused_assignment_writes_its_line(capfd, options, name):
    o = options()
    before = getattr(o, name)
    for _ in range(3):
        setattr(o, name, math.nan)
    err = capfd.readouterr().err
    assert err.count("error: TrackingOptions.%s: nan is not " % name) == 3, err
    assert getattr(o, name) == before


CHILD = textwrap.dedent(
    """
    import signal, sys
    import numpy as np
    import Vireloc as V

    signal.signal(signal.SIGINT, signal.default_int_handler)
    V.cvar.number_of_threads = 2
    v = V.Volume()
    v.add(V.ConstantField(2.0), 0, 0, 0)  # field-free: the protons drift
    v.set_s1(2.0)
    v.dt_mm = 0.01
    X = np.zeros((100, 6))
    X[:, 5] = 0.001  # MeV/c: 1e-6 c, far longer than the test to reach s1
    print("started", flush=True)
    try:
        v.track(V.Bunch6d(V.cvar.protonmass, 1.0, 1.0, X))
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    """
)


def test_an_interrupted_run_says_it_was_interrupted():
    env = dict(os.environ, VIRELOC_NOSPLASH="1", VIRELOC_NO_UPDATE_CHECK="1")
    child = subprocess.Popen([sys.executable, "-c", CHILD], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().startswith("started"), child.stderr.read()
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert out.split() == ["interrupted"], err
    assert ("warning: the run was interrupted before any of the 100 particles given to the Volume reached its "
            "exit plane s1: the beam it delivers is empty") in err
    assert "none of the" not in err
