"""The s-based bunch at the Python boundary: construction, phase space,
container protocol, kicks, drift, losses, displacement and spin."""
import gc
import math

import numpy as np
import pytest

import Vireloc as V

ME = V.cvar.electronmass
MP = V.cvar.protonmass


def protons(n=5, S=0.0):
    """n protons around 1 GeV/c as an 8-column matrix bunch (ids 0..n-1)."""
    i = np.arange(n, dtype=float)
    M = np.column_stack([0.1 * i, 1 - 0.3 * i, -0.2 * i, 0.5 * i, i, 1000 + 10 * i, np.full(n, MP), np.ones(n)])
    return V.Bunch6d(M, S)


# ---- construction ---------------------------------------------------------


def test_matrix_constructor_column_meanings():
    M = np.tile(np.arange(1.0, 11.0), (3, 1))
    M[:, 9] = [3.9, -0.5, 7]
    for cols in (8, 9, 10):
        B = V.Bunch6d(M[:, :cols].copy(), 2.5)
        assert len(B) == 3 and B.get_S() == 2.5 and B.S == 2.5
        p = B[0]
        assert (p.x, p.xp, p.y, p.yp, p.t, p.Pc, p.mass, p.Q) == tuple(range(1, 9))
        assert p.N == (1.0 if cols == 8 else 9.0)
        assert [q.get_id() for q in B] == ([3, 0, 7] if cols == 10 else [0, 1, 2])
    assert len(V.Bunch6d()) == 0 and len(V.Bunch6d(0)) == 0 and len(V.Bunch6d(4)) == 4


def test_mass_population_charge_constructor():
    B = V.Bunch6d(1.0, 1e10, -1.0, np.ones((4, 6)))
    assert [p.N for p in B] == [2.5e9] * 4
    assert [p.get_id() for p in B] == [0, 1, 2, 3]
    assert B.get_total_charge() == pytest.approx(-1e10)
    with pytest.raises(RuntimeError, match=r"^Bunch6d\(\) requires a 6- or 7-column matrix for its initialization\n$"):
        V.Bunch6d(1.0, 1e10, -1.0, np.ones((4, 5)))


def test_bad_matrices_are_reported_and_change_nothing(capsys):
    capsys.readouterr()
    B = V.Bunch6d(np.ones((3, 7)))
    assert len(B) == 0
    assert "error: Bunch6d() requires an 8-. 9- or 10-column matrix as an input\n" in capsys.readouterr().err
    B = protons(4)
    before = B.get_phase_space("%x %xp %y %yp %t %Pc %m %Q %N %id")
    B.set_phase_space(np.ones((2, 4)))
    assert "error: Bunch6d::set_phase_space() requires a 6-, 8-, 9-, or 10-column matrix as an input\n" in capsys.readouterr().err
    np.testing.assert_array_equal(B.get_phase_space("%x %xp %y %yp %t %Pc %m %Q %N %id"), before)
    for F in (np.zeros((3, 3)), np.zeros((4, 2))):
        B.kick(F, 1.0)
        B.apply_force(F, 1.0)
        err = capsys.readouterr().err
        assert "error: Bunch6d::kick() requires a force matrix" in err
        assert "error: Bunch6d::apply_force() requires a force matrix" in err
        np.testing.assert_array_equal(B.get_phase_space("%x %xp %y %yp %t %Pc %m %Q %N %id"), before)


def test_set_phase_space_column_nine_is_the_loss_mark():
    B = protons(2)
    M = np.array([[1, 0, 0, 0, 0, 5, 1, 1, 2, 0.75], [2, 0, 0, 0, 0, 5, 1, 1, 2, np.nan]])
    B.set_phase_space(M)
    assert B[0].S_lost == 0.75 and not B[0].is_valid()
    assert B.get_nlost() == 1 and B.get_ngood() == 1
    B.set_phase_space(np.column_stack([M, [11.7, 12.2]]))
    assert [p.get_id() for p in B] == [11, 12]
    # Six or seven columns keep mass, charge and population.
    B.set_phase_space(np.array([[5.0, 0, 0, 0, 0, 100, 3.9]]))
    assert len(B) == 1 and B[0].mass == 1 and B[0].get_id() == 3


