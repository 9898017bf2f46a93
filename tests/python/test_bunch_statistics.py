"""Statistics of both bunch kinds against NumPy: sample covariances (ddof=1),
emittances from determinants, dispersion-free emittances from the Schur
complement of the energy (momentum) row, order statistics from a full sort;
field selection by %-identifiers; the bunch temperature per species."""

import math

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
MP = 938.2720813

S_FIELDS = ("S mean_x mean_y mean_t mean_xp mean_yp mean_Px mean_Py mean_Pz mean_P mean_K mean_E mean_Sx mean_Sy "
            "mean_Sz sigma_x sigma_y sigma_t sigma_px sigma_py sigma_pt sigma_E sigma_P emitt_x emitt_y emitt_z "
            "emitt_4d emitt_6d alpha_x alpha_y alpha_z beta_x beta_y beta_z disp_x disp_y disp_z disp_px disp_py "
            "rmax rmax90 rmax99 rmax99p9 xmax xmax90 xmax99 ymax ymax90 ymax99 transmission emitt_x_betatron "
            "emitt_y_betatron").split()
T_FIELDS = ("t mean_X mean_Y mean_Z mean_Px mean_Py mean_Pz mean_K mean_E mean_Sx mean_Sy mean_Sz sigma_X sigma_Y "
            "sigma_Z sigma_Px sigma_Py sigma_Pz sigma_E emitt_x emitt_y emitt_z emitt_4d emitt_6d alpha_x alpha_y "
            "alpha_z beta_x beta_y beta_z disp_x disp_y disp_z disp_px disp_py rmax rmax90 rmax99 rmax99p9 xmax "
            "xmax90 xmax99 ymax ymax90 ymax99 transmission emitt_x_betatron emitt_y_betatron").split()


def s_matrix(n, seed=5, D=(1.5, -0.7), mass=ME):
    """x xp y yp t Pc mass Q N id of a correlated beam with dispersion."""
    rng = np.random.default_rng(seed)
    Pc = 100 * (1 + 2e-3 * rng.normal(size=n))
    x = rng.normal(0, 1, n)
    xp = -0.4 * x + rng.normal(0, 0.5, n)
    y = rng.normal(0, 2, n)
    yp = 0.3 * y + rng.normal(0, 0.2, n)
    t = rng.normal(0, 1, n) + 40 * (Pc - 100) / 100
    delta = 1000 * (Pc - 100) / 100
    x, y = x + D[0] * delta, y + D[1] * delta
    N = rng.uniform(1, 3, n)
    return np.column_stack([x, xp, y, yp, t, Pc, np.full(n, mass), np.full(n, -1.0), N, np.arange(n)])


