"""The time-based bunch at the user's boundary: construction, conversion from
an s-based bunch, phase-space queries, kicks, forces, drifts and the container
protocol. Expected values come from NumPy and from the kinematics of free
particles, not from the library's own formulas."""

import gc
import math

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
NAN = float("nan")


def s_bunch(n=7, seed=1, S=2.5):
    """An s-based electron bunch with spread in every coordinate, ids 0..n-1."""
    rng = np.random.default_rng(seed)
    M = np.column_stack([
        rng.normal(0, 1, n), rng.normal(0, 2, n), rng.normal(0, 1, n), rng.normal(0, 2, n),
        rng.normal(0, 3, n), 100 + rng.normal(0, 1, n), np.full(n, ME), np.full(n, -1.0),
    ])
    return V.Bunch6d(M, S)


def t_bunch(rows):
    """A time-based electron bunch from rows X Px Y Py Z Pz."""
    M = np.asarray(rows, float)
    return V.Bunch6dT(np.column_stack([M, np.full(len(M), ME), np.full(len(M), -1.0)]))


def kinematics(M):
    """P, E and beta of rows X Px Y Py Z Pz (electrons)."""
    P = np.linalg.norm(M[:, [1, 3, 5]], axis=1)
    E = np.hypot(ME, P)
    return P, E, M[:, [1, 3, 5]] / E[:, None]


# ---------------------------------------------------------------- construction

@pytest.mark.parametrize("cols, N, t0, ids", [
    (8, [1, 1], [-math.inf, -math.inf], [0, 1]),
    (9, [3, 4], [-math.inf, -math.inf], [0, 1]),
    (10, [3, 4], [7.0, 5.0], [0, 1]),
    (11, [3, 4], [7.0, 5.0], [9, -2]),
    (12, [3, 4], [7.0, 5.0], [9, -2]),
])
def test_full_matrix_columns(cols, N, t0, ids):
    M = np.array([[1, 2, 3, 4, 5, 6, ME, -1, 3, 7, 9.7, 42],
                  [-1, -2, -3, -4, -5, -6, ME, -1, 4, 5, -2.3, 43]], float)[:, :cols]
    b = V.Bunch6dT(M)
    assert [p.N for p in b] == N
    assert [p.t0 for p in b] == t0
    assert [p.get_id() for p in b] == ids
    assert all(p.t1 == math.inf and math.isnan(p.t_lost) for p in b)
    assert b.t == (5.0 if cols >= 10 else 0.0)
    assert np.array_equal(b.get_phase_space(), M[:, :6])


def test_full_matrix_time_refuses_nan_and_needs_a_finite_minimum():
    """t0 is finite or -inf (created before any time): a NaN or +inf one
    would never be emitted, and no file could keep it."""
    row = [0, 0, 0, 0, 0, 1, ME, -1, 1]
    for bad in (NAN, math.inf):
        with pytest.raises(RuntimeError, match=r"t0 finite or -inf \(row 0, counted from 0"):
            V.Bunch6dT(np.array([row + [bad], row + [3.0]]))
    assert V.Bunch6dT(np.array([row + [2.0], row + [3.0]])).t == 2.0
    assert V.Bunch6dT(np.array([row + [-math.inf], row + [-math.inf]])).t == 0.0
    assert V.Bunch6dT(np.array([row + [-math.inf], row + [3.0]])).t == 0.0


def test_matrix_errors_keep_their_texts():
    with pytest.raises(RuntimeError, match=r"^Bunch6dT::Bunch6dT\(\) requires a 8-, 9-, 10-, or 11-column matrix as an input\n$"):
        V.Bunch6dT(np.zeros((2, 7)))
    with pytest.raises(RuntimeError, match=r"^Bunch6dT\(\) requires a 6- or 7-column matrix for its initialization\n$"):
        V.Bunch6dT(ME, 1e9, -1, np.zeros((2, 5)))
    assert len(V.Bunch6dT(np.zeros((0, 3)))) == 0