def test_append_and_clear():
    B = protons(3, S=4.0)
    B.set_coasting(12.0)
    B.append(protons(2))
    B.append(np.ones((2, 8)))
    assert len(B) == 7
    B.clear()
    assert len(B) == 0 and B.get_S() == 0 and B.coasting() == 0


# ---- phase space ----------------------------------------------------------


def test_default_phase_space_round_trips():
    rng = np.random.default_rng(1)
    M = rng.normal(size=(50, 8))
    M[:, 5] = 100 + M[:, 5]
    B = V.Bunch6d(M)
    P = B.get_phase_space()
    assert P.shape == (50, 6)
    np.testing.assert_array_equal(P, M[:, :6])
    np.testing.assert_array_equal(B.get_phase_space("%x %xp %y %yp %t %Pc", "all"), M[:, :6])


@pytest.mark.parametrize(
    "fmt, expected",
    [
        ("%x 7 %y", lambda p: [p["x"], 7, p["y"]]),
        ("%Pc,", lambda p: [p["Pc"]]),
        ("%d eg", lambda p: [1000 * (p["Pc"] - p["P0"]) / p["P0"]]),
        ("%dt%d", lambda p: [p["t"] - p["t0"], 1000 * (p["Pc"] - p["P0"]) / p["P0"]]),
        ("%Px %px", lambda p: [p["Px"], 1000 * p["Px"] / p["P0"]]),
        ("%pt %P", lambda p: [1000 * (p["E"] - math.hypot(MP, p["P0"])) / p["P0"], p["Pc"]]),
        ("%E %K %m %Q %N", lambda p: [p["E"], p["E"] - MP, MP, 1, 1]),
        ("%S %z %zp", lambda p: [2500.0, 0, 1000]),
        ("%deg@1300", lambda p: [math.fmod(1300 * p["t"] * 1000 * 360 / 299792458, 360)]),
        ("%X %Z", lambda p: [p["x"] - p["Px"] / p["E"] * (p["t"] - p["t0"]), -p["Pz"] / p["E"] * (p["t"] - p["t0"])]),
    ],
)
def test_identifier_language(fmt, expected):
    B = protons(4, S=2.5)
    out = B.get_phase_space(fmt)
    for i in range(4):
        q = B[i]
        n = math.sqrt(q.xp**2 + q.yp**2 + 1e6)
        p = dict(x=q.x, y=q.y, t=q.t, Pc=q.Pc, P0=B[0].Pc, t0=B[0].t, E=math.hypot(MP, q.Pc),
                 Px=q.xp * q.Pc / n, Pz=1000 * q.Pc / n)
        np.testing.assert_allclose(out[i], expected(p), rtol=1e-12, atol=1e-12, err_msg=fmt)


def test_unknown_identifiers_are_refused_naming_the_first(capsys):
    """A column left out would shift the ones after it: the format is
    refused, naming the first identifier it does not know, and nothing is
    written to the log."""
    B = protons(3)
    capsys.readouterr()
    with pytest.raises(ValueError, match="unknown identifier '%foo'"):
        B.get_phase_space("%x %foo %bar %y")
    for extended in ("%Pcx", "%deg", "%xp2"):  # a known name with more letters or digits
        with pytest.raises(ValueError, match="unknown identifier '%s'" % extended):
            B.get_phase_space(extended)
    with pytest.raises(ValueError, match="modifier %deg requires to specify a frequency, in MHz, e.g. %deg@2998.5\n"):
        B.get_phase_space("%x %deg@ %y")
    assert capsys.readouterr().err == ""


