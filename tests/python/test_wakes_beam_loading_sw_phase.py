"""Standing-wave beam loading does not depend on where t = 0 is: a train of
bunches through a four-cell pi-mode cavity (Ez = E0 sin(pi z / Lcell) on the
axis) on crest, with the t0 autophase gives and with the whole problem
moved in time, at several RF frequencies, against the cell model solved
exactly: every cell fills towards its unloaded gradient (the mean |Ez|,
2 E0 / pi) with the fill time 2 Q / omega, each bunch lowers it at the rate
(omega / 2) (R/Q) T I while it is inside (T = pi / 4 at c on crest), and a
bunch gains the unloaded gain times the mean over its crossing of the
gradient over the unloaded one."""
import math

import numpy as np
import pytest

import Vireloc as V
from sw_loading_volume import cavity_volume

ME = 0.51099895
C = 299792458.0
E_CHARGE = 1.602176634e-19
CELLS = 4
E0 = 1e6  # V/m, the peak of Ez
Q_L, R_OVER_Q = 1000.0, 1000.0
P0 = 200.0  # MeV/c
T_CREST = math.pi / 4
INJECTION = 20.0  # fill times: the cavity is full when the beam comes


class Cavity:
    def __init__(self, f):
        self.f = f
        self.lam = C / f * 1000.0  # mm
        self.lc = self.lam / 2
        self.omega = 2 * math.pi / self.lam
        self.tfill = 2 * Q_L / self.omega
        self.spacing = 2 * self.lam  # mm/c: every bunch on crest

    def field(self, loaded, t0=None, phi=math.pi / 2):
        n = 100 * CELLS
        z = np.linspace(0.0, CELLS * self.lc, n + 1)
        m = V.RF_FieldMap_1d(E0 * np.sin(np.pi * z / self.lc) + 0j, CELLS * self.lc / 1000.0 / n, -1, self.f, 1)
        if t0 is not None:
            m.set_t0(t0)
            m.set_phi(phi)  # pi / 2: on crest for electrons entering at t0
        # else autophase puts t0 on crest, phi being the phase from it
        if loaded:
            m.add_collective_effect(V.BeamLoadingSW(m, Q_L, R_OVER_Q, CELLS, ME, -1.0, INJECTION))
        return m

    def closed_form(self, n_bunches, charge_nC):
        """The fraction of the unloaded gain each bunch gets."""
        V0 = 2 * E0 / math.pi
        q = charge_nC * 1e-9 * C * 1000.0  # A mm/c: the current integrated over a crossing
        rate = 0.5 * self.omega * R_OVER_Q * T_CREST * q / self.lc
        fractions = np.zeros(n_bunches)
        for c in range(CELLS):
            Vc, t = V0 * (1 - math.exp(-INJECTION)), 0.0
            for k in range(n_bunches):
                t_in = k * self.spacing + c * self.lc
                Vc = V0 - (V0 - Vc) * math.exp(-(t_in - t) / self.tfill)
                V_inf = V0 - rate * self.tfill  # inside: dV/dt = (V0 - V) / tfill - rate
                decay = math.exp(-self.lc / self.tfill)
                fractions[k] += (V_inf + (Vc - V_inf) * self.tfill / self.lc * (1 - decay)) / V0 / CELLS
                Vc = V_inf + (Vc - V_inf) * decay
                t = t_in + self.lc
        return fractions

    def volume(self, m, t_end):
        return cavity_volume(m, CELLS * self.lc, t_end, shared=True)


def bunch(charge_nC, t):
    M = np.zeros((1, 10))
    M[:, 5] = P0
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, charge_nC * 1e-9 / E_CHARGE
    b = V.Bunch6dT(M)
    b.t = t
    return b


def autophased_t0(cav, t_start):
    """The t0 autophase gives the unloaded cavity for a beam starting at t_start."""
    m = cav.field(False)
    cav.volume(m, t_start + CELLS * cav.lc + 20.0).autophase(bunch(1.0, t_start))
    return m.get_t0()


def gains(cav, m, n_bunches, charge_nC, t_start):
    v = cav.volume(m, t_start + n_bunches * cav.spacing + CELLS * cav.lc + 20.0)
    out = v.track(V.BeamT(n_bunches, bunch(charge_nC, t_start), -cav.spacing))
    Pz = np.array([out[k].get_phase_space("%Pz")[0, 0] for k in range(n_bunches)])
    return np.hypot(Pz, ME) - math.hypot(P0, ME), m


# (frequency, start time of the beam, whether autophase sets t0 (else t0 is
# the start time), charge in nC); 75 mm/c is autophase's t0 for a beam
# starting at 0 at 2.99792458 GHz, a quarter period off the beam's arrival.
CASES = [
    (2.99792458e9, 0.0, True, 20.0),
    (2.99792458e9, 0.0, True, 100.0),
    (2.99792458e9, 25.0, False, 20.0),
    (2.99792458e9, 1234.5, True, 20.0),
    (1.3e9, 37.0, False, 20.0),
]


@pytest.fixture(scope="module")
def unloaded_gain():
    found = {}

    def gain(f):
        if f not in found:
            cav = Cavity(f)
            found[f] = gains(cav, cav.field(False, 0.0), 1, 1.0, 0.0)[0][0]
        return found[f]

    return gain


@pytest.mark.parametrize("f, t_start, autophase, charge_nC", CASES)
def test_the_loading_is_the_closed_form_wherever_t_is_zero(unloaded_gain, f, t_start, autophase, charge_nC):
    cav = Cavity(f)
    n = 1 if charge_nC > 50 else 4  # past the first, 100 nC bunches would empty the cavity
    if autophase:
        t0 = autophased_t0(cav, t_start)
        if t_start == 0.0 and f == 2.99792458e9:
            assert t0 == pytest.approx(75.0, abs=1e-3)
        m = cav.field(True, t0, 0.0)
    else:
        m = cav.field(True, t_start)
    g, m = gains(cav, m, n, charge_nC, t_start)
    expected = cav.closed_form(n, charge_nC)
    loading, expected_loading = 1 - g / unloaded_gain(f), 1 - expected
    # measured: within 2e-4 of the loading at every bunch (the code before
    # this mend gave 0.54 of it at autophase's t0, 0.01 at t0 = 25 mm/c)
    np.testing.assert_allclose(loading, expected_loading, rtol=5e-3)


def test_a_kick_period_too_long_for_the_loading_is_named(capfd):
    # At 3 GHz a cell is crossed in 50 mm/c; kicks that far apart sample the
    # field where it is 0 and the loading all but vanishes: it says so.
    cav = Cavity(2.99792458e9)
    m = cav.field(True, 0.0)
    v = cav.volume(m, 2 * cav.spacing + CELLS * cav.lc + 20.0)
    v.cfx_dt_mm = 50.0
    capfd.readouterr()
    v.track(V.BeamT(2, bunch(20.0, 0.0), -cav.spacing))
    err = capfd.readouterr().err
    assert "BeamLoadingSW needs collective-effect kicks at most a tenth of an RF period apart (cfx_dt_mm <= 10); with 50 mm/c its loading is not right.\n" in err
    assert err.count("BeamLoadingSW needs") == 1
