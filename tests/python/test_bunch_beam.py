"""Trains of bunches: spacing in time (Beam) and along Z (BeamT), and the
container protocol of both."""
import gc

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895


def bunch(S=0.0, n=7, seed=1):
    """An s-based bunch with uneven times; particle 2 lost, particle 4 out of lifetime."""
    rng = np.random.default_rng(seed)
    M = np.zeros((n, 9))
    M[:, 0:4] = rng.normal(size=(n, 4))
    M[:, 4] = rng.exponential(30.0, n)
    M[:, 5] = 100.0 + rng.normal(size=n)
    M[:, 6] = ME
    M[:, 7] = -1
    M[:, 8] = 1
    b = V.Bunch6d(M, S)
    b[2].lost_at(0.3)
    b[4].lifetime = 0
    return b


def good_t(b):
    return b.get_phase_space("%t")[:, 0]


def test_beam_spaces_good_mean_times_by_dt():
    b = bunch()
    m = good_t(b).mean()
    t_lost = b[2].t
    beam = V.Beam(3, b, 10.0)
    assert len(beam) == beam.size() == 3
    means = [good_t(x).mean() for x in beam]
    np.testing.assert_allclose(means, [m, m + 10, m + 20], rtol=0, atol=1e-12)
    # Lost particles keep their time; the caller's bunch is untouched.
    assert all(x[2].t == t_lost for x in beam)
    np.testing.assert_array_equal(good_t(b), good_t(bunch()))


def test_beam_unshifted_and_degenerate_appends():
    b = bunch()
    beam = V.Beam()
    beam.append(b, 1e6)  # an empty train stores the bunch unchanged
    beam.append(b)  # never shifted
    np.testing.assert_array_equal(good_t(beam[0]), good_t(b))
    np.testing.assert_array_equal(good_t(beam[1]), good_t(b))
    dead = bunch()
    for p in dead:
        p.lost_at(0.0)
    beam.append(dead, 5.0)
    assert dead[0].t == beam[2][0].t
    beam.append(b, 5.0)  # after a bunch without good particles its mean counts as 0
    assert good_t(beam[3]).mean() == pytest.approx(5.0, abs=1e-12)
    beam.append(2, b, -1.0)
    assert len(beam) == 6
    assert beam.__assign__(b).size() == 1 and len(beam) == 1
    same = V.Beam().__assign__(V.Beam(3, b, 1.0))  # refers to a temporary train
    gc.collect()
    assert len(same) == 3


def test_items_write_through_and_keep_their_train_alive():
    beam = V.Beam(2, bunch(), 1.0)
    beam[1].set_S(7.5)
    assert beam[1].get_S() == 7.5
    items = list(beam)
    assert [x.get_S() for x in items] == [0.0, 7.5]
    item = V.Beam(bunch(S=3.0))[0]  # the temporary train must outlive its item
    gc.collect()
    assert item.get_S() == 3.0 and item.size() == 7
    it = iter(V.Beam(2, bunch(), 0.0))
    gc.collect()
    assert sum(x.size() for x in it) == 14


@pytest.mark.parametrize("index", [-1, 2, 100])
def test_index_out_of_range(index):
    beam = V.Beam(2, bunch(), 1.0)
    with pytest.raises(V.VirelocIndexError, match="^index out of range$") as e:
        beam[index]
    assert isinstance(e.value, IndexError) and isinstance(e.value, RuntimeError)
    assert len(beam) == 2


@pytest.mark.parametrize("index, error", [(1.5, TypeError), ("0", TypeError), (2**31, OverflowError)])
def test_index_of_the_wrong_kind(index, error):
    with pytest.raises(error, match=r"in method 'Beam___getitem__', argument 2 of type 'int'"):
        V.Beam(bunch())[index]


def test_bool_index_and_overload_text():
    beam = V.Beam(2, bunch(), 4.0)
    assert good_t(beam[True]).mean() == pytest.approx(good_t(beam[1]).mean())
    with pytest.raises(TypeError, match="Beam_append"):
        beam.append(1, bunch(), 2.0, 3.0)


needs_beamt = pytest.mark.skipif(not hasattr(V, "BeamT"), reason="time-based trains are not in this build")


def good_Z(b):
    return b.get_phase_space("%Z")[:, 0]


@needs_beamt
def test_beamt_moves_good_particles_along_Z_only():
    bt = V.Bunch6dT(bunch(S=1.0))
    bt[0].Z += 3.0
    before = bt.get_phase_space("%X %Px %Y %Py %Z %Pz", "all")
    beam = V.BeamT(bt)
    beam.append(bt, 5.0)
    assert good_Z(beam[1]).mean() - good_Z(beam[0]).mean() == pytest.approx(5.0, abs=1e-12)
    after = beam[1].get_phase_space("%X %Px %Y %Py %Z %Pz", "all")
    np.testing.assert_array_equal(np.delete(after, 4, axis=1), np.delete(before, 4, axis=1))
    assert beam[1].t == bt.t
    three = V.BeamT(3, bt, -2.0)
    assert good_Z(three[2]).mean() - good_Z(three[0]).mean() == pytest.approx(-4.0, abs=1e-12)


@needs_beamt
def test_beamt_from_a_beam():
    beam = V.Beam()
    beam.append(bunch(S=1.0))
    beam.append(bunch(S=2.0, seed=2))
    converted = V.BeamT(beam)
    assert len(converted) == 2
    np.testing.assert_array_equal(good_Z(converted[0]), 1000.0)
    np.testing.assert_array_equal(good_Z(converted[1]), 2000.0)
    assert [x.t for x in converted] == [good_t(beam[0]).min(), good_t(beam[1]).min()]
    # At a tilted plane the second bunch is moved onto the first's mean Z.
    frame = V.Frame(0.0, 0.0, 500.0, 0.0, 0.4, 0.0)
    placed = V.BeamT(beam, frame)
    assert good_Z(placed[1]).mean() == pytest.approx(good_Z(placed[0]).mean(), abs=1e-9)
    with pytest.raises(V.VirelocIndexError, match="^index out of range$"):
        placed[2]
    assert [x.size() for x in placed] == [7, 7]
