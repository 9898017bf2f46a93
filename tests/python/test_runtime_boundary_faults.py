"""Small faults at the Python boundary: getters that change nothing, files
the library would refuse never written, every refused assignment said, and
the first-particle warning only when that particle was lost."""
import math

import numpy as np
import pytest

import Vireloc as V

NAN, INF = math.nan, math.inf
MP = 938.2720813


def test_rayleigh_getters_fill_in_nothing():
    """The Rayleigh length goes as R^2 / (M2 lambda): after the getters, a
    new R and M2 still scale it so, and the pairs stay unset."""
    L = V.LaserBeam(0.1)
    L.wavelength = 1064.0
    L.R, L.M2 = 0.1, 1.0
    z1 = L.get_zR()
    assert math.isfinite(z1) and z1 > 0.0
    assert L.get_zRx() == L.get_zRy() == z1
    assert math.isnan(L.Rx) and math.isnan(L.Ry) and math.isnan(L.M2x) and math.isnan(L.M2y)
    # A later R and M2 still apply to the unset pairs.
    L.R, L.M2 = 0.2, 1.6
    for get in (L.get_zR, L.get_zRx, L.get_zRy):
        assert get() == pytest.approx(z1 * (0.2 / 0.1) ** 2 / 1.6, rel=1e-12)
    # A pair that is set is used as it is.
    L.Rx, L.Ry, L.M2x = 0.3, 0.05, 2.0
    assert L.get_zRx() == pytest.approx(z1 * (0.3 / 0.1) ** 2 / 2.0, rel=1e-12)
    assert math.isnan(L.get_zRy())  # M2y unset beside a set M2x: as the tracking's check leaves it
    assert math.isnan(L.M2y)


def test_rayleigh_getters_of_an_unset_spot_say_so(capfd):
    L = V.LaserBeam(0.1)
    capfd.readouterr()
    assert math.isnan(L.get_zRx())
    assert "uninitialized laser spot radius" in capfd.readouterr().err


def bunch():
    X = np.array([[0.1, 0.2, -0.1, 0.3, 0.0, 1000.0], [0.2, -0.1, 0.0, 0.1, 1.0, 1001.0]])
    return V.Bunch6d(MP, 1.0, 1.0, X)


@pytest.mark.parametrize("frequency", [NAN, INF, -INF, 0.0])
def test_dst_files_need_a_finite_frequency(tmp_path, capfd, frequency):
    for b in (bunch(), V.Bunch6dT(bunch(), 0.0)):
        path = tmp_path / "b.dst"
        assert b.save_as_dst_file(str(path), frequency) is False
        assert not path.exists()
        assert "frequency" in capfd.readouterr().err
    assert bunch().save_as_dst_file(str(tmp_path / "ok.dst"), 1300.0) is True


@pytest.mark.parametrize("make, attr, bad", [(V.Bunch6d, "S", NAN), (lambda: V.LaserBeam(0.1), "Rx", INF),
                                             (V.Volume, "t_max_mm", NAN)])
def test_every_refused_assignment_says_so(capfd, make, attr, bad):
    obj = make()
    capfd.readouterr()
    for _ in range(3):
        setattr(obj, attr, bad)
        assert "nothing is changed" in capfd.readouterr().err
    getattr(obj, "set_" + attr, lambda v: setattr(obj, attr, v))(bad)
    capfd.readouterr()
    setattr(obj, attr, bad)
    assert "nothing is changed" in capfd.readouterr().err


def matrix_t(t0):
    M = np.zeros((2, 10))
    M[:, 5] = 10.0
    M[:, 6], M[:, 7], M[:, 8] = MP, 1.0, 1.0
    M[:, 9] = [0.0, t0]
    return M


@pytest.mark.parametrize("t0", [NAN, INF])
def test_an_emission_time_is_finite_or_minus_infinity(t0):
    with pytest.raises(RuntimeError, match=r"emission time t0 finite or -inf \(row 1"):
        V.Bunch6dT(matrix_t(t0))


def test_bunches_with_emission_times_read_back_exactly(tmp_path):
    for t0 in (-INF, 5.0):
        b = V.Bunch6dT(matrix_t(t0))
        path = str(tmp_path / "t.dat")
        assert b.save(path)
        c = V.Bunch6dT(path)
        np.testing.assert_array_equal(c.get_phase_space("%t0", "all"), b.get_phase_space("%t0", "all"))


def test_no_file_is_written_that_the_library_would_refuse(tmp_path, capfd):
    b = V.Bunch6dT(matrix_t(1.0))
    for t0 in (NAN, INF):  # the one field of a record that takes only what its bunch can hold
        b[1].t0 = t0
        assert "ParticleT.t0 requires an emission time t0 that is finite or -inf" in capfd.readouterr().err
    path = str(tmp_path / "kept.dat")
    for what in (b, V.BeamT(b)):
        assert what.save(path) is True
        loaded = type(what)()
        assert loaded.load(path)
        bunch = loaded if what is b else loaded[0]
        np.testing.assert_array_equal(bunch.get_phase_space("%t0", "all").ravel(), [0.0, 1.0])


WARNING = "first particle was lost"


def protons(x, ids):
    X = np.zeros((len(ids), 7))
    X[:, 0], X[:, 5], X[:, 6] = x, 1000.0, ids
    return V.Bunch6d(MP, 1.0, 1.0, X)


def query(b, fmt="%x %d"):
    b.get_phase_space(fmt)
    b.get_info()


def test_the_first_particle_warning_only_when_it_was_lost(capfd):
    capfd.readouterr()
    for b in (protons([0.0, 0.1, 0.2], [1, 2, 3]), protons([0.0, 0.1, 0.2], [0, 1, 2])):
        query(b)  # numbered from 1 (no such particle), or with it good
        query(V.Bunch6dT(b, 0.0), "%X %d")
    assert WARNING not in capfd.readouterr().err
    lat = V.Lattice()
    d = V.Drift(1.0)
    d.set_aperture(1e-3, 1e-3, "circular")  # 1 mm: the particle at x = 5 mm is lost
    lat.append(d)
    out = lat.track(protons([5.0, 0.1, 0.2], [0, 1, 2]))
    assert out.get_ngood() == 2
    capfd.readouterr()
    # Removed as lost by the tracking, particle 0 stays the bunch's reference.
    query(out)
    assert WARNING not in capfd.readouterr().err
    # Held in the bunch and lost, it stays the reference as it was lost; only
    # one without a finite momentum gives way to the centroid, and that is said.
    b = protons([5.0, 0.1, 0.2], [0, 1, 2])
    b[0].lost_at(0.5)
    query(b)
    assert WARNING not in capfd.readouterr().err
    b[0].Pc = float("nan")
    query(b)
    assert WARNING in capfd.readouterr().err