def test_population_constructor_shares_population():
    b = V.Bunch6dT(ME, 1e10, -1, np.ones((4, 6)))
    assert [p.N for p in b] == [2.5e9] * 4
    assert [p.get_id() for p in b] == [0, 1, 2, 3]
    assert b.get_population() == pytest.approx(1e10)
    assert b.get_total_charge() == pytest.approx(-1e10)


def test_set_phase_space_ids_and_untouched_fields():
    b = V.Bunch6dT(ME, 3, -1, np.zeros((3, 6)))
    b[1].t0 = 4.0
    b[1].lifetime = 9.0
    b.set_phase_space(np.column_stack([np.ones((2, 6)), [3.9, -2.7]]))
    assert len(b) == 2
    assert [p.get_id() for p in b] == [3, -2]
    assert (b[1].mass, b[1].N, b[1].t0, b[1].lifetime) == (ME, 1.0, 4.0, 9.0)
    b.set_phase_space(np.zeros((3, 6)))
    assert [p.get_id() for p in b] == [0, 1, 2]


def test_set_phase_space_error_leaves_the_bunch():
    b = V.Bunch6dT(ME, 3, -1, np.ones((3, 6)))
    with pytest.raises(RuntimeError, match=r"^Bunch6dT::set_phase_space\(\) requires a 6-column matrix as an input\n$"):
        b.set_phase_space(np.zeros((5, 8)))
    assert len(b) == 3 and np.all(b.get_phase_space() == 1)


def test_append_and_clear():
    b = t_bunch([[1, 0, 0, 0, 0, 10], [2, 0, 0, 0, 0, 10]])
    b.t = 3.0
    b.set_coasting(5.0)
    b.append(b)
    assert [p.X for p in b] == [1, 2, 1, 2]
    b.append(np.array([[7, 0, 0, 0, 0, 10, ME, -1]]))
    assert [p.X for p in b] == [1, 2, 1, 2, 7] and b.t == 3.0 and b.coasting() == 5.0
    with pytest.raises(RuntimeError, match="requires a 8-"):
        b.append(np.zeros((1, 6)))
    assert len(b) == 5
    b.clear()
    assert (len(b), b.t, b.coasting()) == (0, 0.0, 0.0)


# ---------------------------------------------------------------- conversion

def test_conversion_at_a_plane_matches_the_example():
    s = V.Bunch6d(np.array([[1, 0, -1, 0, 7, 100, ME, -1]]), 2.5)
    s.set_coasting(3.0)
    f = V.Bunch6dT(s)
    p = f[0]
    assert (p.X, p.Y, p.Z, p.Px, p.Py, p.Pz, p.t0, p.t1) == (1, -1, 2500, 0, 0, 100, 7, math.inf)
    assert f.t == 7 and f.coasting() == 0.0
    b = V.Bunch6dT(s, 1.0, True)
    assert (b[0].Z, b[0].t0, b[0].t1) == (1000, -math.inf, 7)


def test_conversion_times_and_losses():
    s = s_bunch(5)
    s[1].lost_at(1.0)
    s[3].lifetime = 0.0
    good_t = [p.t for i, p in enumerate(s) if i not in (1, 3)]
    fwd, bwd = V.Bunch6dT(s), V.Bunch6dT(s, NAN, True)
    assert fwd.t == min(good_t) and bwd.t == max(good_t)
    for i, (p, q) in enumerate(zip(s, fwd)):
        assert (q.t_lost == p.t) if i in (1, 3) else math.isnan(q.t_lost)
        assert (q.mass, q.Q, q.N, q.get_id(), q.lifetime) == (p.mass, p.Q, p.N, p.get_id(), p.lifetime)
    assert fwd.get_ngood() == 3
    for p in s:
        p.lost_at(0.0)
    assert V.Bunch6dT(s).t == math.inf and V.Bunch6dT(s, NAN, True).t == -math.inf


