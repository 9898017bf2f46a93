"""Beam loading of a constant-impedance travelling-wave structure: the
loaded gradients and the wake against their closed forms, the filling of
the structure against the field of its RF map integrated by SciPy, the
forces on bunches and trains, tracking, and the refusals."""
import math

import numpy as np
import pytest
from scipy import integrate

import Vireloc as V

PC = 6241509.0744607635  # elementary charges in one pC
E_PER_C = 6.241509074460763e18
F_RF = 2.99792458e9
K = 2 * math.pi * F_RF / 2.99792458e11  # rad/mm
PHI = 2 * math.pi / 3
TAU = 2 * 1e4 / K  # mm/c, the field time constant
LATE = 5 * TAU - 300 * (1000.0 / 150)  # an injection time that leaves 300 columns to fill
NCELLS, QF, RQ, VG = 30, 1e4, 5000.0, 0.01
L_MM = NCELLS * PHI / K  # 1000 mm
ALPHA = K / (2 * VG * QF)  # field attenuation per mm
AMPLITUDE = RQ * K * 0.299792458  # V/(pC m): k R/Q c


def profiles(vg=VG, n=4):
    return np.full(n, QF), np.full(n, RQ), np.full(n, vg)


def structure(vg=VG, *steady):
    return V.BeamLoading(NCELLS, F_RF, PHI, *profiles(vg), *steady)


@pytest.fixture(scope="module")
def tw():
    return structure()


@pytest.fixture(scope="module")
def cavity_map():
    """An on-axis field 1e7 |sin(pi z / Lcell + 0.3)| V/m over the 30 cells:
    one strict maximum per cell on the grid of the samples."""
    Lc = L_MM / NCELLS / 1000
    hz = Lc / 50
    z = np.arange(NCELLS * 50 + 1) * hz
    return V.RF_FieldMap_1d((1e7 * np.sin(np.pi * z / Lc + 0.3)).astype(complex), hz, -1, F_RF, 1)


def test_geometry_and_fill_time(tw):
    dz = L_MM / NCELLS / 5
    assert tw.get_Lcell() == pytest.approx(L_MM / NCELLS / 1000, rel=1e-14)
    assert tw.get_dt() == pytest.approx(dz, rel=1e-14)
    assert tw.get_tfill() == pytest.approx(L_MM / VG, rel=1e-12)  # 1e5 mm/c
    b = structure()
    b.set_z0(0.1)
    assert b.get_z0() == 0.1 and b.get_z1() == pytest.approx(0.1 + L_MM / 1000, rel=1e-14)
    assert math.isinf(structure(vg=0.0).get_tfill())


@pytest.mark.parametrize("long_form", [False, True])
def test_steady_gradient_of_one_ampere(long_form):
    # 1 A: bunches of 1 nC at 1 GHz.
    b = structure(VG, 1e-9 * E_PER_C, 1.0, 1e9) if long_form else structure()
    if not long_form:
        b.solve_pde_steady(1e-9, 1e9)
    g = b.get_G_steady()
    dz, N = b.get_dt(), 5 * NCELLS
    assert len(g) == N + 1 and g[0] == 0.0
    assert g[-1] == pytest.approx(-QF * RQ * (1 - (1 - ALPHA * dz) ** N), rel=1e-9)  # -13.4919 MV/m
    assert g[-1] == pytest.approx(-QF * RQ * (1 - math.exp(-ALPHA * L_MM)), rel=2e-3)  # -13.480 MV/m


def test_transient_gradient_settles_to_the_steady_one(tw):
    b = structure()
    b.solve_pde_steady(1e-9, 1e9)
    b.solve_pde_transient(1e-9 * E_PER_C, 1e9, 2000)
    G = b.get_G()
    assert G.shape == (151, 15001) and np.all(G[0] == 0) and np.all(G[:, 0] == 0)
    # Half-way along, the structure has been full for half a fill time.
    assert G[75, -1] == pytest.approx(b.get_G_steady()[75], rel=5e-3)
    b.solve_pde_transient(1e-9 * E_PER_C, 1e9, 1)
    assert b.get_G().shape == (151, 152)  # (N + 1) dz of steps


