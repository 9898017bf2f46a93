"""Tracking through lattices: transport tables against NumPy, offsets,
nested lattices and views, losses, screens, interruption."""
import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813  # MeV/c^2


def phase_space(n=400, seed=3, Pc=1000.0):
    rng = np.random.default_rng(seed)
    X = np.empty((n, 6))
    X[:, 0] = rng.normal(0.2, 1.5, n)   # mm
    X[:, 1] = rng.normal(-0.1, 0.7, n)  # mrad
    X[:, 2] = rng.normal(0.0, 0.8, n)
    X[:, 3] = rng.normal(0.3, 0.4, n)
    X[:, 4] = rng.normal(0.0, 1.0, n)
    X[:, 5] = Pc
    return X


def drift_line(lengths):
    lat = V.Lattice()
    for L in lengths:
        lat.append(V.Drift(L))
    return lat


def test_transport_table_of_a_straight_line_against_numpy():
    lengths = [1.0, 2.5, 0.5, 3.0]
    X = phase_space()
    lat = drift_line(lengths)
    out = lat.track(V.Bunch6d(MP, 1e10, 1.0, X))
    assert not lat.was_interrupted()
    T = lat.get_transport_table("%S %mean_x %sigma_x %mean_y %sigma_y %mean_xp %emitt_x")  # one bunch: one matrix
    S = np.concatenate([[0.0], np.cumsum(lengths)])
    assert T.shape == (len(S), 7)
    np.testing.assert_allclose(T[:, 0], S, rtol=0, atol=1e-12)
    # Straight lines: x(S) = x0 + x'0 S (mm, mrad, m).
    beta_gamma = 1000.0 / MP
    for row, s in zip(T, S):
        x = X[:, 0] + X[:, 1] * s
        y = X[:, 2] + X[:, 3] * s
        np.testing.assert_allclose(row[1], x.mean(), rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(row[2], x.std(ddof=1), rtol=1e-12)
        np.testing.assert_allclose(row[3], y.mean(), rtol=1e-12, atol=1e-12)
        np.testing.assert_allclose(row[4], y.std(ddof=1), rtol=1e-12)
        np.testing.assert_allclose(row[5], X[:, 1].mean(), rtol=1e-12)
        area = np.sqrt(np.linalg.det(np.cov(x, X[:, 1])))
        np.testing.assert_allclose(row[6], beta_gamma * area, rtol=1e-9)
    np.testing.assert_allclose(out.get_phase_space("%x")[:, 0], X[:, 0] + X[:, 1] * S[-1], rtol=1e-12, atol=1e-12)


def test_backtracking_returns_the_input_and_beams_go_through_too():
    X = phase_space(50)
    lat = drift_line([0.7, 1.3])
    b = V.Bunch6d(MP, 1e10, 1.0, X)
    back = lat.btrack(lat.track(b))
    np.testing.assert_allclose(back.get_phase_space("%x %xp %y %yp %t %Pc"), X, rtol=1e-12, atol=1e-9)
    assert back.get_S() == pytest.approx(0.0, abs=1e-15)
    beam = lat.track(V.Beam(3, b, 10.0))
    assert isinstance(beam, V.Beam) and len(beam) == 3
    assert [x.get_S() for x in beam] == pytest.approx([2.0, 2.0, 2.0])
    assert len(lat.get_transport_table()) == 3


def test_offsets_of_drifts_change_nothing():
    X = phase_space(60)
    plain = drift_line([1.0, 0.5])
    moved = V.Lattice()
    moved.append(V.Drift(1.0), 0.001, -0.002, 0.003, 0.1, 0.01, -0.02, "center")
    moved.append(V.Drift(0.5), 0.0, 0.0, 0.001, "exit")
    b = V.Bunch6d(MP, 1e10, 1.0, X)
    a, c = plain.track(b), moved.track(b)
    np.testing.assert_allclose(c.get_phase_space("%x %xp %y %yp %t %Pc"), a.get_phase_space("%x %xp %y %yp %t %Pc"),
                               rtol=1e-12, atol=1e-9)


def test_nested_lattices_and_views_track_the_flat_line():
    X = phase_space(30)
    b = V.Bunch6d(MP, 1e10, 1.0, X)
    d = [V.Drift(L) for L in (0.4, 1.1, 2.0)]
    flat = V.Lattice()
    for e in d:
        flat.append_ref(e)
    inner = V.Lattice()
    inner.append_ref(d[1])
    inner.append_ref(d[2])
    nested = V.Lattice()
    nested.append_ref(d[0])
    nested.append_ref(inner)
    ps = "%x %xp %y %yp %t %Pc"
    np.testing.assert_allclose(nested.track(b).get_phase_space(ps), flat.track(b).get_phase_space(ps), rtol=1e-14)
    view = V.Lattice_view(flat, d[1], d[2])
    out = view.track(b)
    assert out.get_S() == pytest.approx(3.1)
    np.testing.assert_allclose(out.get_phase_space(ps), drift_line([1.1, 2.0]).track(b).get_phase_space(ps),
                               rtol=1e-14)
    assert view.get_transport_table("%S")[:, 0] == pytest.approx([0.0, 1.1, 3.1])
    assert flat.track(b).get_S() == pytest.approx(3.5)  # the bounds are gone


def test_losses_are_listed_with_their_line_position():
    lat = drift_line([1.0, 1.0])
    lat[1].set_aperture(0.001, 0.001, "rectangular")
    X = phase_space(20)
    X[:, 1:4] = 0.0
    X[:, 0] = np.linspace(-2.0, 2.0, 20)
    out = lat.track(V.Bunch6d(MP, 20.0, 1.0, X))
    lost = lat.get_lost_particles()
    assert lost.shape == (20 - out.size(), 11)
    assert out.size() == np.count_nonzero(np.abs(X[:, 0]) < 1.0)
    assert np.all(lost[:, 6] == 1.0)
    assert sorted(lost[:, 0]) == sorted(X[np.abs(X[:, 0]) >= 1.0, 0])


def test_screens_at_any_depth_sorted_by_position():
    inner = V.Lattice()
    inner.append(V.Drift(1.0))
    inner.append(V.Screen())
    lat = V.Lattice()
    lat.append(V.Screen())
    lat.append_ref(inner)
    lat.append(V.Drift(2.0))
    lat.append(V.Screen())
    lat.track(V.Bunch6d(MP, 1e10, 1.0, phase_space(25)))
    bunches = lat.get_bunch_at_screens()
    assert [b.get_S() for b in bunches] == pytest.approx([0.0, 1.0, 3.0])
    assert all(b.size() == 25 for b in bunches)
    beams = lat.get_beam_at_screens()
    assert len(beams) == 3 and all(isinstance(b, V.Beam) for b in beams)


def test_interruption_query_from_python():
    lat = drift_line([1.0])
    lat.track(V.Bunch6d(MP, 1.0, 1.0, phase_space(3)))
    assert lat.was_interrupted() is False


# Every field of a statistics record, as the table names them.
RECORD_FIELDS = ("S mean_x mean_y mean_t mean_xp mean_yp mean_Px mean_Py mean_Pz mean_P mean_K mean_E mean_Sx mean_Sy mean_Sz "
                 "sigma_x sigma_y sigma_t sigma_px sigma_py sigma_pt sigma_E sigma_P emitt_x emitt_y emitt_z emitt_4d emitt_6d "
                 "alpha_x alpha_y alpha_z beta_x beta_y beta_z disp_x disp_y disp_z disp_px disp_py "
                 "rmax rmax90 rmax99 rmax99p9 xmax xmax90 xmax99 ymax ymax90 ymax99").split()


def test_default_table_of_a_large_beam_is_get_info_after_every_element():
    # A large beam takes the samples of a run of plain elements in one pass:
    # each row must still be the record of the beam after that element.
    X = phase_space(40000, seed=11)
    X[:, 5] *= 1.0 + 1e-3 * np.random.default_rng(12).normal(size=len(X))
    elements = []
    for k in range(4):
        elements += [V.Drift(0.6), V.Quadrupole(0.3, 1000.0, 1.2 if k % 2 else -1.2), V.Drift(0.4), V.SBend(0.5, 0.02, 1000.0)]
    lat = V.Lattice()
    for e in elements:
        lat.append(e)
    lat.track(V.Bunch6d(MP, 1e10, 1.0, X))
    T = lat.get_transport_table(" ".join("%" + f.replace("99p9", "99.9") for f in RECORD_FIELDS))
    assert T.shape == (len(elements) + 1, len(RECORD_FIELDS))
    for k in (1, 2, 5, len(elements)):
        prefix = V.Lattice()
        for e in elements[:k]:
            prefix.append(e)
        prefix.set_tt_nsteps(0)  # no table: get_info of the beam at the end
        info = prefix.track(V.Bunch6d(MP, 1e10, 1.0, X)).get_info()
        assert T[k].tolist() == [getattr(info, f) for f in RECORD_FIELDS], k
    # The order statistics of the last row against NumPy's.
    out = lat.track(V.Bunch6d(MP, 1e10, 1.0, X)).get_phase_space("%x %y")
    r = np.sort(np.hypot(out[:, 0], out[:, 1]))
    n = len(r)
    assert T[-1, RECORD_FIELDS.index("rmax90")] == pytest.approx(r[int(np.floor(0.9 * (n - 1)))], rel=1e-15)
    assert T[-1, RECORD_FIELDS.index("rmax99p9")] == pytest.approx(r[int(np.floor(0.999 * (n - 1)))], rel=1e-15)
    assert T[-1, RECORD_FIELDS.index("xmax99")] == np.sort(np.abs(out[:, 0]))[int(np.floor(0.99 * (n - 1)))]