@pytest.mark.parametrize("S", [float("nan"), 0.0, 2.5, -1.25])
def test_round_trip_at_the_same_plane(S):
    """s-based -> time-based -> s-based: at the plane the time-based particle
    sits at its emission time t0 with its slopes and momentum."""
    s = s_bunch(11, seed=3)
    T = V.Bunch6dT(s, S)
    plane = s.S if math.isnan(S) else S
    assert np.all(T.get_phase_space("%Z") == 1000 * plane)
    back = V.Bunch6d(np.column_stack([T.get_phase_space("%X %xp %Y %yp %t0 %Pc %m %Q %N"),
                                      np.arange(len(T))]), plane)
    np.testing.assert_allclose(back.get_phase_space("%x %xp %y %yp %t %Pc"),
                               s.get_phase_space("%x %xp %y %yp %t %Pc"), rtol=1e-14, atol=1e-13)


def test_conversion_at_a_frame_follows_its_axes():
    s = s_bunch(6, seed=4)
    for p in s:
        p.Sx, p.Sy, p.Sz = 0.6, 0.0, 0.8
    F = V.Frame(10.0, -20.0, 30.0, 0.3, -0.2, 0.5)
    T = V.Bunch6dT(s, F)
    axes = np.array([F.get_nx(), F.get_ny(), F.get_nz()]).reshape(3, 3)
    origin = np.asarray(F.get_origin(), float).ravel()
    M = s.get_phase_space("%x %y %Px %Py %Pz")
    np.testing.assert_allclose(T.get_phase_space("%X %Y %Z"), origin + M[:, :2] @ axes[:2], atol=1e-12)
    np.testing.assert_allclose(T.get_phase_space("%Px %Py %Pz"), M[:, 2:] @ axes, rtol=1e-13, atol=1e-12)
    np.testing.assert_allclose(T.get_phase_space("%Sx %Sy %Sz"), np.tile([0.6, 0.0, 0.8] @ axes, (6, 1)), atol=1e-14)
    # Back into the frame's own axes: the plane holds the s-based slopes.
    local = (T.get_phase_space("%X %Y %Z") - origin) @ axes.T
    P = T.get_phase_space("%Px %Py %Pz") @ axes.T
    np.testing.assert_allclose(local[:, 2], 0, atol=1e-12)
    np.testing.assert_allclose(np.column_stack([local[:, 0], 1000 * P[:, 0] / P[:, 2], local[:, 1], 1000 * P[:, 1] / P[:, 2]]),
                               s.get_phase_space("%x %xp %y %yp"), rtol=1e-12, atol=1e-12)


# ---------------------------------------------------------------- phase space

ROWS = np.array([[1.0, 0.5, -2.0, -0.3, 4.0, 20.0],
                 [-1.5, 0.2, 0.5, 0.1, 1.0, 21.0],
                 [0.3, -0.4, 2.0, 0.2, -2.0, 19.0]])


def test_phase_space_identifiers_against_kinematics():
    b = t_bunch(ROWS)
    b.t = 12.5
    b[0].set_id(0)
    P, E, beta = kinematics(ROWS)
    Pref, Zref = P[0], ROWS[0, 4]
    dt = -(ROWS[:, 4] - Zref) / beta[:, 2]
    expected = {
        "%Pc": P, "%P": P, "%E": E, "%K": E - ME, "%m": np.full(3, ME), "%Q": np.full(3, -1.0),
        "%Vx %Vy %Vz": beta, "%V": np.linalg.norm(beta, axis=1),
        "%px %py %pz": 1000 * ROWS[:, [1, 3, 5]] / Pref,
        "%xp %yp %zp": np.column_stack([1000 * ROWS[:, 1] / ROWS[:, 5], 1000 * ROWS[:, 3] / ROWS[:, 5], np.full(3, 1000.0)]),
        "%d": 1000 * (P - Pref) / Pref, "%pt": 1000 * (E - np.hypot(ME, Pref)) / Pref,
        "%dt": dt, "%tp": 1000 / beta[:, 2], "%S %Z": ROWS[:, [4, 4]],
        "%Kx %Ky %Kz": np.hypot(ROWS[:, [1, 3, 5]], ME) - ME, "%t": np.full(3, 12.5),
        "%t0 %t1": np.tile([-math.inf, math.inf], (3, 1)), "%id": np.array([0.0, 1, 2]),
        "%deg@1300": np.fmod(dt / 1e3 / 299792458 * 1300e6 * 360, 360),
        "%deg@0": np.zeros(3),
    }
    for fmt, want in expected.items():
        np.testing.assert_allclose(b.get_phase_space(fmt), np.asarray(want).reshape(3, -1), rtol=1e-13, atol=1e-12, err_msg=fmt)
    np.testing.assert_array_equal(b.get_phase_space(), ROWS)