def test_wake_against_the_field_a_charge_leaves_behind(tw):
    w = tw.get_wake_function()
    dz = tw.get_dt()
    # Just behind the source the wake is k R/Q c / (2 (1 - vg)): the witness
    # meets the field at c - vg; a charge feels half of it.
    assert w[0] == pytest.approx(0.25 * AMPLITUDE / (1 - VG), rel=1e-12)  # 23.7834 V/(pC m)
    assert structure(vg=0.0).get_wake_function()[0] == pytest.approx(47.0913, rel=1e-5)
    assert len(w) == math.floor(1e5 / dz) - 150
    # The field left at s behind decays with the structure's Q during the
    # s / (1 - vg) it takes the witness to catch it and survives only where
    # the witness meets it inside.
    for j, rel in [(1, 1e-4), (10, 1e-4), (100, 1e-4), (1000, 1e-4), (10000, 2e-3)]:
        s = j * dz
        expected = (0.5 * AMPLITUDE / (1 - VG) * math.cos(K * s) * math.exp(-K * s / (2 * QF * (1 - VG)))
                    * (1 - VG * s / ((1 - VG) * L_MM)))
        assert w[j] == pytest.approx(expected, rel=rel, abs=1e-6 * AMPLITUDE)


def response_wake(b, length_mm):
    """The wake by marching the whole response table of the structure to a
    charge crossing it at c (the field P at sample i and step t), read at its
    nodes while the witness is inside."""
    vg, rq, drq, Q = (np.ravel(a) for a in (b.get_vg(), b.get_r_Q(), b.get_dr_Q(), b.get_Q()))
    h, N = b.get_dt(), len(vg) - 1
    H = math.floor(b.get_tfill() / h) + 1
    bi = 1 / h + (0.5 * vg * drq / rq - 0.5 * K / Q - vg / h)  # the profile of vg is flat here
    src = (1 / (h * 20819433.270935602)) * K * rq * -0.5
    P = np.zeros((N + 1, H))
    for t in range(H - 2):
        P[1:, t + 1] = h * (bi[1:] * P[1:, t] + vg[1:] * P[:-1, t] / h)
        if 1 <= t <= N:
            P[t, t + 1] += h * src[t]
    i, t = np.meshgrid(np.arange(N + 1), np.arange(H - 1), indexing="ij")
    D = P[:, :H - 1] * np.cos(K * (i - t) * h)
    W = len(b.get_wake_function())
    w = np.array([sum(D[t - j, t] for t in range(j, min(j + N, H - 2) + 1)) for j in range(W)])
    return w * h * -6241509.1 / length_mm


def test_the_wake_is_the_response_of_the_structure_read_at_its_nodes():
    """A short structure with Q and R/Q that vary along it: the march of
    construction equals the whole response table to rounding."""
    ncells, vg = 4, 0.05
    b = V.BeamLoading(ncells, F_RF, PHI, np.array([1e4, 1.3e4, 0.9e4]), np.array([4000.0, 5200.0, 4600.0]),
                      np.full(3, vg))
    w = b.get_wake_function()
    ref = response_wake(b, ncells * PHI / K)
    assert len(w) == 380
    np.testing.assert_allclose(w[1:], ref[1:], rtol=1e-11, atol=1e-12 * np.abs(ref).max())
    rq = np.ravel(b.get_r_Q())
    assert w[0] == pytest.approx(0.25 * (rq / (1 - vg)).mean() * K * 0.299792458, rel=1e-13)


