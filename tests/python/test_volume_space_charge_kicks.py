"""Space-charge kicks of time-based runs against direct sums: the engine given
to a Volume or a Lattice is the one that acts, and every particle's impulse
over a run is its force times the time it spent in the run, whatever the end
time, the kick period, the step and the emission window."""
import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
HEAVY = 938.272e3  # MeV: a charge that does not move on the scale of these runs
QE = 1.602176634e-19
K_COULOMB = 8.9875517923e9


def bunch_t(X, Y, Z, mass, Q, N, t0, Pz=0.0):
    n = len(X)
    M = np.zeros((n, 10))
    M[:, 0], M[:, 2], M[:, 4], M[:, 5] = X, Y, Z, Pz
    M[:, 6], M[:, 7], M[:, 8], M[:, 9] = mass, Q, N, t0
    return V.Bunch6dT(M)


@pytest.fixture
def global_engine():
    """Puts back the global engine however a test ends."""
    saved = V.cvar.SC_engine
    yield
    V.cvar.SC_engine = saved


# ---- the engine that acts ----

def cathode_cloud():
    """1 nC of electrons at rest 0.05 to 0.07 mm above a cathode at z = 0."""
    g = np.random.default_rng(3)
    n = 2000
    r, a = 0.5 * np.sqrt(g.random(n)), 2 * np.pi * g.random(n)
    return bunch_t(r * np.cos(a), r * np.sin(a), 0.05 + 0.02 * g.random(n), ME, -1.0, 1e-9 / QE / n, np.zeros(n))


def mirror_engine():
    e = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
    e.set_mirror(0.0)
    return e


def volume_run(own, global_):
    v = V.Volume()
    v.set_s1(1.0)
    v.dt_mm, v.sc_dt_mm, v.t_max_mm, v.verbosity = 0.01, 0.01, 0.1, 0
    if own is not None:
        v.set_sc_engine(own)
    V.cvar.SC_engine = global_
    return v.track(cathode_cloud()).get_phase_space("%X %Px %Y %Py %Z %Pz")


def test_a_volumes_own_engine_acts_and_the_global_one_serves_otherwise(global_engine):
    with_global = volume_run(None, mirror_engine())
    own = volume_run(mirror_engine(), None)
    # the own engine, whatever the global one is
    own_over_other = volume_run(mirror_engine(), V.SpaceCharge_PIC_FreeSpace(16, 16, 16))
    np.testing.assert_array_equal(own, with_global)
    np.testing.assert_array_equal(own_over_other, with_global)
    # The cathode's image pulls the electrons back: the mirror acted.
    free = volume_run(V.SpaceCharge_PIC_FreeSpace(16, 16, 16), None)
    assert with_global[:, 5].mean() < -1e-3
    assert free[:, 5].mean() > with_global[:, 5].mean() + 1e-3


def lattice_run(own, global_):
    L = V.Lattice()
    for _ in range(4):
        L.append(V.Drift(0.02))
    L.set_sc_nsteps(4)
    if own is not None:
        L.set_sc_engine(own)
    V.cvar.SC_engine = global_
    g = np.random.default_rng(5)
    M = np.zeros((1000, 6))
    M[:, 0], M[:, 2], M[:, 4] = g.normal(0, 0.3, (3, 1000))
    M[:, 5] = 1.0
    return L.track(V.Bunch6d(ME, 1e-9 / QE / 1000, -1.0, M)).get_phase_space("%x %xp %y %yp %t %Pc")


def test_a_lattices_own_engine_gives_its_own_kicks(global_engine):
    with_global = lattice_run(None, V.SpaceCharge_PIC_FreeSpace(16, 16, 16))
    np.testing.assert_array_equal(lattice_run(V.SpaceCharge_PIC_FreeSpace(16, 16, 16), None), with_global)
    # the space charge spreads the beam: x and x' correlate
    assert np.mean(with_global[:, 0] * with_global[:, 1]) > 1e-3
    assert np.mean(lattice_run(None, None)[:, 0] * lattice_run(None, None)[:, 1]) == 0.0


# ---- the impulse of a run ----

N_SOURCE, N_WITNESS = 400, 40
Q_SOURCE = 1e-9  # C


@pytest.fixture(scope="module")
def charges():
    """Heavy charges at rest in a 1 mm Gaussian ball, all there from t = 0, and witnesses of no
    charge to speak of emitted over [0, 0.3] mm/c; the direct Coulomb sum of the ball on each
    witness (MeV/m)."""
    g = np.random.default_rng(11)
    S = g.normal(0, 1.0, (N_SOURCE, 3))
    W = g.normal(0, 0.7, (N_WITNESS, 3))
    t0 = np.r_[np.zeros(N_SOURCE), np.sort(0.3 * g.random(N_WITNESS))]
    t0[N_SOURCE] = 0.0  # one witness there from the start
    t0[-1] = 0.3
    R = np.r_[S, W]
    N = np.r_[np.full(N_SOURCE, Q_SOURCE / QE / N_SOURCE), np.full(N_WITNESS, 1e-9)]
    B = bunch_t(R[:, 0], R[:, 1], R[:, 2], HEAVY, 1.0, N, t0)
    d = (W[:, None, :] - S[None, :, :]) * 1e-3  # m
    F = K_COULOMB * (Q_SOURCE / N_SOURCE) * (d / ((d * d).sum(-1) ** 1.5)[..., None]).sum(1) * 1e-6
    return B, F, t0[N_SOURCE:]