def s_reference(M, P0, m0):
    """The s-based record from NumPy."""
    x, xp, y, yp, t, Pc, m = M[:, :7].T
    E = np.hypot(m, Pc)
    nrm = np.sqrt(xp ** 2 + yp ** 2 + 1e6)
    Px, Py = xp * Pc / nrm, yp * Pc / nrm
    Vm = np.cov(np.vstack([x, xp, y, yp, t, 1000 * E / P0]), ddof=1)
    k = P0 / m0
    ref = dict(mean_x=x.mean(), mean_y=y.mean(), mean_t=t.mean(), mean_xp=xp.mean(), mean_yp=yp.mean(),
               mean_Px=Px.mean(), mean_Py=Py.mean(), mean_Pz=(1000 * Pc / nrm).mean(), mean_P=Pc.mean(),
               mean_E=E.mean(), mean_K=E.mean() - m.mean(),
               sigma_x=x.std(ddof=1), sigma_y=y.std(ddof=1), sigma_t=t.std(ddof=1),
               sigma_px=Px.std(ddof=1) * 1000 / P0, sigma_py=Py.std(ddof=1) * 1000 / P0,
               sigma_E=E.std(ddof=1), sigma_pt=E.std(ddof=1) * 1000 / P0, sigma_P=Pc.std(ddof=1),
               emitt_x=k * np.sqrt(np.linalg.det(Vm[0:2, 0:2])), emitt_y=k * np.sqrt(np.linalg.det(Vm[2:4, 2:4])),
               emitt_z=k * np.sqrt(np.linalg.det(Vm[4:6, 4:6])),
               emitt_4d=k * abs(np.linalg.det(Vm[:4, :4])) ** 0.25, emitt_6d=k * abs(np.linalg.det(Vm)) ** (1 / 6),
               transmission=M[:, 8].sum())
    for plane, (a, ap) in (("x", (0, 1)), ("y", (2, 3))):
        v = Vm[[a, ap], 5]
        C = Vm[np.ix_([a, ap], [a, ap])] - np.outer(v, v) / Vm[5, 5]  # the beam at fixed energy
        e = np.sqrt(np.linalg.det(C))
        ref["emitt_" + plane + "_betatron"] = k * e
        ref["alpha_" + plane] = -C[0, 1] / e
        ref["beta_" + plane] = C[0, 0] / e
        ref["disp_" + plane] = v[0] / Vm[5, 5]
        ref["disp_p" + plane] = v[1] / Vm[5, 5]
    ez = np.sqrt(np.linalg.det(Vm[4:6, 4:6]))
    ref.update(alpha_z=-Vm[4, 5] / ez, beta_z=Vm[4, 4] / ez, disp_z=Vm[4, 5] / Vm[5, 5])
    ref.update(order_statistics(x, y))
    return ref


def order_statistics(x, y):
    out = {}
    n = len(x)
    for name, values in (("r", np.hypot(x, y)), ("x", np.abs(x)), ("y", np.abs(y))):
        s = np.sort(values)
        out[name + "max"] = s[-1]
        out[name + "max90"] = s[int(math.floor(0.9 * (n - 1)))]
        out[name + "max99"] = s[int(math.floor(0.99 * (n - 1)))]
    out["rmax99p9"] = np.sort(np.hypot(x, y))[int(math.floor(0.999 * (n - 1)))]
    return out


def check(info, ref, rtol=1e-10):
    for name, want in ref.items():
        assert getattr(info, name) == pytest.approx(want, rel=rtol, abs=1e-12), name


# ---------------------------------------------------------------- s-based

@pytest.mark.parametrize("n", [8, 40, 1001, 2049, 20000])
def test_s_based_record_against_numpy(n):
    M = s_matrix(n)
    b = V.Bunch6d(M, 1.75)
    info = b.get_info()
    assert info.S == 1.75
    check(info, s_reference(M, M[0, 5], ME))


def test_s_based_dispersion_and_emittance_of_the_beam_at_fixed_energy():
    """A betatron beam plus D times the energy deviation: the record finds D
    and the emittance of the betatron part."""
    n = 20000
    rng = np.random.default_rng(9)
    Pc = 100 * (1 + 1e-3 * rng.normal(size=n))
    E = np.hypot(ME, Pc)
    e = 1000 * E / Pc[0]
    xb = rng.normal(0, 1, n)
    xpb = rng.normal(0, 0.5, n)
    D = 2.0
    x = xb + D * (e - e.mean())
    M = np.column_stack([x, xpb, np.zeros(n), np.zeros(n), np.zeros(n), Pc, np.full(n, ME), np.full(n, -1.0)])
    info = V.Bunch6d(M).get_info()
    assert info.disp_x == pytest.approx(D, rel=0.02)
    beta_emittance = np.sqrt(np.linalg.det(np.cov(np.vstack([xb, xpb]))))
    assert info.beta_x * info.alpha_x == pytest.approx(0.0, abs=0.05)
    assert info.beta_x == pytest.approx(xb.var(ddof=1) / beta_emittance, rel=0.02)
    # The plain emittance includes the dispersive part.
    assert info.emitt_x > 1.5 * Pc[0] / ME * beta_emittance