@pytest.mark.parametrize("s_based", [True, False])
def test_a_steady_train_loses_the_steady_gradient(s_based):
    """300 bunches of 160 pC on crest every 300 mm/c (0.16 A) fill a
    structure of 30 cells, Q 1.3e4, R/Q 4400 ohm/m, vg 0.02 c: the last bunch
    loses what the steady gradient of the same current gives, averaged over
    the structure (-0.5315 MeV/m for a unit charge)."""
    b = V.BeamLoading(30, F_RF, PHI, np.full(5, 1.3e4), np.full(5, 4400.0), np.full(5, 0.02))
    q = 0.16 / 1e9  # C per bunch at 1 GHz
    b.solve_pde_steady(q, 1e9)
    g = b.get_G_steady()
    steady = integrate.trapezoid(g) / (len(g) - 1) / 1e6
    if s_based:
        beam, args = V.Beam(bunch6d([0.0], pC=160.0)), (0.0, 0.0)
        for n in range(1, 300):
            beam.append(bunch6d([300.0 * n], pC=160.0))
    else:
        beam, args = V.BeamT(bunch6dT([0.0], pC=160.0)), (0.0,)
        for n in range(1, 300):
            beam.append(bunch6dT([-300.0 * n], pC=160.0))
    forces, _ = b.compute_force(beam, *args)
    saved = V.cvar.number_of_threads
    try:
        for threads in (1, 3, 8):
            V.cvar.number_of_threads = threads
            again, _ = b.compute_force(beam, *args)
            assert all(np.array_equal(F, G) for F, G in zip(forces, again))
    finally:
        V.cvar.number_of_threads = saved
    assert steady == pytest.approx(-0.5315, rel=1e-3)
    # The march's own diffusion (a Courant number of vg) leaves +0.2 %.
    assert forces[-1][0, 2] == pytest.approx(steady, rel=5e-3)


def test_a_short_bunch_loses_half_the_wake_just_behind_it(tw):
    """Shorter than a sample of the wake: every particle feels the full
    wake of those ahead and half of its own, on average half the limit just
    behind the source times the charge, as a point bunch does."""
    for length in (0.5, 1.5):
        X = np.zeros((1001, 6))
        X[:, 4] = np.linspace(0.0, length, 1001)
        X[:, 5] = 5000.0
        F, _ = tw.compute_force(V.Bunch6d(0.51099895, 100.0 * PC, 1.0, X), 0.0, 0.0)
        point = -100.0 * tw.get_wake_function()[0] / 1e6
        assert F[:, 2].mean() == pytest.approx(point, rel=0.01)


OVERSIZE = [
    ("V.BeamLoading(2**31, F, PHI, *P)", "2147483648 cells"),
    ("V.BeamLoading(30000000, F, PHI, *P)", "30000000 cells"),
    ("V.BeamLoading(10000, F, PHI, np.full(5, 1e9), P[1], np.full(5, 5e-4))", "updates"),
    ("V.BeamLoading(3, F, PHI, np.full(5, 1e300), P[1], np.zeros(5))", "a wake of"),
    ("b = V.BeamLoading(30, F, PHI, P[0], P[1], np.zeros(5)); b.solve_pde_transient(1.0, 1e9, 3); G = b.get_G()\n"
     "try:\n    b.solve_pde_transient(1.0, 1e-3, 10**9)\nexcept RuntimeError as e:\n"
     "    assert (b.get_G() == G).all(); raise", "fewer bunches"),
]


@pytest.mark.parametrize("call, text", OVERSIZE)
def test_oversized_structures_are_refused_before_any_allocation(call, text, tmp_path):
    """In a process of its own under a 3 GiB address-space limit: the
    refusal says what was asked and how much memory it needs, and the
    process ends normally."""
    import subprocess, sys
    script = tmp_path / "oversize.py"
    script.write_text(
        "import math, resource, numpy as np\n"
        "resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))\n"
        "import Vireloc as V\n"
        "F, PHI = 2.99792458e9, 2 * math.pi / 3\n"
        "P = np.full(5, 1e4), np.full(5, 5e3), np.full(5, 0.02)\n"
        "try:\n" + "".join("    " + line + "\n" for line in call.split("\n")) +
        "except RuntimeError as e:\n    print('REFUSED', e)\n")
    run = subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=120, cwd=tmp_path)
    assert run.returncode == 0, run.stderr[-2000:]
    assert "REFUSED" in run.stdout and text in run.stdout, run.stdout + run.stderr[-2000:]
    assert "GB" in run.stdout or "updates" in run.stdout



