"""Beam-position monitors from Python: readings of a tracked bunch, noise and
scaling, and a monitor that no particle reaches."""
import numpy as np
import pytest

import Vireloc as V

ME = V.cvar.electronmass


def bunch(x, xp, y, yp):
    n = len(x)
    M = np.column_stack([x, xp, y, yp, np.zeros(n), np.full(n, 50.0)])
    return V.Bunch6d(ME, 1e6, -1.0, M)


def test_reading_is_the_mean_at_the_middle():
    bpm = V.Bpm(2.0)
    b = bunch([1.0, 2.0, 6.0], [1.0, 1.0, 1.0], [0.0, 0.0, 3.0], [-2.0, 0.0, 2.0])
    bpm.track(b)
    x, y, t = np.ravel(bpm.get_reading())
    assert x == pytest.approx(3.0 + 1.0, abs=1e-12)
    assert y == pytest.approx(1.0, abs=1e-12)
    assert t > 1000.0
    assert bpm.get_total_charge() == pytest.approx(-1e6)  # the bunch's population


def test_noise_and_scaling():
    bpm = V.Bpm(0.0, 0.1, 2.0)
    assert bpm.get_resolution() == 0.1 and bpm.get_resolution_t() == 2.0
    bpm.track(bunch([1.0], [0.0], [-1.0], [0.0]))
    bpm.set_scaling_factor(2.0, 3.0)
    r = np.array([np.ravel(bpm.get_reading()) for _ in range(4000)])
    assert r[:, 0].mean() == pytest.approx(2.0, abs=0.02) and r[:, 0].std() == pytest.approx(0.2, rel=0.05)
    assert r[:, 1].mean() == pytest.approx(-3.0, abs=0.02) and r[:, 1].std() == pytest.approx(0.3, rel=0.05)
    assert r[:, 2].std() == pytest.approx(2.0, rel=0.05)
    t = np.array([bpm.get_reading_t() for _ in range(2000)])
    assert t.std() == pytest.approx(2.0, rel=0.06)
    bpm.set_resolution(0.0)
    bpm.set_resolution_t(0.0)
    bpm.set_scaling_factor(1.0)
    np.testing.assert_array_equal(np.ravel(bpm.get_reading())[:2], [1.0, -1.0])


def test_monitor_behind_a_wall_reads_nan():
    bpm = V.Bpm(1.0)
    bpm.set_aperture(0.001)
    bpm.track(bunch([5.0, -6.0], [0.0, 0.0], [0.0, 0.0], [0.0, 0.0]))
    assert np.all(np.isnan(np.ravel(bpm.get_reading())))
    assert bpm.get_total_charge() == 0.0
    assert bpm.get_tt_nsteps() == 0


def test_monitor_in_a_line_reads_the_beam_in_its_own_frame():
    lat = V.Lattice()
    lat.append(V.Solenoid(0.5, 1.0))  # ideal solenoid, no aperture
    lat.append(V.Bpm())
    lat.append(V.Bpm())
    b = bunch([1.0, 2.0, 6.0], [1.0, 1.0, 1.0], [0.0, 0.0, 3.0], [-2.0, 0.0, 2.0])
    lat[2].set_offsets(0.001, -0.002, 0.0)  # a misaligned monitor reads the offset back
    out = lat.track(b)
    mean = out.get_phase_space("%x %y %t").mean(axis=0)
    straight = np.ravel(lat[1].get_reading())
    shifted = np.ravel(lat[2].get_reading())
    np.testing.assert_allclose(straight, mean, rtol=0, atol=1e-9)
    np.testing.assert_allclose(shifted[:2], mean[:2] - [1.0, -2.0], rtol=0, atol=1e-9)
