"""The examples run to the end and print what their closed forms say: the
velocities and the time dilation of a two-stage boost, the orbit a line of
correctors and monitors leaves, the Larmor focus and turn of a solenoid and
its on-axis field, and the main study's figures (in its quick form, a tenth
of the particles; scripts/test.sh checks the full one the same way). Each
example runs once, in its own interpreter and in a temporary folder."""
import math
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import beam_study_figures
from beam_study_figures import NUMBER, rows

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"


def run(name, tmp_path, **settings):
    env = dict(os.environ, VIRELOC_NO_UPDATE_CHECK="1", VIRELOC_NOSPLASH="1", VIRELOC_STUDY_OUTPUT=str(tmp_path),
               **settings)
    done = subprocess.run([sys.executable, str(EXAMPLES / name)], cwd=tmp_path, env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_boosted_frames_adds_velocities_and_dilates_time(tmp_path):
    out = run("boosted_frames.py", tmp_path)
    table = rows(out, 3)
    np.testing.assert_array_equal(table[:, 0], [0, 30, 60, 90, 120, 180])
    # Velocity addition: a product of 0.5 at angle a in a frame moving with 0.6 along z.
    u, v = 0.6, 0.5
    a = np.radians(table[:, 0])
    gamma = 1 / math.sqrt(1 - u * u)
    d = 1 + u * v * np.cos(a)
    speed = np.hypot((v * np.cos(a) + u) / d, v * np.sin(a) / (gamma * d))
    np.testing.assert_allclose(table[:, 1], speed, rtol=0, atol=1e-12)  # printed to 12 digits
    np.testing.assert_allclose(table[:, 2], speed, rtol=0, atol=1e-12)
    tick = float(re.search(rf"lasts ({NUMBER}) ns", out).group(1))
    assert tick == pytest.approx(gamma, rel=1e-12)  # 1.25


def test_orbit_correction_brings_the_orbit_to_the_monitor_resolution(tmp_path):
    table = rows(run("orbit_correction.py", tmp_path), 6)
    cut, before, after, strongest = table[:, 0], table[:, 1:3], table[:, 3:5], table[:, 5]
    np.testing.assert_array_equal(cut, [1e-3, 0.05, 0.3])
    # The same misalignment each time: the orbits before differ only by the
    # monitors' noise of 10 um (measured 2.100-2.106 mm in x, 0.986-0.988 mm in y).
    assert np.ptp(before, axis=0).max() < 0.02
    assert np.all(before > 0.5)
    # All singular values kept: the orbit left is the monitors' resolution, 10 um
    # (measured 13 and 15 um); fewer values leave more orbit with weaker correctors.
    assert np.all((after[0] > 0.005) & (after[0] < 0.03))
    assert np.all(np.diff(after, axis=0) > 0) and np.all(np.diff(strongest) < 0)
    assert np.all(after < 0.5 * before)


def test_solenoid_focuses_at_the_larmor_focus_and_turns_by_kl(tmp_path):
    out = run("solenoid_focusing.py", tmp_path)
    P, L, B, R = 5.0, 0.2, 0.1, 0.03
    k = 0.5 * 299.792458 * B / P
    focus = math.cos(k * L) / (k * math.sin(k * L))  # 0.4880 m
    assert float(re.search(rf"expected waist ({NUMBER}) m", out).group(1)) == pytest.approx(focus, abs=5e-5)
    # The table steps by focus / 20: the smallest beam sits at the focus itself.
    assert float(re.search(rf"smallest beam ({NUMBER}) m", out).group(1)) == pytest.approx(focus, abs=5e-5)
    sizes = rows(out.split("z from centre")[0], 3)
    waist = np.argmin(np.abs(sizes[:, 0] - L - focus))
    assert sizes[waist, 1] < 0.05 * sizes[0, 1] and sizes[waist, 2] < 0.05 * sizes[0, 2]
    turn = float(re.search(rf"turned by ({NUMBER}) rad", out).group(1))
    # 2e4 electrons: the centroid's direction scatters by about 0.007 rad (measured 0.0094 off).
    assert turn == pytest.approx(k * L, abs=0.03)
    field = rows(out.split("z from centre")[1], 3)
    dz = field[:, 0]
    h, Rmm = 500 * L, 1000 * R
    e, b = dz + h, dz - h
    sheet = B / 2 * (e / np.hypot(Rmm, e) - b / np.hypot(Rmm, b))
    np.testing.assert_allclose(field[:, 1], sheet, rtol=0, atol=2e-6)  # printed to 1e-6 T


def test_beam_study_prints_the_figures_of_its_references(tmp_path):
    out = run("beam_study.py", tmp_path, VIRELOC_STUDY_QUICK="1")
    beam_study_figures.check(out)
    assert "20000 macro-particles" not in out and "2000 macro-particles" in out  # the quick form
    for name in ("protons_start", "protons_end", "electrons_cathode"):
        assert (tmp_path / f"{name}.dat").stat().st_size > 0 and (tmp_path / f"{name}.sdds").stat().st_size > 0