def test_early_injection_follows_the_field_time_constant(tw, cavity_map):
    b = structure()
    t_inj = 5 * 2 * QF / K - 2000.5 * b.get_dt()
    b.set_early_injection(t_inj, cavity_map)
    G = b.get_G_unloaded()
    tau = 2 * QF / K
    dz = b.get_dt()
    assert G.shape == (151, 2000)
    # Mean of |Ez| over a cell: 2/pi of the crest, whatever cell it is.
    Lc = L_MM / NCELLS
    e_cell = integrate.quad(lambda z: 1e7 * abs(math.sin(math.pi * z / Lc)), 0.4 * Lc, 1.4 * Lc)[0] / Lc
    t = np.arange(G.shape[1]) * dz
    # The map is read between its nodes, the integral here is exact.
    np.testing.assert_allclose(G[0], e_cell * (1 - np.exp(-(t + t_inj) / tau)), rtol=5e-4)
    # Each cell averages from its peak over one cell length: the window of
    # the last cell reaches past the end of the map.
    np.testing.assert_allclose(G[:145] / G[0], 1.0, rtol=1e-12)
    assert np.all(G[145:] < G[0])
    assert 0 < b.get_z0() < Lc / 1000
    assert cavity_map.t0_is_unset()
    b.set_early_injection(5 * tau, cavity_map)
    assert b.get_G_unloaded().shape == (151, 1)


def test_power_waveform_fills_the_structure_to_its_attenuated_gradient(cavity_map):
    b = structure()
    P = np.full(31, 2e6)  # W, three fill times
    b.set_unloaded_gradient(P, 1e4, 0.0, cavity_map)
    G = b.get_G_unloaded()
    G0 = math.sqrt(K * RQ * 2e6 * 1000 / VG)
    assert G.shape == (151, math.floor(3e5 / b.get_dt() + 1e5 / b.get_dt()) + 1)
    np.testing.assert_allclose(G[0], G0, rtol=1e-12)
    assert np.all(G[1:, 0] == 0)
    assert G[-1, -1] == pytest.approx(G0 * math.exp(-ALPHA * L_MM), rel=5e-3)
    assert cavity_map.t0_is_unset()


def test_a_failed_filling_changes_nothing(cavity_map):
    b = structure()
    b.set_early_injection(LATE, cavity_map)
    before = b.get_G_unloaded(), b.get_z0()
    flat = V.RF_FieldMap_1d(np.full(200, 5.0 + 0j), 0.01, -1, F_RF, 1)
    with pytest.raises(RuntimeError, match="unable to detect cells in fieldmap"):
        b.set_early_injection(10.0, flat)
    with pytest.raises(RuntimeError, match="waveform must be non-empty and have a positive time step"):
        b.set_unloaded_gradient(np.ones(3), 0.0, 0.0, cavity_map)
    with pytest.raises(RuntimeError, match="finite powers of at least 0 W"):
        b.set_unloaded_gradient(np.array([1.0, -1.0]), 1.0, 0.0, cavity_map)
    assert flat.t0_is_unset()
    np.testing.assert_array_equal(b.get_G_unloaded(), before[0])
    assert b.get_z0() == before[1]
    # A standing-wave structure has no waveform compensation: it is left as it was.
    sw = structure(vg=0.0)
    sw.set_unloaded_gradient(np.ones(3), 1.0, 0.0, cavity_map)
    assert sw.get_G_unloaded().shape == (4, 4) and sw.get_z0() == 0.0


def bunch6d(t, Q=1.0, pC=100.0, mass=0.51099895, Pc=5000.0):
    X = np.zeros((len(t), 6))
    X[:, 4] = t
    X[:, 5] = Pc
    return V.Bunch6d(mass, pC * PC / len(t), Q, X)


def bunch6dT(Z, Q=1.0, pC=100.0, mass=0.51099895, Pz=5000.0):
    M = np.zeros((len(Z), 10))
    M[:, 4] = Z
    M[:, 5] = Pz
    M[:, 6], M[:, 7], M[:, 8] = mass, Q, pC * PC / len(Z)
    return V.Bunch6dT(M)


