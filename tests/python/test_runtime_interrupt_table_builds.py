"""Ctrl-C (a timer signal whose handler raises KeyboardInterrupt) stops the long
table builds within a second: the standing-wave loading's transit-factor
tables (its constructor), an electron cooler's friction tables (its first
track) and a Volume run of a loaded train. The call raises
KeyboardInterrupt, leaves its objects as they were, and the next call
starts its work again (it is stopped a second time, later, so it did run)."""
import math
import signal
import time

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
MP = 938.2720813
F_RF = 1.3e9
LC = 299792458.0 / F_RF * 1000.0 / 2.0  # mm, one pi-mode cell
CELLS = 4


def stopped_within_a_second(call, delay):
    """call() interrupted delay seconds after it started, as by Ctrl-C (the
    kernel's timer signal, delivered while the call holds the interpreter,
    raises KeyboardInterrupt through the signal's handler): the seconds
    between the signal and the KeyboardInterrupt and since the start."""
    def on_timer(signum, frame):
        signal.default_int_handler(signal.SIGINT, frame)

    previous = signal.signal(signal.SIGALRM, on_timer)
    start = time.monotonic()
    try:
        signal.setitimer(signal.ITIMER_REAL, delay)
        with pytest.raises(KeyboardInterrupt):
            call()
        raised = time.monotonic()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0.0)
        signal.signal(signal.SIGALRM, previous)
    return raised - (start + delay), raised - start


@pytest.fixture
def threads(monkeypatch):
    monkeypatch.setattr(V.cvar, "number_of_threads", 2)


def cavity():
    n = 40 * CELLS
    z = np.linspace(0.0, CELLS * LC, n + 1)
    cell = np.minimum(np.floor(z / LC), CELLS - 1)
    Ez = 1e6 * np.where(cell % 2 == 0, 1.0, -1.0) + 0j
    m = V.RF_FieldMap_1d(Ez, CELLS * LC / 1000.0 / n, -1, F_RF, 1)
    m.set_t0(0.0)
    m.set_phi(math.pi / 2)
    return m


def proton(beta):
    gamma = 1 / math.sqrt(1 - beta**2)
    return V.Bunch6d(MP, 1.0, 1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, MP * beta * gamma]]))


def test_the_standing_wave_loading_tables_stop_at_ctrl_c_and_build_again(threads):
    # A whole build takes 15-30 s here (2 threads, a loaded machine).
    m = cavity()
    build = lambda: V.BeamLoadingSW(m, 1000.0, 1000.0, CELLS, ME, -1.0, 1.0)
    for delay in (0.3, 0.8):
        late, ran = stopped_within_a_second(build, delay)
        assert late < 1.0
        assert ran >= delay  # the second build ran: no stop left over


def test_a_coolers_first_track_stops_building_its_friction_tables_and_keeps_none(threads):
    # Temperatures no other test builds tables for: a whole build takes
    # 15-40 s here.
    cooler = V.ElectronCooler(2.0, 0.01, 0.01, 1e15, 0.1)
    cooler.set_nsteps(1)
    cooler.set_temperature(0.3719, 0.00137)
    beam = proton(0.1)
    before = beam.get_phase_space("%x %xp %y %yp %t %Pc")
    for delay in (0.3, 0.8):  # no half-built tables kept: the second track builds again
        late, ran = stopped_within_a_second(lambda: cooler.track(beam), delay)
        assert late < 1.0
        assert ran >= delay
    np.testing.assert_array_equal(beam.get_phase_space("%x %xp %y %yp %t %Pc"), before)


def tw_loaded_volume(n_bunches):
    """A 1 m drift holding a travelling wave's loading (30 cells, 2.99792458
    GHz), in a Volume kicked every mm/c."""
    loading = V.BeamLoading(30, 2.99792458e9, 2 * math.pi / 3, np.full(4, 1e4), np.full(4, 5000.0),
                            np.full(4, 0.01))
    d = V.Drift(1.0)
    d.add_collective_effect(loading)
    v = V.Volume()
    v.add(d, 0.0, 0.0, 0.0)
    v.set_s1(1.0)
    v.dt_mm = v.cfx_dt_mm = 1.0
    v.t_max_mm = 100.0 * n_bunches + 1100.0
    return v


def electron_train(n_bunches, n_particles=100):
    """Bunches of 1 nC, 100 mm/c apart, at 100 MeV/c."""
    M = np.zeros((n_particles, 10))
    M[:, 0] = np.linspace(-0.2, 0.2, n_particles)
    M[:, 5] = 100.0
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1e-9 / 1.602176634e-19 / n_particles
    b = V.Bunch6dT(M)
    b.t = 0.0
    return V.BeamT(n_bunches, b, -100.0)


def momenta(beam):
    return np.concatenate([beam[k].get_phase_space("%Px %Py %Pz") for k in range(len(beam))])


def test_a_volume_run_of_a_loaded_train_stops_at_ctrl_c_and_the_next_run_is_whole(threads):
    # 40 bunches take about 5 s here; a fresh run of 2 bunches is the reference.
    v, train = tw_loaded_volume(40), electron_train(40)
    before = momenta(train)
    late, _ = stopped_within_a_second(lambda: v.track(train), 0.5)
    assert late < 1.0
    np.testing.assert_array_equal(momenta(train), before)
    v.t_max_mm = 1300.0
    again = momenta(v.track(electron_train(2)))
    np.testing.assert_array_equal(again, momenta(tw_loaded_volume(2).track(electron_train(2))))