def test_s_based_no_energy_spread():
    M = s_matrix(30)
    M[:, 5] = 100.0
    info = V.Bunch6d(M).get_info()
    assert (info.disp_x, info.disp_y, info.disp_z, info.disp_px, info.disp_py) == (0, 0, 0, 0, 0)
    Vx = np.cov(M[:, :2].T)
    ex0 = np.sqrt(np.linalg.det(Vx))
    assert info.beta_x == pytest.approx(Vx[0, 0] / ex0, rel=1e-12)
    assert info.emitt_x == pytest.approx(100 / ME * ex0, rel=1e-12)


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_identical_energies_give_exact_zeros_at_any_thread_count(threads):
    # 1e5 particles of one momentum, 5 mm off axis: no spread, no dispersion.
    M = s_matrix(100000)
    M[:, 0] += 5.0
    M[:, 5] = 100.0
    b = V.Bunch6d(M)
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = threads
    try:
        s = b.get_info()
    finally:
        V.cvar.number_of_threads = saved
    assert (s.sigma_E, s.sigma_P, s.sigma_pt, s.emitt_6d) == (0, 0, 0, 0)
    assert (s.disp_x, s.disp_y, s.disp_z, s.disp_px, s.disp_py) == (0, 0, 0, 0, 0)
    assert s.mean_E == math.sqrt(ME * ME + 100.0 * 100.0)
    assert s.beta_x == pytest.approx(s.sigma_x ** 2 / (s.emitt_x * ME / 100.0), rel=1e-12)


def test_s_based_degenerate_bunches():
    empty = V.Bunch6d()
    empty.S = 3.0
    info = empty.get_info()
    assert [getattr(info, f) for f in S_FIELDS] == [3.0] + [0.0] * 51
    one = V.Bunch6d(np.array([[3.0, 1, 4.0, 2, 5, 100, ME, -1, 2.5]]))
    info = one.get_info()
    assert (info.mean_x, info.mean_y, info.transmission, info.rmax, info.xmax) == (3.0, 4.0, 2.5, 5.0, 3.0)
    assert (info.sigma_x, info.sigma_E, info.emitt_x, info.emitt_6d, info.beta_x) == (0, 0, 0, 0, 0)


def test_s_based_reference_falls_back_to_the_centroid(capsys):
    M = s_matrix(12)
    b = V.Bunch6d(M)
    b[0].lost_at(0.0)
    b[0].Pc = float("nan")  # lost without a momentum to normalise by
    capsys.readouterr()
    info = b.get_info()
    assert "as the beam's first particle was lost, Bunch6d::get_info() will use the beam centroid as reference particle.\n" in capsys.readouterr().err
    good = M[1:]
    check(info, s_reference(good, good[:, 5].mean(), ME))


def test_order_statistics_ranks():
    x = np.array([-4.0, 1, 2, 0.5, -0.1, 3, -3.5, 0.2, 1.5, -2.5])
    n = len(x)
    M = np.column_stack([x, np.zeros(n), np.zeros(n), np.zeros(n), np.zeros(n), np.full(n, 10), np.full(n, ME), np.full(n, -1.0)])
    info = V.Bunch6d(M).get_info()
    s = np.sort(np.abs(x))
    assert (info.xmax, info.xmax90, info.xmax99) == (4.0, s[8], s[8])
    assert (info.rmax, info.rmax90, info.rmax99, info.rmax99p9) == (4.0, s[8], s[8], s[8])
    assert V.Bunch6d(np.array([[3.0, 0, 4.0, 0, 0, 10, ME, -1]])).get_info().rmax == 5.0


# ---------------------------------------------------------------- time-based

def t_matrix(n, seed=6):
    rng = np.random.default_rng(seed)
    Pz = 50 * (1 + 1e-2 * rng.normal(size=n))
    X = rng.normal(0, 1, n) + 3 * (Pz - 50) / 50
    Px = 0.02 * X + rng.normal(0, 0.01, n)
    Y = rng.normal(0, 2, n)
    Py = -0.01 * Y + rng.normal(0, 0.02, n) + 0.1 * (Pz - 50) / 50
    Z = rng.normal(0, 5, n) + 30 * (Pz - 50) / 50
    N = rng.uniform(1, 2, n)
    return np.column_stack([X, Px, Y, Py, Z, Pz, np.full(n, MP), np.full(n, 1.0), N, np.zeros(n), np.arange(n)])