@pytest.mark.parametrize("make, args", [(bunch6d, (0.0, 0.0)), (bunch6dT, (0.0,))])
@pytest.mark.parametrize("Q", [1.0, -1.0])
def test_a_lone_particle_feels_half_its_own_wake(tw, make, args, Q):
    F, made = tw.compute_force(make([3.0], Q=Q), *args)
    assert F.shape == (1, 3) and F[0, 0] == F[0, 1] == 0.0 and len(made) == 0
    # A charge of either sign is slowed by the field it leaves.
    assert F[0, 2] == pytest.approx(-100.0 * tw.get_wake_function()[0] / 1e6, rel=1e-12)
    off = structure()
    off.disable_short_range()
    assert np.all(off.compute_force(make([3.0], Q=Q), *args)[0] == 0.0)


@pytest.mark.parametrize("mass, Q", [(938.272, 1.0), (0.51099895, -1.0)])
def test_both_charges_lose_energy_to_a_filling_structure(cavity_map, mass, Q):
    b = structure()
    b.disable_short_range()
    b.set_early_injection(LATE, cavity_map)
    deficit = b.get_G_unloaded()[75, 0] - b.get_G_unloaded()[75, -1]
    F, _ = b.compute_force(bunch6d([0.0], Q=Q, mass=mass), 500.0, 0.0)
    assert F[0, 2] < 0 and F[0, 2] == pytest.approx(deficit / 1e6, rel=1e-9)


@pytest.mark.parametrize("make, train, args", [(bunch6d, V.Beam, (0.0, 0.0)), (bunch6dT, V.BeamT, (0.0,))])
def test_a_train_of_one_bunch_gives_the_single_rows(cavity_map, make, train, args):
    b = structure()
    b.set_early_injection(LATE, cavity_map)
    bunch = make(np.linspace(-3, 3, 101))
    single = structure()
    single.set_early_injection(LATE, cavity_map)
    forces, made = b.compute_force(train(bunch), *args)
    assert len(forces) == 1 and len(made) == 0
    np.testing.assert_array_equal(forces[0], single.compute_force(bunch, *args)[0])


@pytest.mark.parametrize("s_based", [True, False])
def test_a_trailing_bunch_feels_the_wake_of_the_one_ahead(tw, s_based):
    gap = 50 * tw.get_dt() + 1.0
    if s_based:
        lead, trail = bunch6d([0.0], pC=200.0), bunch6d([gap], pC=100.0)
        beam, args = V.Beam(lead), (0.0, 0.0)
        beam.append(trail)
    else:
        lead, trail = bunch6dT([gap], pC=200.0), bunch6dT([0.0], pC=100.0)
        beam, args = V.BeamT(lead), (0.0,)
        beam.append(trail)
    w = tw.get_wake_function()
    x = gap / tw.get_dt()
    w_gap = np.interp(x, np.arange(len(w)), w)
    forces, _ = tw.compute_force(beam, *args)
    assert forces[0][0, 2] == pytest.approx(-200.0 * w[0] / 1e6, rel=1e-12)
    assert forces[1][0, 2] == pytest.approx(-(100.0 * w[0] + 200.0 * w_gap) / 1e6, rel=1e-12)


def loaded_drift(loading, kicks):
    """A lattice of one 1 m drift holding the structure's loading, without
    the short-range wake, kicked `kicks` times."""
    loading.disable_short_range()
    d = V.Drift(L_MM / 1000)
    d.set_cfx_nsteps(kicks)
    d.add_collective_effect(loading)
    lattice = V.Lattice()
    lattice.append(d)
    return lattice


def test_a_tracked_bunch_loses_the_steady_gradient(tw):
    """Through a 1 m drift holding the structure (1 A, on crest), a probe
    of negligible charge loses the integral of the steady gradient."""
    b = structure(VG, 1e-9 * E_PER_C, 1.0, 1e9)
    lattice = loaded_drift(b, 100)
    probe = bunch6d([0.0], pC=1e-6)
    out = lattice.track(probe)
    g = b.get_G_steady()
    expected = integrate.trapezoid(g, dx=b.get_dt() / 1000) / 1e6  # MeV
    loss = probe.get_phase_space("%Pc")[0, 0] - out.get_phase_space("%Pc")[0, 0]
    assert loss == pytest.approx(-expected, rel=0.02)
    assert type(lattice[0].get_collective_effects()) is V.BeamLoading  # a lone effect comes back alone