def kick_times(b, F):
    """Each witness's momentum over its force: the time the force acted on it (mm/c)."""
    P = b.get_phase_space("%Px %Py %Pz", "all")[N_SOURCE:]
    return 1000.0 * (P * F).sum(1) / (F * F).sum(1)


def run(B, emission_range, sc, dt, t_max, engine):
    v = V.Volume()
    v.set_s1(1.0)
    v.set_sc_engine(engine)
    v.verbosity = 0
    v.emission_range, v.sc_dt_mm, v.dt_mm, v.t_max_mm = emission_range, sc, dt, t_max
    return v.track(B)


KICK_CASES = [
    # emission_range, sc_dt_mm, dt_mm, t_max_mm
    (1, 1.0, 0.1, 10.3),   # the end rounds to one step more than it lasts
    (1, 0.7, 0.1, 10.3),   # the last kick period cut short
    (1, 1.0, 0.07, 10.3),  # a step that does not divide the period
    (10, 1.0, 0.1, 10.3),  # the main phase after a long emission window
    (10, 1.0, 0.1, 2.0),   # an end inside the emission window
    (1, 0.25, 0.05, 0.2),  # an end before the last witness is emitted
    (1, 1.0, 0.1, 10.0),   # everything divides
]


@pytest.mark.parametrize("emission_range, sc, dt, t_max", KICK_CASES)
def test_each_particle_is_kicked_for_the_time_it_spent_in_the_run(charges, emission_range, sc, dt, t_max):
    B, F, t0 = charges
    b = run(B, emission_range, sc, dt, t_max, V.SpaceCharge_P2P())
    there = t0 <= t_max
    np.testing.assert_allclose(kick_times(b, F)[there], (t_max - t0)[there], rtol=2e-6, atol=1e-9)
    assert np.all(kick_times(b, F)[~there] == 0.0)


def test_a_run_continued_where_another_stopped_gives_the_whole_run(charges):
    B, F, t0 = charges
    first = run(B, 1, 0.7, 0.1, 4.15, V.SpaceCharge_P2P())
    second = run(first, 1, 0.7, 0.1, 10.3, V.SpaceCharge_P2P())
    whole = run(B, 1, 0.7, 0.1, 10.3, V.SpaceCharge_P2P())
    np.testing.assert_allclose(kick_times(second, F), kick_times(whole, F), rtol=2e-6)
    np.testing.assert_allclose(kick_times(whole, F), 10.3 - t0, rtol=2e-6)


def test_a_stop_inside_the_emission_window_does_not_depend_on_the_kick_period():
    """Electrons emitted over 0.9 mm/c into a gun's field, stopped at 0.6 mm/c: the emission
    periods decide the kicks, the main period (which never acts) does not; nobody turns back."""
    g = np.random.default_rng(2)
    n = 1000
    r, a = 0.5 * np.sqrt(g.random(n)), 2 * np.pi * g.random(n)
    t0 = 0.9 * (np.arange(n) + 0.5) / n
    B = bunch_t(r * np.cos(a), r * np.sin(a), np.zeros(n), ME, -1.0, 100e-12 / QE / n, t0, Pz=1e-6)
    out = []
    for sc in (1e-6, 1.0, 3.0):
        push = V.ConstantField(0.01)
        push.set_static_Efield(0, 0, -20e6)
        v = V.Volume()
        v.add(push, 0, 0, 0)
        v.set_s1(0.01)
        v.odeint_algorithm, v.verbosity = "leapfrog", 0
        v.dt_mm, v.sc_dt_mm, v.t_max_mm, v.emission_nsteps, v.emission_range = 0.01, sc, 0.6, 30, 10
        out.append(v.track(B).get_phase_space("%Pz", "all")[:, 0])
    np.testing.assert_array_equal(out[1], out[0])
    np.testing.assert_array_equal(out[2], out[0])
    emitted = t0 <= 0.6
    assert np.all(out[0][emitted] > 0.0)


def test_emission_with_space_charge_does_not_depend_on_the_thread_count(charges):
    """The kicks of particles emitted within a phase take their own weights in parallel: the same
    to the bit at 1, 2 and 4 threads, with the reused engine as with a fresh one."""
    B, F, t0 = charges
    saved = V.cvar.number_of_threads
    engine = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
    runs = []
    try:
        for threads in (1, 2, 4):
            V.cvar.number_of_threads = threads
            b = run(B, 3, 0.07, 0.02, 1.5, engine)
            runs.append(b.get_phase_space("%X %Px %Y %Py %Z %Pz", "all"))
        V.cvar.number_of_threads = 2
        runs.append(run(B, 3, 0.07, 0.02, 1.5, V.SpaceCharge_PIC_FreeSpace(16, 16, 16)).get_phase_space(
            "%X %Px %Y %Py %Z %Pz", "all"))
    finally:
        V.cvar.number_of_threads = saved
    assert np.any(runs[0][:, 5] != 0.0)
    for r in runs[1:]:
        np.testing.assert_array_equal(r, runs[0])