def t_reference(M, ref_row):
    X, Px, Y, Py, Z, Pz, m = M[:, :7].T
    E = np.sqrt(m ** 2 + Px ** 2 + Py ** 2 + Pz ** 2)
    T = np.cov(np.vstack([X, Px, Y, Py, Z, Pz]), ddof=1)
    m0 = ref_row[6]
    Pref = np.linalg.norm(ref_row[[1, 3, 5]])
    ref = dict(mean_X=X.mean(), mean_Y=Y.mean(), mean_Z=Z.mean(), mean_Px=Px.mean(), mean_Py=Py.mean(),
               mean_Pz=Pz.mean(), mean_E=E.mean(), mean_K=E.mean() - m.mean(), sigma_E=E.std(ddof=1),
               emitt_x=1000 * np.sqrt(np.linalg.det(T[0:2, 0:2])) / m0, emitt_y=1000 * np.sqrt(np.linalg.det(T[2:4, 2:4])) / m0,
               emitt_z=1000 * np.sqrt(np.linalg.det(T[4:6, 4:6])) / m0,
               emitt_4d=1000 * abs(np.linalg.det(T[:4, :4])) ** 0.25 / m0, emitt_6d=1000 * abs(np.linalg.det(T)) ** (1 / 6) / m0,
               disp_px=T[1, 5] / T[5, 5], disp_py=T[3, 5] / T[5, 5], transmission=M[:, 8].sum())
    for name, k in (("X", 0), ("Px", 1), ("Y", 2), ("Py", 3), ("Z", 4), ("Pz", 5)):
        ref["sigma_" + name] = np.sqrt(T[k, k])
    for plane, (a, ap) in (("x", (0, 1)), ("y", (2, 3)), ("z", (4, 5))):
        C = T[np.ix_([a, ap], [a, ap])]
        if plane != "z":  # the transverse planes at fixed Pz; the longitudinal one plain
            v = T[[a, ap], 5]
            C = C - np.outer(v, v) / T[5, 5]
        e = np.sqrt(np.linalg.det(C))
        if plane != "z":
            ref["emitt_" + plane + "_betatron"] = 1000 * e / m0
        ref["alpha_" + plane] = -C[0, 1] / e
        ref["beta_" + plane] = C[0, 0] / (1000 * e / Pref)
        ref["disp_" + plane] = Pz.mean() * T[a, 5] / T[5, 5] / 1000  # mm per permille
    ref.update(order_statistics(X, Y))
    return ref


@pytest.mark.parametrize("n", [8, 50, 999, 2049, 20000])
def test_time_based_record_against_numpy(n):
    M = t_matrix(n)
    b = V.Bunch6dT(M)
    b.t = 12.0
    info = b.get_info()
    assert info.t == 12.0
    check(info, t_reference(M, M[0]))


def test_time_based_reference_falls_back_to_the_centroid(capsys):
    M = t_matrix(20)
    b = V.Bunch6dT(M)
    b[0].lost_at(1.0)
    capsys.readouterr()
    info = b.get_info()
    assert "as the beam's first particle was lost, Bunch6dT::get_info() will use the beam centroid as reference particle.\n" in capsys.readouterr().err
    check(info, t_reference(M[1:], M[1:].mean(axis=0)))


def test_time_based_degenerate_bunches():
    e = V.Bunch6dT()
    e.t = 4.0
    info = e.get_info()
    assert [getattr(info, f) for f in T_FIELDS] == [4.0] + [0.0] * 47
    one = V.Bunch6dT(np.array([[3.0, 1, 4.0, 2, 5, 100, MP, 1, 2.0]]))
    info = one.get_info()
    assert (info.mean_X, info.mean_Z, info.transmission, info.rmax) == (3.0, 5.0, 2.0, 5.0)
    assert all(math.isnan(v) for v in (info.sigma_X, info.sigma_Pz, info.sigma_E, info.emitt_x, info.emitt_6d))


