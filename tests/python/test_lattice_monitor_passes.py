"""Monitors that see every pass and every bunch: a BPM and a screen in a cell
placed several times (by reference or as copies, nested too, forwards and
backwards, through a view) read each placement's own pass, and a Beam's
BPM readings come per bunch."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813  # MeV/c^2


def bunch(xs, xp=2.0):
    """One particle per x (mm) with slope xp (mrad), 1 GeV/c."""
    n = len(xs)
    M = np.column_stack([xs, np.full(n, xp), np.zeros(n), np.zeros(n), np.zeros(n), np.full(n, 1000.0)])
    return V.Bunch6d(MP, 1e6, 1.0, M)


def cell():
    """A BPM and a screen at the cell's entrance, then 1 m of drift: a slope of
    2 mrad moves the particle 2 mm from one cell's monitors to the next's."""
    c = V.Lattice()
    c.append(V.Bpm())
    c.append(V.Screen())
    c.append(V.Drift(1.0))
    return c


def ring_of_references():
    ring, c = V.Lattice(), cell()
    for _ in range(4):
        ring.append_ref(c)
    return ring


def ring_of_copies():
    ring, c = V.Lattice(), cell()
    for _ in range(4):
        ring.append(c)
    return ring


def ring_of_nested_references():
    """Two half rings, each two references to one cell, the half placed twice."""
    half, c = V.Lattice(), cell()
    half.append_ref(c)
    half.append_ref(c)
    ring = V.Lattice()
    ring.append_ref(half)
    ring.append_ref(half)
    return ring


RINGS = [ring_of_references, ring_of_copies, ring_of_nested_references]


def screens_x(ring):
    return [b.get_phase_space("%x")[0, 0] for b in ring.get_bunch_at_screens()]


@pytest.mark.parametrize("make", RINGS)
def test_each_placement_reads_its_own_pass_forwards_and_backwards(make):
    ring = make()
    assert len(ring.get_bpms()) == 4
    ring.track(bunch([1.0]))
    np.testing.assert_allclose(ring.get_bpm_readings()[:, 0], [1.0, 3.0, 5.0, 7.0], atol=1e-12)
    np.testing.assert_allclose(screens_x(ring), [1.0, 3.0, 5.0, 7.0], atol=1e-12)
    # Backwards from x = 9 mm at the exit the particle meets them in reverse;
    # the readings stay in line order.
    ring.btrack(bunch([9.0]))
    np.testing.assert_allclose(ring.get_bpm_readings()[:, 0], [1.0, 3.0, 5.0, 7.0], atol=1e-12)
    np.testing.assert_allclose(sorted(screens_x(ring)), [1.0, 3.0, 5.0, 7.0], atol=1e-12)


def test_a_view_over_shared_cells_leaves_the_other_placements_unread():
    ring, c = V.Lattice(), cell()
    marks = [V.Drift(0.0) for _ in range(3)]
    for m in marks:
        m.set_name("mark")
    ring.append_ref(c)
    ring.append_ref(c)
    ring.append_ref(marks[0])
    ring.append_ref(c)
    ring.append_ref(c)
    ring.append_ref(marks[1])
    ring.track(bunch([-5.0]))
    V.Lattice_view(ring, marks[0], marks[1]).track(bunch([1.0]))
    r = ring.get_bpm_readings()[:, 0]
    assert np.isnan(r[:2]).all()
    np.testing.assert_allclose(r[2:], [1.0, 3.0], atol=1e-12)
    sizes = [len(b) for b in ring.get_bunch_at_screens()]
    assert sorted(sizes) == [0, 0, 1, 1]


def test_orbit_correction_sees_every_pass_of_a_shared_cell():
    """The response of a shared cell's BPM to a corrector ahead of it grows
    from pass to pass (drift lengths 0.5, 1.5, 2.5, 3.5 m behind it)."""
    c = V.Lattice()
    c.append(V.Bpm())
    c.append(V.Drift(1.0))
    ring = V.Lattice()
    ring.append(V.Corrector())
    ring.append(V.Drift(0.5))
    for _ in range(4):
        ring.append_ref(c)
    R = np.asarray(ring.get_response_matrix(bunch([0.0], xp=0.0)))
    assert R.shape == (8, 2)
    ratios = R[:4, 0] / R[0, 0]
    np.testing.assert_allclose(ratios, [1.0, 3.0, 5.0, 7.0], rtol=1e-6)


def test_a_beam_reads_per_bunch_and_a_bunch_keeps_its_shape():
    lat = V.Lattice()
    for _ in range(3):
        lat.append(V.Bpm())
        lat.append(V.Drift(1.0))
    beam = V.Beam(bunch([1.0, 3.0]))  # mean 2 mm
    beam.append(bunch([-4.0], xp=-1.0))
    lat.track(beam)
    r = np.asarray(lat.get_bpm_readings())
    assert r.shape == (2, 3, 2)
    np.testing.assert_allclose(r[0, :, 0], [2.0, 4.0, 6.0], atol=1e-12)
    np.testing.assert_allclose(r[1, :, 0], [-4.0, -5.0, -6.0], atol=1e-12)
    np.testing.assert_allclose(r[:, :, 1], 0.0, atol=1e-15)
    lat.track(bunch([1.0]))
    assert np.asarray(lat.get_bpm_readings()).shape == (3, 2)
    lat.track(V.Beam(bunch([1.0])))
    assert np.asarray(lat.get_bpm_readings()).shape == (3, 2)


def screen():
    s = V.Screen()
    s.set_t0(0.0)  # no reference particle is tracked to find it
    return s


def volume_with(monitor, zs):
    """A 1 m drift in a Volume with a monitor placed at each z (m)."""
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    for z in zs:
        v.add_ref(monitor(), 0, 0, z)
    v.dt_mm = 10.0
    return v


def four_volume_references(monitor):
    ring, v = V.Lattice(), volume_with(monitor, [0.5])
    for _ in range(4):
        ring.append_ref(v)
    return ring, [2.0, 4.0, 6.0, 8.0], [0.5, 1.5, 2.5, 3.5]


def volume_around_a_monitor(monitor):
    """The volume's two monitors, a monitor of the line, the volume again."""
    line, v = V.Lattice(), volume_with(monitor, [0.25, 0.75])
    line.append_ref(v)
    line.append(monitor())
    line.append(V.Drift(1.0))
    line.append_ref(v)
    return line, [1.5, 2.5, 3.0, 5.5, 6.5], [0.25, 0.75, 1.0, 2.25, 2.75]


