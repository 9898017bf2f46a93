"""A Python field that fails (an error in get_field, or Ctrl-C while it
runs) stops the run at once and the error is raised, rather than the run
going on through all its steps with a zero field."""
import time

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895


def electrons(n=32):
    X = np.zeros((n, 6))
    X[:, 0] = np.linspace(-1, 1, n)
    X[:, 5] = 100.0
    return V.Bunch6d(ME, 1.0, -1.0, X)


class Failing(V.UserField):
    """Fails at the calls-th evaluation with the given error."""

    def __init__(self, L, calls, error):
        super().__init__(L)
        self.calls, self.error, self.count = calls, error, 0

    def get_field(self, x, y, z, t):
        self.count += 1
        if self.count == self.calls:
            raise self.error("field failed at call %d" % self.count)
        return (np.zeros(3), np.array([0.0, 0.01, 0.0]))


def slow_line(field, nsteps=20000):
    field.set_odeint_algorithm("rk4")
    field.set_nsteps(nsteps)
    lat = V.Lattice()
    lat.append(field)
    lat.append(V.Drift(1.0))
    return lat


@pytest.mark.parametrize("error", [ZeroDivisionError, KeyboardInterrupt])
def test_a_failing_field_stops_the_run_and_raises(error):
    """20,000 steps of 32 particles would take about 2.5 million calls of
    get_field; the run stops within the step of the failure."""
    field = Failing(2.0, 1000, error)
    lat = slow_line(field)
    B = electrons()
    start = time.perf_counter()
    with pytest.raises(error, match="field failed at call 1000"):
        lat.track(B)
    elapsed = time.perf_counter() - start
    assert field.count == 1000  # no Python call after the failure
    assert elapsed < 0.5, elapsed
    # The lattice stays usable: a fresh field runs the whole line.
    ok = Failing(2.0, -1, ZeroDivisionError)
    out = slow_line(ok, nsteps=10).track(B)
    assert out.size() == B.size() and ok.count > 0
