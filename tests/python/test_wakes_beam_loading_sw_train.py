"""Standing-wave beam loading along a train of bunches in a Volume, against
the cell model solved exactly: every cell's gradient fills towards its
unloaded value with the fill time 2 Q / omega, each bunch that crosses it
lowers it at the rate (omega / 2) (R/Q) T |I| while it is inside, and a
bunch gains the unloaded gain times the mean over its crossing of the
gradient over the unloaded one. The cavity: four pi-mode cells of uniform
|Ez|, crossed at c on crest (T = 2 / pi)."""
import math

import numpy as np
import pytest

import Vireloc as V
from sw_loading_volume import cavity_volume

ME = 0.51099895
C = 299792458.0
E_CHARGE = 1.602176634e-19
F_RF = 1.3e9
LAMBDA = C / F_RF * 1000.0  # mm
LC = LAMBDA / 2.0  # mm, one cell
CELLS = 4
E0 = 1e6  # V/m, |Ez| in every cell
Q_L, R_OVER_Q = 1000.0, 1000.0
P0 = 200.0  # MeV/c
SPACING = 2 * LAMBDA  # mm/c, so that every bunch arrives on crest
OMEGA = 2 * math.pi / LAMBDA  # rad/mm
TFILL = 2 * Q_L / OMEGA  # mm/c
T_CREST = 2 / math.pi


def cavity():
    n = 100 * CELLS
    z = np.linspace(0.0, CELLS * LC, n + 1)
    cell = np.minimum(np.floor(z / LC), CELLS - 1)
    Ez = E0 * np.where(cell % 2 == 0, 1.0, -1.0) + 0j
    m = V.RF_FieldMap_1d(Ez, CELLS * LC / 1000.0 / n, -1, F_RF, 1)
    m.set_t0(0.0)
    m.set_phi(math.pi / 2)  # on crest for electrons entering at t0
    return m


def loaded_cavity(injection):
    m = cavity()
    m.add_collective_effect(V.BeamLoadingSW(m, Q_L, R_OVER_Q, CELLS, ME, -1.0, injection))
    return m


def closed_form(n_bunches, charge_nC, injection, spacing=SPACING):
    """The fraction of the unloaded gain each bunch gets (the cell model's
    exact solution: exponentials joined at the entries and exits)."""
    D = math.exp(-injection * 1.0)  # injection in fill times
    q = charge_nC * 1e-9 * C * 1000.0  # A mm/c: the current integrated over a crossing
    rate = 0.5 * OMEGA * R_OVER_Q * T_CREST * q / LC  # V/m per mm/c while a bunch is inside
    fractions = np.zeros(n_bunches)
    for c in range(CELLS):
        V0, Vc, t = E0, E0 * (1 - D), 0.0
        for k in range(n_bunches):
            t_in = k * spacing + c * LC
            Vc = V0 - (V0 - Vc) * math.exp(-(t_in - t) / TFILL)
            # inside: dV/dt = (V0 - V) / tfill - rate, towards V_inf
            V_inf = V0 - rate * TFILL
            tau = LC
            decay = math.exp(-tau / TFILL)
            mean = V_inf + (Vc - V_inf) * TFILL / tau * (1 - decay)
            fractions[k] += mean / V0 / CELLS
            Vc = V_inf + (Vc - V_inf) * decay
            t = t_in + tau
    return fractions


def electrons(n_particles, charge_nC):
    M = np.zeros((n_particles, 10))
    M[:, 5] = P0
    if n_particles > 1:
        M[:, 0] = np.linspace(-0.2, 0.2, n_particles)
    M[:, 6], M[:, 7] = ME, -1.0
    M[:, 8] = charge_nC * 1e-9 / E_CHARGE / n_particles
    b = V.Bunch6dT(M)
    b.t = 0.0
    return b


def volume(m, t_max):
    return cavity_volume(m, CELLS * LC, t_max)


def gains_of_train(m, n_bunches, n_particles, charge_nC):
    v = volume(m, n_bunches * SPACING + CELLS * LC + 20.0)
    out = v.track(V.BeamT(n_bunches, electrons(n_particles, charge_nC), -SPACING))
    return np.array([np.mean(np.hypot(out[k].get_phase_space("%Pz")[:, 0], ME)) for k in range(n_bunches)]) - \
        math.hypot(P0, ME)


@pytest.fixture(scope="module")
def unloaded():
    return gains_of_train(cavity(), 1, 1, 2.0)[0]


def test_the_unloaded_gain_is_the_closed_form(unloaded):
    assert unloaded == pytest.approx(E0 * CELLS * LC / 1000.0 * T_CREST / 1e6, rel=2e-4)


@pytest.mark.parametrize("n_particles", [1, 4])
def test_a_train_loads_the_cavity_from_bunch_to_bunch(unloaded, n_particles):
    n = 8
    gains = gains_of_train(loaded_cavity(20.0), n, n_particles, 2.0)
    expected = closed_form(n, 2.0, 20.0)
    assert expected[-1] < 0.97  # the loading is well above the tolerance
    np.testing.assert_allclose(gains / unloaded, expected, rtol=3e-3)


def test_a_partly_filled_cavity_fills_and_is_loaded_along_the_train(unloaded):
    gains = gains_of_train(loaded_cavity(0.5), 5, 4, 1.6)
    expected = closed_form(5, 1.6, 0.5)
    assert expected[0] < 0.5
    np.testing.assert_allclose(gains / unloaded, expected, rtol=3e-3)


def test_a_train_given_as_s_based_bunches_arriving_one_after_another(unloaded):
    # Converted at the entrance: the bunches come into existence at their
    # arrival times, over a window far longer than the kicks' period.
    n = 5
    m = loaded_cavity(20.0)
    v = volume(m, n * SPACING + CELLS * LC + 20.0)
    X = np.zeros((4, 6))
    X[:, 0] = np.linspace(-0.2, 0.2, 4)
    X[:, 5] = P0
    bunch = V.Bunch6d(ME, 2e-9 / E_CHARGE, -1.0, X)
    out = v.track(V.Beam(n, bunch, SPACING))
    gains = np.array([np.mean(out[k].get_phase_space("%Pc")[:, 0]) for k in range(n)]) - P0
    np.testing.assert_allclose(gains / unloaded, closed_form(n, 2.0, 20.0), rtol=3e-3)


@pytest.mark.parametrize("n_particles", [1, 4])
def test_bunches_tracked_one_call_after_another_find_the_cavity_the_last_one_left(unloaded, n_particles):
    # Each call tracks one bunch, arriving later than the one before: the
    # cavity refills over the time between them.
    n = 4
    m = loaded_cavity(20.0)
    v = volume(m, math.inf)
    gains = []
    for k in range(n):
        b = electrons(n_particles, 2.0)
        b.t = k * SPACING
        out = v.track(b)
        gains.append(np.mean(np.hypot(out.get_phase_space("%Pz")[:, 0], ME)) - math.hypot(P0, ME))
    np.testing.assert_allclose(np.array(gains) / unloaded, closed_form(n, 2.0, 20.0), rtol=3e-3)
    # A call that starts again earlier finds the cavity as filled at injection.
    b = electrons(n_particles, 2.0)
    again = np.mean(np.hypot(v.track(b).get_phase_space("%Pz")[:, 0], ME)) - math.hypot(P0, ME)
    assert again == pytest.approx(gains[0], rel=1e-9)
