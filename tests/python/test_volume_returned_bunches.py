"""A Volume run hands back its own beam: the bunch or train given stays as it
was, and what comes back is a value of its own, the same at every call."""
import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895


def electrons(n=64, seed=3):
    rng = np.random.default_rng(seed)
    M = np.zeros((n, 10))
    M[:, 0:6] = rng.normal(size=(n, 6)) * [1.0, 0.5, 1.0, 0.5, 1.0, 0.1]
    M[:, 4] += 20.0
    M[:, 5] += 50.0
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    return V.Bunch6dT(M)


def solenoid_volume():
    """A uniform Bz over 1 m, 30 leapfrog steps."""
    v = V.Volume()
    field = V.ConstantField(1.0)
    field.set_static_Bfield(0.0, 0.0, 0.3)
    v.add(field, 0, 0, 0)
    for option, value in (("odeint_algorithm", "leapfrog"), ("dt_mm", 1.0), ("t_max_mm", 30.0)):
        setattr(v, option, value)
    return v


def phase_space(x):
    bunch = x if isinstance(x, V.Bunch6dT) else x[0]
    return bunch.get_phase_space("%X %Px %Y %Py %Z %Pz")


@pytest.mark.parametrize("train", [False, True])
def test_a_run_leaves_its_input_and_returns_a_value_of_its_own(train):
    v = solenoid_volume()
    given = V.BeamT(electrons()) if train else electrons()
    before = phase_space(given).copy()
    first = v.track(given)
    np.testing.assert_array_equal(phase_space(given), before)
    out = phase_space(first).copy()
    assert not np.array_equal(out, before)
    # The result is no view of anything the Volume keeps: changing it
    # changes neither the next run nor the input.
    (first[0] if train else first).set_phase_space(np.zeros_like(out))
    second = v.track(given)
    np.testing.assert_array_equal(phase_space(second), out)
    np.testing.assert_array_equal(phase_space(given), before)