def test_lost_rows_hold_nan_except_constants(capsys):
    B = protons(3)
    B[1].lost_at(0.5)
    assert B.get_phase_space().shape == (2, 6)
    A = B.get_phase_space("%x 5 %lost", "all")
    assert A.shape == (3, 3)
    assert np.isnan(A[1, 0]) and A[1, 1] == 5 and np.isnan(A[1, 2])
    B[0].lost_at(0.0)  # the reference, lost without a momentum: the centroid of the good particles takes its place
    B[0].Pc = float("nan")
    capsys.readouterr()
    d = B.get_phase_space("%dt")
    assert "Bunch6d::get_phase_space() will use the beam centroid as reference particle." in capsys.readouterr().err
    assert d.shape == (1, 1) and d[0, 0] == 0.0


# ---- queries ----------------------------------------------------------------


def test_queries():
    B = protons(4)
    B[3].lost_at(1.0)
    a = B.get_average_particle()
    assert a.x == pytest.approx(0.1) and a.is_valid()
    ref = V.Particle()
    assert B.get_reference_particle(ref) and ref.x == 0.0
    assert B.get_t_mean() == pytest.approx(1.0)
    assert (B.get_t_min(), B.get_t_max()) == (0.0, 2.0)
    assert B.get_population() == 3 and B.get_ngood() == 3 and B.get_nlost() == 1
    assert B.get_total_charge() == 3
    assert B.get_average_particle(V.ParticleSelector()).x == a.x


# ---- container protocol ---------------------------------------------------------


def test_items_refer_to_the_particles_in_place():
    B = protons(3)
    B[1].x = 42.0
    assert B.get_particle(1).x == 42.0
    B.get_particle(2).xp = -1.0
    assert B.get_phase_space()[2, 1] == -1.0
    assert B[True].x == 42.0
    assert [p.get_id() for p in B] == [0, 1, 2]


@pytest.mark.parametrize("index", [3, -1, 2**31 - 1])
def test_out_of_range_index_is_both_index_and_runtime_error(index):
    B = protons(3)
    with pytest.raises(V.VirelocIndexError, match="^error: index out of range$") as e:
        B[index]
    assert isinstance(e.value, IndexError) and isinstance(e.value, RuntimeError)
    with pytest.raises(IndexError):
        B.get_particle(3)
    assert len(B) == 3


def test_index_type_errors():
    B = protons(3)
    with pytest.raises(TypeError, match=r"in method 'Bunch6d___getitem__', argument 2 of type 'int'"):
        B[1.5]
    with pytest.raises(OverflowError):
        B[2**31]


def test_item_proxies_keep_a_temporary_bunch_alive():
    # The bunch exists only as long as some proxy refers to one of its particles.
    xs = [p.x for p in protons(200)]
    assert xs == pytest.approx(0.1 * np.arange(200))
    p = protons(10)[7]
    it = iter(protons(50))
    gc.collect()
    junk = [V.Bunch6d(np.full((10, 8), 5.0)) for _ in range(50)]  # would reuse freed memory
    assert p.x == pytest.approx(0.7) and p.get_id() == 7
    assert next(it).get_id() == 0 and [q.get_id() for q in it][-1] == 49
    del junk
    q = protons(3).get_particle(2)
    gc.collect()
    assert q.Pc == 1020.0


def test_iteration_snapshot_and_plain_loops():
    B = protons(3)
    seen = []
    for p in B:
        seen.append(p.get_id())
        if len(seen) == 1:
            B.append(protons(1))
    assert seen == [0, 1, 2]
    # A plain index loop ends at the first IndexError.
    total = 0
    i = 0
    while True:
        try:
            total += B[i].get_id()
        except IndexError:
            break
        i += 1
    assert i == 4 and total == 3


# ---- motion ---------------------------------------------------------------------