# ---------------------------------------------------------------- field selection

def test_every_s_field_is_reachable():
    info = V.Bunch6d(s_matrix(25)).get_info()
    names = {"rmax99p9": "rmax99.9", "transmission": "N"}
    got = info.get_bunch_info(" ".join("%" + names.get(f, f) for f in S_FIELDS))
    np.testing.assert_array_equal(got, [getattr(info, f) for f in S_FIELDS])
    np.testing.assert_array_equal(info.get_bunch_info("%mean_Pc"), [info.mean_P])


def test_every_t_field_is_reachable():
    info = V.Bunch6dT(t_matrix(25)).get_info()
    names = {"rmax99p9": "rmax99.9", "transmission": "N"}
    got = info.get_bunch_info(" ".join("%" + names.get(f, f) for f in T_FIELDS))
    np.testing.assert_array_equal(got, [getattr(info, f) for f in T_FIELDS])
    P = np.linalg.norm([info.mean_Px, info.mean_Py, info.mean_Pz])
    np.testing.assert_allclose(info.get_bunch_info("%mean_P %mean_Pc %mean_S"), [P, P, info.mean_Z], rtol=1e-15)


def test_formats_defaults_literals_and_prefixes():
    info = V.Bunch6d(s_matrix(25), 0.5).get_info()
    np.testing.assert_array_equal(info.get_bunch_info(), [0.5, info.mean_x, info.mean_y, info.emitt_x, info.emitt_y])
    np.testing.assert_array_equal(info.get_bunch_info("%S 7 %mean_x -2.5e1 %N"), [0.5, 7, info.mean_x, -25, info.transmission])
    np.testing.assert_array_equal(info.get_bunch_info("%rmax99.9 %rmax99 %rmax %rmax90"),
                                  [info.rmax99p9, info.rmax99, info.rmax, info.rmax90])
    tinfo = V.Bunch6dT(t_matrix(10)).get_info()
    np.testing.assert_array_equal(tinfo.get_bunch_info(), [tinfo.t, tinfo.mean_X, tinfo.mean_Y, tinfo.emitt_x, tinfo.emitt_y])


@pytest.mark.parametrize("kind, fmt, bad", [
    ("s", "%mean_x %bogus_a %mean_y %bogus_b", "%bogus_a"),
    ("t", "%t %sigma_pt %mean_X", "%sigma_pt"),
    ("t", "%mean_x %S", "%mean_x"),
    ("s", "%S %sigma_xp", "%sigma_xp"),  # a known name with more letters: not sigma_x
    ("s", "%emitt_xn %S", "%emitt_xn"),
    ("t", "%t %mean_XX", "%mean_XX"),
])
def test_unknown_identifiers_are_refused_naming_the_first(capsys, kind, fmt, bad):
    info = V.Bunch6d(s_matrix(5)).get_info() if kind == "s" else V.Bunch6dT(t_matrix(5)).get_info()
    capsys.readouterr()
    with pytest.raises(ValueError) as e:
        info.get_bunch_info(fmt)
    assert "unknown identifier '" + bad + "'" in str(e.value)
    assert capsys.readouterr().err == ""


# ---------------------------------------------------------------- temperature

def temperature(species):
    """Sum over species of the N-weighted spread of P^2 / 2m, times 1e6."""
    total = np.zeros(3)
    for m, P, N in species:
        K = P ** 2 / (2 * m)
        if len(N) < 2:
            continue
        mean = np.average(K, axis=0, weights=N)
        M2 = np.sum(N[:, None] * (K - mean) ** 2, axis=0)
        total += M2 * len(N) / (N.sum() * (len(N) - 1))
    return 1e6 * total