def test_phase_space_literal_numbers_and_lost_rows():
    b = t_bunch(ROWS)
    b[1].lost_at(3.0)
    M = b.get_phase_space("%X 1 %Y", "all")
    assert M.shape == (3, 3)
    np.testing.assert_array_equal(M[[0, 2]], [[1.0, 1, -2.0], [0.3, 1, 2.0]])
    assert math.isnan(M[1, 0]) and M[1, 1] == 1 and math.isnan(M[1, 2])
    assert b.get_phase_space("%X", "good").shape == (2, 1)
    assert np.all(np.isnan(b.get_phase_space("%lost", "all")))
    # A known name with more letters is no identifier; what does not go on
    # as one ends it.
    np.testing.assert_allclose(b.get_phase_space("%Pc, %d eg"), b.get_phase_space("%Pc %d"))
    for extended in ("%Pcx", "%deg", "%X2", "%t0_"):
        with pytest.raises(ValueError, match="unknown identifier '%s'" % extended):
            b.get_phase_space(extended)


def test_phase_space_refusals(capsys):
    """A format naming what the time-based bunch does not know is refused
    whole, naming the first such identifier; nothing goes to the log."""
    b = t_bunch(ROWS)
    capsys.readouterr()
    for fmt, named in (("%x", "'%x'"), ("%X %qq1 %y %Y", "'%qq1'")):
        with pytest.raises(ValueError, match="unknown identifier " + named):
            b.get_phase_space(fmt)
    with pytest.raises(ValueError, match="modifier %deg requies to specify a frequency, in MHz, e.g. %deg@2998.5\n"):
        b.get_phase_space("%X %deg@ %Y")
    assert capsys.readouterr().err == ""
    assert V.Bunch6dT().get_phase_space().shape == (0, 6)  # no row, the columns of the format


def test_reference_and_average_particles(capsys):
    b = t_bunch(ROWS)
    ref = V.ParticleT()
    assert b.get_reference_particle(ref) and ref.X == ROWS[0, 0]
    b[0].lost_at(0.0)
    assert not b.get_reference_particle(ref)
    np.testing.assert_allclose([ref.X, ref.Px, ref.Z, ref.Pz], ROWS[1:, [0, 1, 4, 5]].mean(axis=0))
    assert math.isnan(ref.t_lost) and ref.get_id() == 0
    avg = b.get_average_particle()
    np.testing.assert_allclose([avg.Y, avg.Py, avg.N, avg.mass], [ROWS[1:, 2].mean(), ROWS[1:, 3].mean(), 1, ME])
    capsys.readouterr()
    b.get_phase_space("%d")
    assert "Bunch6dT::get_phase_space() will use the beam centroid as reference particle." in capsys.readouterr().err
    none = V.Bunch6dT(1)
    none[0].lost_at(0.0)
    a = none.get_average_particle()
    assert (a.N, a.X, a.Pz, a.t0, a.t1) == (0, 0, 0, -math.inf, math.inf)


