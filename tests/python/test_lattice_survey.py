"""The floor survey of a line: lines read from twiss files against MAD-X
SURVEY's figures of the same lines (a ring of eight bends, bends of both
signs, a bend turned vertical by its TILT), rings built from nested cells
that close, a start point and angles, and offsets that are misalignments."""
import json
import math
from pathlib import Path

import numpy as np
import pytest

import Vireloc as V

DATA_DIR = Path(__file__).resolve().parents[1] / "data"
MADX = json.loads((DATA_DIR / "madx_survey_lines.json").read_text())
COLUMNS = ["s", "x", "y", "z", "theta", "phi", "psi"]
P0 = 1000.0  # MeV/c, the files' PC


def reference(name):
    return np.column_stack([MADX[name][c] for c in COLUMNS])


@pytest.mark.parametrize("name", ["ring8", "hline", "vline"])
def test_a_line_read_from_a_twiss_file_has_the_survey_of_madx(name):
    lat = V.Lattice(str(DATA_DIR / f"madx_survey_{name}.tfs"))
    survey = lat.get_survey()
    ref = reference(name)
    # Our start row, then one row per element; MAD-X lists the start marker as
    # its first element, so our rows from the second on are its rows.
    assert survey.shape == (len(ref) + 1, 7)
    np.testing.assert_array_equal(survey[0], np.zeros(7))
    # Measured: at most 2.4e-10 (the file's TILT 1.570796327 is pi/2 to 2e-10).
    np.testing.assert_allclose(survey[1:], ref, rtol=0.0, atol=1e-9)


def cell(roll=0.0):
    c = V.Lattice()
    c.append(V.Drift(1.0))
    c.append(V.SBend(2.0, math.pi / 4, P0), 0.0, 0.0, 0.0, roll, 0.0, 0.0)
    return c


def nested_ring(roll):
    ring = V.Lattice()
    c = cell()
    for _ in range(8):
        ring.append_ref(c, 0.0, 0.0, 0.0, roll, 0.0, 0.0)
    return ring


def ring_of_rolled_bends(roll):
    ring = V.Lattice()
    for _ in range(8):
        ring.insert(cell(roll))
    return ring


@pytest.mark.parametrize("roll", [0.0, math.pi / 2, -0.7])
def test_a_ring_of_nested_cells_closes_and_equals_its_flat_line(roll):
    s = nested_ring(roll).get_survey()
    assert s.shape == (17, 7)
    np.testing.assert_allclose(s[-1, 1:4], 0.0, atol=1e-9)  # measured 3e-15 m
    np.testing.assert_allclose(s[-1, 0], 24.0, rtol=1e-15)
    # A cell rolled as a whole is the same line as its bend rolled alone.
    np.testing.assert_allclose(s, ring_of_rolled_bends(roll).get_survey(), rtol=0.0, atol=1e-12)
    if roll == 0.0:
        np.testing.assert_allclose(s[1:], reference("ring8")[1:-1], rtol=0.0, atol=1e-9)  # no markers here
        assert s[-1, 4] == pytest.approx(-2 * math.pi, abs=1e-12)


def test_a_vertically_bent_ring_turns_in_phi_and_closes():
    s = nested_ring(math.pi / 2).get_survey()
    np.testing.assert_allclose(s[:, 1], 0.0, atol=1e-12)  # it stays in the Y-Z plane
    # A bend turned by +pi/2 bends towards -Y: the ring first climbs down.
    assert s[2, 2] < 0.0 and s[2, 5] == pytest.approx(-math.pi / 4, abs=1e-12)


def test_the_start_point_and_angles_carry_the_whole_survey():
    lat = V.Lattice(str(DATA_DIR / "madx_survey_hline.tfs"))
    X0, Y0, Z0, theta0 = 1.5, -0.25, 3.0, 0.4
    s = lat.get_survey(X0, Y0, Z0, theta0)
    ref = reference("hline")
    c, n = math.cos(theta0), math.sin(theta0)
    x, y, z = ref[:, 1], ref[:, 2], ref[:, 3]
    np.testing.assert_allclose(s[1:, 1], X0 + c * x + n * z, atol=1e-9)
    np.testing.assert_allclose(s[1:, 2], Y0 + y, atol=1e-9)
    np.testing.assert_allclose(s[1:, 3], Z0 - n * x + c * z, atol=1e-9)
    np.testing.assert_allclose(s[1:, 4], theta0 + ref[:, 4], atol=1e-12)
    np.testing.assert_allclose(s[0], [0.0, X0, Y0, Z0, theta0, 0.0, 0.0], atol=1e-15)
    # A start pitched up and rolled keeps its angles on the first row.
    t = lat.get_survey(0.0, 0.0, 0.0, 0.1, 0.2, 0.3)
    np.testing.assert_allclose(t[0, 4:], [0.1, 0.2, 0.3], atol=1e-14)


@pytest.mark.parametrize("name", ["hline", "vline", "ring8"])
def test_misalignments_do_not_move_the_design_path(name):
    # Errors move magnets, not the design: rolls drawn on top of a file's TILT
    # included; the design placement alone lays out the path.
    lat = V.Lattice(str(DATA_DIR / f"madx_survey_{name}.tfs"))
    before = lat.get_survey()
    lat.scatter_elements(1.0, 1.0, 1.0, 2.0, 2.0, 2.0)  # mm and mrad
    np.testing.assert_allclose(lat.get_survey(), before, rtol=0.0, atol=1e-12)
    lat.align_elements()
    np.testing.assert_allclose(lat.get_survey(), before, rtol=0.0, atol=1e-12)


@pytest.mark.parametrize("bad", [(math.nan,), (0.0, math.inf), (0.0, 0.0, 0.0, math.nan)])
def test_a_start_that_is_not_finite_is_refused(bad):
    lat = V.Lattice(str(DATA_DIR / "madx_survey_hline.tfs"))
    with pytest.raises(ValueError, match="finite"):
        lat.get_survey(*bad)


def test_an_empty_line_has_its_start_row_only():
    np.testing.assert_array_equal(V.Lattice().get_survey(), np.zeros((1, 7)))