def test_kick_units_and_loss_rules():
    B = protons(4, S=3.0)
    F = np.zeros((4, 3))
    F[1, 0] = np.nan
    F[2, 1] = np.nan
    F[3, 2] = -1e9  # would reverse the particle
    before = B.get_phase_space("%x %xp %y %yp %t %Pc", "all")
    B.kick(F, 1.0)
    assert [p.is_valid() for p in B] == [True, False, False, False]
    assert [p.S_lost for p in B][1:] == [3.0, 3.0, 3.0]
    after = B.get_phase_space("%x %xp %y %yp %t %Pc", "all")
    np.testing.assert_allclose(after[0], before[0], rtol=1e-14)
    for i in (1, 2, 3):  # the coordinates of a failed step are untouched
        np.testing.assert_array_equal([B[i].x, B[i].xp, B[i].Pc], before[i, [0, 1, 5]])

    # apply_force over 1000 mm equals kick over 1 m in momentum; only it moves x, t.
    F = np.tile([2.0, -1.0, 5.0], (3, 1))
    K, A = protons(3), protons(3)
    K.kick(F, 1.0)
    A.apply_force(F, 1000.0)
    np.testing.assert_allclose(K.get_phase_space("%xp %yp %Pc"), A.get_phase_space("%xp %yp %Pc"), rtol=1e-13)
    np.testing.assert_array_equal(K.get_phase_space("%x %t"), protons(3).get_phase_space("%x %t"))
    assert np.all(A.get_phase_space("%t")[:, 0] > protons(3).get_phase_space("%t")[:, 0] + 1000)
    # A longitudinal force of 5 MeV/m over 1 m gains about 5 MeV.
    K = protons(3)
    K.kick(np.tile([0.0, 0.0, 5.0], (3, 1)), 1.0)
    dE = K.get_phase_space("%E")[:, 0] - protons(3).get_phase_space("%E")[:, 0]
    np.testing.assert_allclose(dE, 5.0, rtol=1e-3)


def test_drift_moves_along_the_slopes_in_metres():
    B = V.Bunch6d(np.array([[0.0, 1.0, 0.0, 0.0, 0.0, 5.0, ME, -1.0]]))
    beta = B[0].get_beta()
    B.drift(1.0)
    assert B[0].x == pytest.approx(1.0)
    assert B[0].t == pytest.approx(math.sqrt(1e6 + 1) / beta)
    assert B.get_S() == 0.0


@pytest.mark.parametrize("threads", [1, 3])
def test_drift_of_a_large_bunch_gives_the_bits_of_numpy(threads):
    # Every good particle flies dS along its slopes; lost ones stay put.
    n = 50003
    rng = np.random.default_rng(7)
    M = np.column_stack([rng.normal(0, 2, n), rng.normal(0, 5, n), rng.normal(0, 2, n), rng.normal(0, 5, n),
                         rng.normal(0, 1, n), rng.uniform(1, 2000, n), rng.uniform(0.5, 1000, n), np.ones(n)])
    saved = V.cvar.number_of_threads
    try:
        V.cvar.number_of_threads = threads
        B = V.Bunch6d(M)
        B[17].lost_at(1.0)
        dS = 0.75
        B.drift(dS)
    finally:
        V.cvar.number_of_threads = saved
    x, xp, y, yp, t, Pc, m = (M[:, k] for k in range(7))
    E = np.sqrt(m * m + Pc * Pc + 0.0 * 0.0)
    dt = dS * np.sqrt(xp * xp + yp * yp + 1000.0 * 1000.0) * E / np.abs(Pc)
    got = B.get_phase_space("%x %y %t")
    good = np.arange(n) != 17
    for k, expected in enumerate((x + xp * dS, y + yp * dS, t + dt)):
        assert np.array_equal(got[:, k], expected[good])
    assert B[17].x == M[17, 0] and B[17].t == M[17, 4]