def test_counts_and_positions():
    b = t_bunch(ROWS)
    b[2].lifetime = 0.0
    assert (b.get_ngood(), b.get_nlost()) == (2, 1)
    assert (b.get_S_min(), b.get_S_max()) == (1e-3, 4e-3)
    P, E, beta = kinematics(ROWS[:2])
    w = 1 / beta[:, 2]
    assert b.get_S_mean() == pytest.approx(np.sum(ROWS[:2, 4] * w) / np.sum(w) / 1000, rel=1e-14)
    assert b.get_S_mean(1.0) == pytest.approx((np.sum(ROWS[:2, 4] * w) - 1) / np.sum(w) / 1000, rel=1e-14)
    flat = t_bunch([[0, 1, 0, 0, 5, 0]])
    assert flat.get_S_mean() == 0.0


def test_S_mean_of_a_long_bunch_whose_momenta_would_overflow_their_squares():
    # More than two stretches of the sums and a short last group of records;
    # momenta up to 1e200 MeV/c, whose squares no double holds.
    rng = np.random.default_rng(8)
    n = 9003
    scale = 10.0 ** rng.integers(-3, 201, n)
    rows = np.column_stack([rng.normal(0, 1, n), rng.normal(0, 1, n) * scale, rng.normal(0, 1, n),
                            rng.normal(0, 1, n) * scale, 100 + rng.normal(0, 5, n), (1 + rng.random(n)) * scale])
    b = t_bunch(rows)
    b[17].lost_at(0.0)
    good = np.arange(n) != 17
    E = np.hypot(np.hypot(ME, rows[:, 1]), np.hypot(rows[:, 3], rows[:, 5]))
    w = (E / rows[:, 5])[good]
    expected = math.fsum(rows[good, 4] * w) / math.fsum(w) / 1000
    assert b.get_S_mean() == pytest.approx(expected, rel=1e-14)
    for p in b:
        p.lost_at(0.0)
    assert (b.get_S_min(), b.get_S_max()) == (math.inf, -math.inf)


# ---------------------------------------------------------------- motion

def test_kick():
    b = t_bunch(ROWS)
    b.t = 2.0
    b[2].lost_at(1.0)
    F = np.array([[1.0, -2.0, 3.0], [NAN, 0, 0], [5.0, 5.0, 5.0]])
    b.kick(F, 500.0)
    np.testing.assert_allclose(b.get_phase_space("%Px %Py %Pz", "all")[0], ROWS[0, [1, 3, 5]] + 0.5 * F[0])
    assert b[1].t_lost == 2.0 and (b[1].Px, b[1].Pz) == (ROWS[1, 1], ROWS[1, 5])
    assert (b[2].Px, b[2].t_lost) == (ROWS[2, 1], 1.0)  # a lost particle is never kicked
    assert b.t == 2.0
    b.kick(np.array([[0, NAN, 0], [0, 0, 0], [0, 0, 0]]), 1.0)
    assert math.isnan(b[0].Py) and b[0].is_valid()


def test_apply_force_without_force_is_a_drift():
    a, b = t_bunch(ROWS), t_bunch(ROWS)
    a.t = b.t = 1.0
    a.apply_force(np.zeros((3, 3)), 250.0)
    b.drift(250.0)
    np.testing.assert_allclose(a.get_phase_space("%X %Px %Y %Py %Z %Pz %lifetime"), b.get_phase_space("%X %Px %Y %Py %Z %Pz %lifetime"), rtol=1e-15)
    assert a.t == b.t == 251.0
    P, E, beta = kinematics(ROWS)
    np.testing.assert_allclose(b.get_phase_space("%X %Y %Z"), ROWS[:, [0, 2, 4]] + 250.0 * beta, rtol=1e-14)


def test_apply_force_second_order_step():
    b = t_bunch([[0, 0, 0, 0, 0, 10.0]])
    b[0].lifetime = 1e6
    b.apply_force(np.array([[0.0, 0.0, 1.0]]), 1000.0)
    E = math.hypot(ME, 10.0)
    bz = 10.0 / E
    assert b[0].Z == pytest.approx(1000 * bz + (1 - bz * bz) / (1000 * E) * 0.5 * 1e6, rel=1e-14)
    assert b[0].Pz == pytest.approx(11.0, rel=1e-15)
    assert b[0].lifetime == pytest.approx(1e6 - 1000 * ME / E, rel=1e-15)
    assert b.t == 1000.0