def test_temperature_of_two_species():
    rng = np.random.default_rng(2)
    Pe = rng.normal(0, 0.01, (30, 3)) + [0, 0, 1.0]
    Pp = rng.normal(0, 0.5, (20, 3)) + [0, 0, 40.0]
    Ne, Np = rng.uniform(1, 3, 30), rng.uniform(1, 3, 20)
    rows = [np.column_stack([P[:, 0] * 0, P[:, 0], P[:, 0] * 0, P[:, 1], P[:, 0] * 0, P[:, 2], np.full(len(P), m), np.full(len(P), q), N])
            for P, m, q, N in ((Pe, ME, -1.0, Ne), (Pp, MP, 1.0, Np))]
    M = np.vstack(rows)
    M = M[rng.permutation(len(M))]
    b = V.Bunch6dT(M)
    np.testing.assert_allclose(b.get_bunch_temperature().ravel(), temperature([(ME, Pe, Ne), (MP, Pp, Np)]), rtol=1e-9)
    # The s-based bunch takes its momenta from the slopes and Pc.
    s = V.Bunch6d(np.column_stack([M[:, 0], 1000 * M[:, 1] / M[:, 5], M[:, 2], 1000 * M[:, 3] / M[:, 5], M[:, 4],
                                   np.linalg.norm(M[:, [1, 3, 5]], axis=1), M[:, 6:9]]))
    np.testing.assert_allclose(s.get_bunch_temperature().ravel(), temperature([(ME, Pe, Ne), (MP, Pp, Np)]), rtol=1e-9)


def test_temperature_edge_cases():
    singles = V.Bunch6dT(np.array([[0, 1, 0, 2, 0, 3, ME, -1], [0, 4, 0, 5, 0, 6, MP, 1]], float))
    assert singles.get_bunch_temperature().ravel().tolist() == [0, 0, 0]
    same = V.Bunch6dT(np.array([[0, 1, 0, 2, 0, 3, ME, -1]] * 5, float))
    assert same.get_bunch_temperature().ravel().tolist() == [0, 0, 0]
    # Also with weights whose first update K N / N rounds away from K.
    for P in np.linspace(10, 200, 50):
        M = np.zeros((5, 9))
        M[:, 1], M[:, 5], M[:, 6], M[:, 7], M[:, 8] = 0.3, P, ME, -1, 3.0
        assert V.Bunch6d(M).get_bunch_temperature().ravel().tolist() == [0, 0, 0], P
    b = V.Bunch6dT(np.array([[0, 1, 0, 0, 0, 1, ME, -1, 1], [0, 2, 0, 0, 0, 1, ME, -1, 1], [0, 9, 0, 0, 0, 1, ME, -1, 1]], float))
    b[2].lost_at(0.0)
    P = np.array([[1.0, 0, 1], [2, 0, 1]])
    np.testing.assert_allclose(b.get_bunch_temperature().ravel(), temperature([(ME, P, np.ones(2))]), rtol=1e-12)
    assert V.Bunch6d().get_bunch_temperature().ravel().tolist() == [0, 0, 0]


@pytest.mark.parametrize("threads", [1, 2, 8])
def test_order_statistics_of_the_survivors_of_a_loss(threads):
    # The particle at (3, 0) mm leaves through the 1.5 mm aperture; the row
    # after the quadrupole describes the other one alone.
    q = V.Quadrupole(0.1, 1000, 0.8)
    q.set_aperture(1.5e-3, 1.5e-3, "circular")
    L = V.Lattice()
    L.append(q)
    L.set_tt_nsteps(-1)
    M = np.zeros((2, 6))
    M[:, 5] = 1000.0
    M[0, 0], M[1, 0], M[1, 2] = 3.0, 0.5, 0.7
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = threads
    try:
        out = L.track(V.Bunch6d(MP, 1, 1, M))
    finally:
        V.cvar.number_of_threads = saved
    x, y = out.get_phase_space("%x %y")[0]
    row = L.get_transport_table("%ymax99 %ymax90 %xmax99 %rmax90")[-1]
    assert list(row) == [abs(y), abs(y), abs(x), math.hypot(x, y)]
    assert abs(y) == pytest.approx(0.7028, abs=1e-4)