def test_tracking_a_large_bunch_through_an_empty_lattice_gives_an_exact_copy():
    n = 40000
    M = np.column_stack([np.linspace(-1, 1, n)] * 5 + [np.full(n, 1000.0), np.full(n, MP), np.ones(n)])
    B = V.Bunch6d(M, 2.0)
    line = V.Lattice()
    line.set_tt_nsteps(0)
    out = line.track(B)
    assert out is not B and len(out) == n and out.get_S() == 2.0
    assert np.array_equal(out.get_phase_space("%x %xp %y %yp %t %Pc"), M[:, :6])
    out.drift(1.0)
    assert np.array_equal(B.get_phase_space("%x %xp %y %yp %t %Pc"), M[:, :6])


def test_remove_lost_particles():
    B = protons(5)
    B[1].lost_at(0.0)
    B[3].lifetime = -1.0
    assert B.remove_lost_particles() == 2
    assert [p.get_id() for p in B] == [0, 4, 2]
    assert B.get_nlost() == 0
    assert B.remove_lost_particles() == 0


def test_displaced_forms():
    B = protons(3)
    np.testing.assert_allclose(B.displaced(1, 0, 0).get_phase_space("%x")[:, 0], B.get_phase_space("%x")[:, 0] + 1)
    D = B.displaced(0, 0, 0, 5)
    V_ = np.array([p.get_Vx_Vy_Vz()[:, 0] for p in B])
    np.testing.assert_allclose(D.get_phase_space("%t")[:, 0], B.get_phase_space("%t")[:, 0] + 5)
    np.testing.assert_allclose(D.get_phase_space("%x")[:, 0], B.get_phase_space("%x")[:, 0] + 5 * V_[:, 0])
    np.testing.assert_allclose(B.displaced(0, 0, 10).get_phase_space("%t")[:, 0],
                               B.get_phase_space("%t")[:, 0] - 10 / V_[:, 2])
    assert len(B.displaced(0, 0, 0, 0, 1.0, 2.0, 3.0)) == 3
    with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function 'Bunch6d_displaced'"):
        B.displaced(0, 0, 0, 0, 1.0)


def test_lifetimes_and_polarization_are_reproducible():
    V.rng_set_seed(5)
    B = protons(2000)
    B.set_lifetime(100.0)
    life = B.get_phase_space("%lifetime")[:, 0]
    assert life.mean() == pytest.approx(100.0, rel=0.08)

    B.set_polarization(1.79, 1.0, 0, 0, 1)
    np.testing.assert_allclose(B.get_phase_space("%Sx %Sy %Sz"), np.tile([0, 0, 1.0], (2000, 1)), atol=1e-15)
    np.testing.assert_array_equal(B.get_phase_space("%a")[:, 0], 1.79)
    B.set_polarization(1.79, 1.0)  # along +y
    np.testing.assert_allclose(B.get_phase_space("%Sy")[:, 0], 1.0, atol=1e-12)
    B.set_polarization(1.79, 0.0, 1, 0, 0)  # isotropic
    S = B.get_phase_space("%Sx %Sy %Sz")
    np.testing.assert_allclose(np.linalg.norm(S, axis=1), 1.0, rtol=1e-12)
    assert np.all(np.abs(S.mean(axis=0)) < 0.06)

    V.rng_set_seed(9)
    C1 = protons(10)
    C1.set_polarization(1.0, 0.5, 1, 1, 0)
    V.rng_set_seed(9)
    C2 = protons(10)
    C2.set_polarization(1.0, 0.5, 1, 1, 0)
    np.testing.assert_array_equal(C1.get_phase_space("%Sx %Sy %Sz"), C2.get_phase_space("%Sx %Sy %Sz"))


def test_polarization_matrix_shapes(capsys):
    B = protons(3)
    B.set_polarization(2.0, np.array([[3.0, 0, 4.0]]))
    np.testing.assert_allclose(B.get_phase_space("%Sx %Sz"), np.tile([0.6, 0.8], (3, 1)))
    capsys.readouterr()
    B.set_polarization(5.0, np.zeros((2, 3)))
    assert "error: Bunch6d::set_polarization() requires" in capsys.readouterr().err
    np.testing.assert_array_equal(B.get_phase_space("%a")[:, 0], 2.0)