def test_a_time_based_bunch_in_a_volume_loses_the_steady_gradient():
    b = structure(VG, 1e-9 * E_PER_C, 1.0, 1e9)
    b.disable_short_range()
    d = V.Drift(L_MM / 1000)
    d.add_collective_effect(b)
    v = V.Volume()
    v.add(d, 0.0, 0.0, 0.0)
    v.cfx_dt_mm = v.dt_mm = 10.0
    out = v.track(bunch6dT([0.0], pC=1e-6, mass=938.272))
    g = b.get_G_steady()
    expected = integrate.trapezoid(g, dx=b.get_dt() / 1000) / 1e6
    assert 5000.0 - out.get_phase_space("%Pz")[0, 0] == pytest.approx(-expected, rel=0.03)


REFUSALS = [
    (lambda: V.BeamLoading(0, F_RF, PHI, *profiles()), "positive Ncells, frequency, and phase advance"),
    (lambda: V.BeamLoading(3, -1.0, PHI, *profiles()), "positive Ncells, frequency, and phase advance"),
    (lambda: V.BeamLoading(3, F_RF, 0.0, *profiles()), "positive Ncells, frequency, and phase advance"),
    (lambda: V.BeamLoading(3, F_RF, PHI, np.ones(3), np.ones(4), np.ones(4)), "non-empty and have the same size"),
    (lambda: V.BeamLoading(3, F_RF, PHI, np.ones(4), np.ones(4), np.array([0.0, 0.01, 0.01, 0.01])),
     "zero everywhere \\(SW\\) or positive everywhere \\(TW\\)"),
    (lambda: V.BeamLoading(3, F_RF, PHI, np.ones(4), -np.ones(4), np.ones(4)), "positive Q and R/Q"),
    (lambda: V.BeamLoading(3, F_RF, PHI, *profiles(), 0), "at least one bin"),
    (lambda: V.BeamLoading(3, F_RF, PHI, *profiles(vg=0.0), 1.0, 1.0, 1.0), "travelling-wave structure"),
    (lambda: structure().solve_pde_transient(1.0, 0.0, 3), "positive bunch frequency and at least one bunch"),
    (lambda: structure().solve_pde_transient(1.0, 1e9, 0), "positive bunch frequency and at least one bunch"),
]


@pytest.mark.parametrize("make, text", REFUSALS)
def test_bad_input_is_refused_in_words(make, text):
    with pytest.raises(RuntimeError, match=text):
        make()


def test_python_face(tw):
    assert len(tw.get_vg()) == len(tw.get_Q()) == len(tw.get_r_Q()) == len(tw.get_dr_Q()) == 151
    assert np.allclose(tw.get_dr_Q(), 0, atol=1e-9) and np.allclose(tw.get_Q(), QF, rtol=1e-14)
    assert "standing-wave" in V.BeamLoading.__doc__
    with pytest.raises(TypeError):
        tw.compute_force(None, 0.0, 0.0)
    with pytest.raises(TypeError):
        V.BeamLoading(3, F_RF, PHI, None, np.ones(4), np.ones(4))
    with pytest.raises((TypeError, ValueError)):
        tw.set_early_injection(0.0, None)


@pytest.mark.parametrize("make, train, args", [(bunch6d, V.Beam, (300.0, 0.0)), (bunch6dT, V.BeamT, (0.0,))])
def test_bunches_of_a_steady_train_feel_what_they_feel_alone(make, train, args):
    """The long constructor's train: the steady gradient and each bunch's own
    wake, no bunch-to-bunch term."""
    b = structure(VG, 1e-9 * E_PER_C, 1.0, 1e9)
    first, second = make([300.0]), make([300.0 + 40 * b.get_dt()], pC=50.0)
    beam = train(first)
    beam.append(second)
    forces, _ = b.compute_force(beam, *args)
    for bunch, F in zip((first, second), forces):
        alone = structure(VG, 1e-9 * E_PER_C, 1.0, 1e9).compute_force(bunch, *args)[0]
        assert F[0, 2] == pytest.approx(alone[0, 2], rel=1e-12) and F[0, 2] < 0