def bpm_readings(line):
    assert len(line.get_bpms()) == len(line.get_bpm_readings())
    return line.get_bpm_readings()[:, 0]


def screen_readings(line):
    bunches = line.get_bunch_at_screens()
    assert len(bunches) == len(line.get_screens())
    return np.array([b.get_phase_space("%x")[0, 0] for b in bunches]), [b.S for b in bunches]


@pytest.mark.parametrize("make", [four_volume_references, volume_around_a_monitor])
def test_bpms_inside_a_volume_placed_several_times_read_each_pass(make):
    line, expected, _ = make(V.Bpm)
    assert len(line.get_bpms()) == len(expected)
    line.track(bunch([1.0]))  # x = 1 mm + 2 mrad x S
    np.testing.assert_allclose(bpm_readings(line), expected, atol=1e-6)
    line.track(bunch([1.0, 3.0]))  # a new run: its own passes, 1 mm further out
    np.testing.assert_allclose(bpm_readings(line), np.add(expected, 1.0), atol=1e-6)


@pytest.mark.parametrize("make", [four_volume_references, volume_around_a_monitor])
def test_screens_inside_a_volume_placed_several_times_record_each_pass(make):
    # old code: the line's screens left out the volume's, whose objects kept the last pass
    line, expected, S = make(screen)
    assert len(line.get_screens()) == len(expected)
    line.track(bunch([1.0]))  # x = 1 mm + 2 mrad x S
    x, at = screen_readings(line)
    np.testing.assert_allclose(x, expected, atol=1e-6)
    np.testing.assert_allclose(at, S, atol=1e-12)
    line.track(bunch([2.0]))  # a new run: its own records, 1 mm further out
    np.testing.assert_allclose(screen_readings(line)[0], np.add(expected, 1.0), atol=1e-6)