def test_apply_force_losses_and_lost_particles():
    b = t_bunch(ROWS)
    b.t = 4.0
    b[2].lost_at(1.0)
    b.apply_force(np.array([[NAN, 0, 0], [0, 0, 0], [1, 1, 1]]), 10.0)
    assert b[0].t_lost == 4.0 and b[0].X == ROWS[0, 0]
    assert (b[2].X, b[2].Px) == (ROWS[2, 0], ROWS[2, 1])
    assert b.t == 14.0


def test_short_force_matrix_is_refused(capsys):
    b = t_bunch(ROWS)
    before = b.get_phase_space()
    capsys.readouterr()
    b.kick(np.ones((2, 3)), 1.0)
    b.apply_force(np.ones((3, 2)), 1.0)
    err = capsys.readouterr().err
    assert "Bunch6dT::kick() requires a force matrix with one row per particle and 3 columns" in err
    assert "Bunch6dT::apply_force() requires a force matrix" in err
    np.testing.assert_array_equal(b.get_phase_space(), before)
    assert b.t == 0.0


def test_drift_edge_cases():
    b = t_bunch(ROWS)
    before = b.get_phase_space("%X %Px %Y %Py %Z %Pz %lifetime")
    b.drift(0.0)
    np.testing.assert_array_equal(b.get_phase_space("%X %Px %Y %Py %Z %Pz %lifetime"), before)
    e = V.Bunch6dT()
    e.drift(3.0)
    e.apply_force(np.zeros((0, 3)), 2.0)
    assert e.t == 5.0


def test_displaced():
    b = t_bunch(ROWS)
    b.t = 1.0
    b[1].lost_at(0.0)
    d = b.displaced(0, 0, 0, 5)
    assert len(d) == 2 and d.t == 6.0
    np.testing.assert_array_equal(d.get_phase_space(), ROWS[[0, 2]])
    np.testing.assert_array_equal(b.displaced(1, 0, 0).get_phase_space("%X"), ROWS[[0, 2], :1] + 1)
    r = t_bunch([[1, 3, 0, 0, 0, 10]]).displaced(0, 0, 0, 0, 1000 * math.pi / 2, 0, 0)
    np.testing.assert_allclose(r.get_phase_space("%X %Y %Px %Py"), [[0, 1, 0, 3]], atol=1e-14)
    # Pitch turns y toward z, yaw z toward x.
    np.testing.assert_allclose(t_bunch([[0, 0, 1, 0, 0, 10]]).displaced(0, 0, 0, 0, 0, 1000 * math.pi / 2, 0).get_phase_space("%Y %Z %Py %Pz"), [[0, 1, -10, 0]], atol=1e-13)
    np.testing.assert_allclose(t_bunch([[0, 0, 0, 0, 1, 10]]).displaced(0, 0, 0, 0, 0, 0, 1000 * math.pi / 2).get_phase_space("%X %Z %Px %Pz"), [[1, 0, 10, 0]], atol=1e-13)


# ---------------------------------------------------------------- lifetime, spin

def test_set_lifetime_only_for_particles_not_lost():
    V.rng_set_seed(7)
    b = V.Bunch6dT(ME, 1, -1, np.zeros((4000, 6)))
    b[0].lost_at(0.0)
    b[0].lifetime = 3.0
    b.set_lifetime(50.0)
    life = np.array([p.lifetime for p in b])
    assert life[0] == 3.0
    assert np.mean(life[1:]) == pytest.approx(50.0, rel=0.05)
    V.rng_set_seed(7)
    b.set_lifetime(50.0)
    np.testing.assert_array_equal([p.lifetime for p in b], life)