@pytest.mark.parametrize("b, Q, warned", [(1e4, -1.0, True), (-1e4, -1.0, False), (1e4, 1.0, False), (-1e4, 1.0, True)])
def test_a_beam_of_the_other_sign_than_b_is_warned_about_once_per_run(capsys, b, Q, warned):
    """The steady gradient is solved for bunches of b elementary charges: it
    decelerates a beam of the sign of b and accelerates one of the other
    sign, which a run tells once."""
    lattice = loaded_drift(structure(VG, 1.0, b, 1e9), 10)
    for _ in range(2):
        out = lattice.track(bunch6d([0.0, 0.0], Q=Q))
        assert capsys.readouterr().err.count("the loading accelerates them") == (1 if warned else 0)
        gained = out.get_phase_space("%Pc")[:, 0] - 5000.0
        assert np.all(gained > 0.0) if warned else np.all(gained < 0.0)


def electron_bunches(n, s_based):
    """n one-particle bunches of 1 nC of electrons at 100 MeV/c, 100 mm/c
    apart, one RF wavelength."""
    one = 1000.0 * PC
    if s_based:
        return V.Beam(n, V.Bunch6d(0.51099895, one, -1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 100.0]])), 100.0)
    M = np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 100.0, 0.51099895, -1.0, one, 0.0]])
    b = V.Bunch6dT(M)
    b.t = 0.0
    return V.BeamT(n, b, -100.0)


def losses(beam):
    """Each bunch's momentum loss (MeV/c) from 100 MeV/c."""
    return np.array([100.0 - np.linalg.norm(beam[k].get_phase_space("%Px %Py %Pz" if isinstance(beam, V.BeamT)
                                                                      else "%Pc")[0]) for k in range(len(beam))])


def loaded(carrier):
    """A 1 m element holding the structure's loading."""
    e = V.Drift(1.0) if carrier == "drift" else V.Quadrupole(1.0, 1e-6)
    e.add_collective_effect(structure())
    return e


@pytest.fixture(scope="module")
def s_based_train_losses():
    """40 bunches through the loaded drift on the s-based road, against each
    bunch's own wake and the wakes of all the bunches ahead (measured within
    1.3e-5)."""
    n = 40
    lattice = V.Lattice()
    d = loaded("drift")
    d.set_cfx_nsteps(10)
    lattice.append(d)
    got = losses(lattice.track(electron_bunches(n, True)))
    w, dz = structure().get_wake_function(), structure().get_dt()
    wake = np.interp(100.0 * np.arange(n) / dz, np.arange(len(w)), w)
    wake[0] = w[0]
    np.testing.assert_allclose(got, 1000.0 * np.cumsum(wake) / 1e6, rtol=1e-4)
    return got


# Carrier of the loading, a Volume in a Lattice or alone, kick period (mm/c).
VOLUME_TRAINS = [("drift", True, 10.0), ("drift", False, 7.0), ("quadrupole", True, 7.0)]


@pytest.mark.parametrize("carrier, in_lattice, period", VOLUME_TRAINS)
def test_a_train_in_a_volume_feels_every_bunch_ahead_in_the_structure_or_gone(s_based_train_losses, carrier,
                                                                               in_lattice, period):
    """A Volume holds 10 of the 40 bunches at a time: each bunch feels the
    ones that have left as well, as on the s-based road (measured within
    3.4e-4 there), and a second run starts afresh."""
    v = V.Volume()
    v.add(loaded(carrier), 0.0, 0.0, 0.0)
    v.set_s1(1.0)
    v.dt_mm = v.cfx_dt_mm = period
    n = len(s_based_train_losses)
    if in_lattice:
        line = V.Lattice()
        line.append(v)
        run = lambda: losses(line.track(electron_bunches(n, True)))
    else:
        v.t_max_mm = 100.0 * n + 1100.0
        run = lambda: losses(v.track(electron_bunches(n, False)))
    got = run()
    np.testing.assert_allclose(got, s_based_train_losses, rtol=1e-3)
    np.testing.assert_array_equal(run(), got)