def test_set_polarization_from_a_matrix(capsys):
    b = V.Bunch6dT(ME, 1, -1, np.zeros((4, 6)))
    b[3].lost_at(0.0)
    b.set_polarization(0.5, np.array([[3.0, 0.0, 4.0]]))
    assert [(p.Sx, p.Sz, p.anomalous_magnetic_moment) for p in list(b)[:3]] == [(0.6, 0.8, 0.5)] * 3
    assert (b[3].Sx, math.isnan(b[3].anomalous_magnetic_moment)) == (0.0, True)
    b.set_polarization(0.1, np.array([[0.3, 0, 0.4], [0, 0.2, 0], [0, 0, 2]]))
    assert [(p.Sx, p.Sy, p.Sz) for p in list(b)[:3]] == [(0.3, 0, 0.4), (0, 0.2, 0), (0, 0, 1)]
    capsys.readouterr()
    b.set_polarization(0.9, np.zeros((2, 3)))
    assert "Bunch6dT::set_polarization() requires" in capsys.readouterr().err
    assert b[0].anomalous_magnetic_moment == 0.1


@pytest.mark.parametrize("P, direction", [(1.0, (0, 0, 1)), (5.0, (1, 1, 0)), (NAN, (0, -2, 0))])
def test_polarized_along_a_direction(P, direction):
    b = V.Bunch6dT(ME, 1, -1, np.zeros((5, 6)))
    b.set_polarization(0.2, P, *direction)
    unit = np.array(direction, float) / np.linalg.norm(direction)
    np.testing.assert_allclose(b.get_phase_space("%Sx %Sy %Sz"), np.tile(unit, (5, 1)), atol=1e-15)
    assert b[0].anomalous_magnetic_moment == 0.2


def test_isotropic_and_default_polarization():
    V.rng_set_seed(11)
    b = V.Bunch6dT(ME, 1, -1, np.zeros((20000, 6)))
    b.set_polarization(0.2, 0.0, 1, 0, 0)
    S = b.get_phase_space("%Sx %Sy %Sz")
    np.testing.assert_allclose(np.linalg.norm(S, axis=1), 1, rtol=1e-12)
    assert np.all(np.abs(S.mean(axis=0)) < 0.03)
    b.set_polarization(0.2, 1.0)
    np.testing.assert_allclose(b.get_phase_space("%Sx %Sy %Sz")[:3], [[0, 1, 0]] * 3, atol=1e-15)
    b[0].lost_at(0.0)
    b.set_polarization(NAN, 0.5, 1, 0, 0)
    assert b[0].anomalous_magnetic_moment == 0.2 and math.isnan(b[1].anomalous_magnetic_moment)
    assert b[1].Sy == pytest.approx(1.0)


# ---------------------------------------------------------------- container

def test_items_refer_in_place_and_keep_the_bunch_alive():
    b = t_bunch(ROWS)
    b[1].X = 42.0
    b.get_particle(2).Pz = 1.0
    assert b.get_phase_space("%X %Pz")[1:, :].tolist() == [[42.0, 21.0], [0.3, 1.0]]
    assert len(b) == 3 and [p.Y for p in b] == list(ROWS[:, 2])
    assert b[True].X == 42.0
    item = t_bunch(ROWS)[2]
    it = iter(t_bunch(ROWS))
    gc.collect()
    assert item.X == 0.3 and next(it).X == 1.0


@pytest.mark.parametrize("index", [3, -1, 100])
def test_index_out_of_range(index):
    b = t_bunch(ROWS)
    with pytest.raises(V.VirelocIndexError, match="^error: index out of range$") as e:
        b[index]
    assert isinstance(e.value, IndexError) and isinstance(e.value, RuntimeError)
    with pytest.raises(IndexError, match="error: index out of range"):
        b.get_particle(abs(index) + 2)
    assert len(b) == 3


def test_index_types():
    b = t_bunch(ROWS)
    with pytest.raises(TypeError, match=r"in method 'Bunch6dT___getitem__', argument 2 of type 'int'"):
        b[1.5]
    with pytest.raises(OverflowError):
        b[2 ** 31]
