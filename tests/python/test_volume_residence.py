"""Collective effects in a Volume act on each particle for the time it spent
inside the effect's element since the last kick, whatever the kick period
and wherever the bunch stands when the kicks fall: a constant force against
its closed form, matter, radiation and a short-range wake against the same
elements on the s-based road, drifts around the element adding nothing."""
import math

import numpy as np
import pytest
from scipy import special

import Vireloc as V

ME, MP = 0.51099895, 938.2720813
PC = 6241509.0744607635  # elementary charges in one pC


def bunch_t(m, P, n, Z=0.0, Q=1.0, N=1.0, sigma_z=0.0):
    M = np.zeros((n, 10))
    M[:, 4] = Z + sigma_z * special.ndtri((np.arange(n) + 0.5) / n)
    M[:, 5] = P
    M[:, 6], M[:, 7], M[:, 8] = m, Q, N
    return V.Bunch6dT(M)


def bunch_s(m, P, n, Q=1.0, N=1.0, sigma_z=0.0):
    X = np.zeros((n, 10))
    X[:, 4] = sigma_z * special.ndtri((np.arange(n) + 0.5) / n)
    X[:, 5], X[:, 6], X[:, 7], X[:, 8], X[:, 9] = P, m, Q, N, np.arange(1, n + 1)
    return V.Bunch6d(X)


def in_volume(element, z_mm, length_m, period):
    """element placed at z_mm in a Volume of length_m, with drifts (empty
    space) before and after it; collective kicks every `period` mm/c."""
    v = V.Volume()
    v.add(element, 0.0, 0.0, z_mm / 1000.0)
    v.set_s0(0.0)
    v.set_s1(length_m)
    v.cfx_dt_mm = period
    v.dt_mm = min(period, 10.0)
    return v


class Push(V.UserEffect):
    """A constant force along the element's x (MeV/m)."""

    def __init__(self, F):
        super().__init__()
        self.F = F

    def compute_force(self, bunch, *args):
        F = np.zeros((bunch.size(), 3))
        F[:, 0] = self.F
        return (F, V.Bunch6dT())


@pytest.mark.parametrize("period", [3.0, 100.0, 250.0, 500.0, 3000.0])
@pytest.mark.parametrize("start", [-37.0, 0.0])
def test_a_constant_force_acts_for_the_time_inside_its_element(period, start):
    """Impulse = F L / beta: exact for straight paths, at any period and
    any offset of the kicks (before the mend: off by up to the whole
    period's weight, 0 when the kicks fell outside the element)."""
    d = V.Drift(1.0)
    d.add_collective_effect(Push(1.0))
    v = in_volume(d, 500.0, 2.0, period)
    P = 1000.0
    out = v.track(bunch_t(ME, P, 3, Z=start + np.array([0.0, 0.0, 0.0]), Q=-1.0))
    beta = P / math.hypot(P, ME)
    s1 = v.get_bunch_at_s1()
    assert s1.size() == 3
    Px = s1.get_phase_space("%xp")[:, 0] * P / 1000.0  # Pz stays P
    # F (1 MeV/m) over the flight through the metre, 1/beta mm/c per mm; the
    # tilt the push gives slows the flight along z by 1.6e-7
    assert Px == pytest.approx(np.full(3, 1.0 / beta), rel=1e-6)
    assert out.get_phase_space("%Px")[:, 0] == pytest.approx(Px, rel=1e-12)


def proton_s_and_t(P, n):
    return bunch_s(MP, P, n), bunch_t(MP, P, n, Z=0.0)


def lattice_of(element):
    lat = V.Lattice()
    lat.append(element)
    return lat


T_P = 200.0  # MeV, kinetic
P_P = math.sqrt(T_P * (T_P + 2 * MP))


@pytest.fixture(scope="module")
def proton_reference():
    """200 MeV protons through 1 mm of titanium on the s-based road."""
    out = lattice_of(V.Absorber(0.001, "titanium")).track(bunch_s(MP, P_P, 4000))
    E = np.hypot(out.get_phase_space("%Pc")[:, 0], MP)
    return math.hypot(P_P, MP) - E


@pytest.mark.parametrize("period, z_mm", [(10.0, 0.0), (10.0, 100.0), (100.0, 100.0), (1000.0, 137.0)])
def test_protons_lose_in_a_volume_what_they_lose_along_s(proton_reference, period, z_mm):
    """Before: 2.83x and 29.2x the loss at periods 10 and 100, nothing with
    drifts around the foil. Seeded draws: the means agree within 3 sigma of
    the straggling over 4000 protons (about 0.2 % here)."""
    v = in_volume(V.Absorber(0.001, "titanium"), z_mm, 0.3, period)
    v.track(bunch_t(MP, P_P, 4000))
    s1 = v.get_bunch_at_s1()
    assert s1.size() == 4000
    loss = math.hypot(P_P, MP) - np.hypot(s1.get_phase_space("%Pc")[:, 0], MP)
    ref = proton_reference
    sigma = math.hypot(ref.std(), loss.std()) / math.sqrt(len(loss))
    assert abs(loss.mean() - ref.mean()) < 3 * sigma + 1e-3 * ref.mean()
    assert loss.std() == pytest.approx(ref.std(), rel=0.1)


def test_electrons_cross_a_foil_in_a_volume_as_along_s():
    """Before: 2000 electrons through 500 um of titanium at a period of 10
    mm/c were all stopped. Now the transmitted share and the angles agree
    with the s-based road within their statistics."""
    P, n = 10.0, 2000
    ref = lattice_of(V.Absorber(0.0005, "titanium")).track(bunch_s(ME, P, n, Q=-1.0))
    v = in_volume(V.Absorber(0.0005, "titanium"), 50.0, 0.2, 10.0)
    v.track(bunch_t(ME, P, n, Q=-1.0))
    s1 = v.get_bunch_at_s1()
    share_ref, share = ref.size() / n, s1.size() / n
    assert abs(share - share_ref) < 3 * math.sqrt(share_ref * (1 - share_ref) / n) + 2 / n
    assert share > 0.5
    # the interquartile width of the angles (their tails make the rms
    # meaningless): 183-190 mrad along s, 188-194 in the Volume at periods
    # from 0.05 to 100 mm/c over 4000 electrons
    width = lambda b: np.subtract(*np.percentile(b.get_phase_space("%xp")[:, 0], [75, 25]))
    assert width(s1) == pytest.approx(width(ref), rel=0.1)


@pytest.mark.parametrize("period", [30.0, 300.0, 700.0, 3000.0])
def test_a_bends_radiation_in_a_volume_is_its_loss_along_s(period):
    """Before: 0.9, 0.7 and 0 of the loss at periods 300, 700 and 3000 mm/c."""
    P, angle, n = 5000.0, 0.05, 4
    bend = V.SBend(1.0, angle, P / -1.0)
    bend.add_collective_effect(V.IncoherentSynchrotronRadiation())
    ref = lattice_of(bend).track(bunch_s(ME, P, n, Q=-1.0))
    loss_ref = P - ref.get_phase_space("%Pc")[:, 0]
    v = in_volume(bend, 200.0, 1.6, period)
    out = v.track(bunch_t(ME, P, n, Q=-1.0))
    loss = P - np.linalg.norm(out.get_phase_space("%Px %Py %Pz"), axis=1)
    assert loss_ref.mean() > 0.005
    assert loss == pytest.approx(loss_ref, rel=0.01)


A_IRIS, GAP, CELL = 3.5e-3, 7e-3, 8.33e-3


@pytest.fixture(scope="module")
def wake_reference():
    """A 100 pC positron bunch, sigma_z 0.3 mm, 5 GeV/c, through a 1 m drift
    with a short-range wake: the Lattice's one kick."""
    d = V.Drift(1.0)
    d.set_cfx_nsteps(1)
    d.add_collective_effect(V.ShortRangeWakefield(A_IRIS, GAP, CELL))
    b = bunch_s(ME, 5000.0, 20000, N=100.0 * PC / 20000, sigma_z=0.3)
    out = lattice_of(d).track(b)
    loss = 5000.0 - out.get_phase_space("%Pc")[:, 0]
    return loss, np.polyfit(out.get_phase_space("%t")[:, 0], loss, 1)[0]


@pytest.mark.parametrize("period, start", [(100.0, 0.0), (250.0, -13.7), (500.0, -50.0), (500.0, -260.0)])
def test_a_wake_in_a_longer_volume_gives_the_lattices_loss_and_chirp(wake_reference, period, start):
    """Before: 0.95 / 0.86 / 0.72 of the loss at 100 / 250 / 500 mm/c, a
    chirp 5-25 % short, moving with where the bunch stood at the kicks."""
    loss_ref, chirp_ref = wake_reference
    d = V.Drift(1.0)
    d.add_collective_effect(V.ShortRangeWakefield(A_IRIS, GAP, CELL))
    v = in_volume(d, 300.0, 1.6, period)
    v.track(bunch_t(ME, 5000.0, 20000, Z=start, N=100.0 * PC / 20000, sigma_z=0.3))
    s1 = v.get_bunch_at_s1()
    loss = 5000.0 - s1.get_phase_space("%Pc")[:, 0]
    assert loss.mean() == pytest.approx(loss_ref.mean(), rel=0.01)
    # the head (largest Z, earliest t at s1) loses least, as along s
    chirp = np.polyfit(s1.get_phase_space("%t")[:, 0], loss, 1)[0]
    assert chirp == pytest.approx(chirp_ref, rel=0.05)


# ---- effects and engines left at their default periods act ----


def test_an_absorber_in_a_volume_acts_at_the_default_period(proton_reference, capfd):
    """Before: with cfx_dt_mm left at 0 the absorber did nothing."""
    v = in_volume(V.Absorber(0.001, "titanium"), 100.0, 0.3, 10.0)
    v.cfx_dt_mm = 0.0
    v.verbosity = 1
    v.track(bunch_t(MP, P_P, 4000))
    said = capfd.readouterr()
    assert "cfx_dt_mm is 0: they are kicked every 30 mm/c" in said.out + said.err
    loss = math.hypot(P_P, MP) - np.hypot(v.get_bunch_at_s1().get_phase_space("%Pc")[:, 0], MP)
    assert loss.mean() == pytest.approx(proton_reference.mean(), rel=0.01)
    assert v.cfx_dt_mm == 0.0  # the option itself is left as it was


def test_a_volumes_cfx_nsteps_sets_its_kicks(wake_reference):
    """Before: Volume.set_cfx_nsteps(100) was taken and the wake did nothing."""
    d = V.Drift(1.0)
    d.add_collective_effect(V.ShortRangeWakefield(A_IRIS, GAP, CELL))
    v = in_volume(d, 0.0, 1.0, 10.0)
    v.cfx_dt_mm = 0.0
    v.set_cfx_nsteps(100)
    v.track(bunch_t(ME, 5000.0, 20000, N=100.0 * PC / 20000, sigma_z=0.3))
    loss = 5000.0 - v.get_bunch_at_s1().get_phase_space("%Pc")[:, 0]
    assert loss.mean() == pytest.approx(wake_reference[0].mean(), rel=0.01)


@pytest.mark.parametrize("make", [lambda: V.Drift(1.0), lambda: V.SBend(1.0, 0.001, 5000.0)])
def test_a_wake_on_a_lattice_element_acts_without_a_kick_count(wake_reference, make):
    """Before: a wake attached to a drift or a bend with cfx_nsteps 0 did
    nothing (an energy spread of 1e-14 MeV/c)."""
    e = make()
    e.add_collective_effect(V.ShortRangeWakefield(A_IRIS, GAP, CELL))
    out = lattice_of(e).track(bunch_s(ME, 5000.0, 20000, N=100.0 * PC / 20000, sigma_z=0.3))
    loss = 5000.0 - out.get_phase_space("%Pc")[:, 0]
    assert loss.mean() == pytest.approx(wake_reference[0].mean(), rel=0.01)


def test_a_radiating_bend_radiates_without_a_kick_count():
    bend = V.SBend(1.0, 0.05, -5000.0)
    bend.add_collective_effect(V.IncoherentSynchrotronRadiation())
    out = lattice_of(bend).track(bunch_s(ME, 5000.0, 2, Q=-1.0))
    loss = 5000.0 - out.get_phase_space("%Pc")[:, 0]
    # Sands: U = C_gamma E^4 L / (2 pi rho^2) with C_gamma = 8.846e-5 m / GeV^3
    E = math.hypot(5000.0, ME) / 1000.0
    U = 8.846e-5 * E**4 * 1.0 / (2 * math.pi * (1.0 / 0.05) ** 2) * 1000.0  # MeV
    assert loss == pytest.approx(np.full(2, U), rel=0.01)


# ---- a bunch built upstream of s0 ----


@pytest.mark.parametrize("Z, tt", [(-5.0, 1.0), (-150.0, 0.0)])
def test_a_bunch_upstream_of_s0_is_carried_to_s1(Z, tt):
    """Before: the run ended after one macro step with none on s1."""
    v = V.Volume()
    v.add(V.Drift(1.0), 0.0, 0.0, 0.0)
    v.tt_dt_mm = tt
    v.track(bunch_t(ME, 100.0, 3, Z=Z, Q=-1.0))
    assert v.get_bunch_at_s1().size() == 3


def test_a_wake_acts_on_a_bunch_built_upstream(wake_reference):
    d = V.Drift(1.0)
    d.add_collective_effect(V.ShortRangeWakefield(A_IRIS, GAP, CELL))
    v = in_volume(d, 0.0, 1.0, 100.0)
    v.track(bunch_t(ME, 5000.0, 20000, Z=-150.0, N=100.0 * PC / 20000, sigma_z=0.3))
    loss = 5000.0 - v.get_bunch_at_s1().get_phase_space("%Pc")[:, 0]
    assert loss.mean() == pytest.approx(wake_reference[0].mean(), rel=0.01)


def test_analytic_in_a_varying_field_says_so_in_one_line(capfd):
    v = V.Volume()
    v.add(V.Quadrupole(0.2, 1.0), 0.0, 0.0, 0.0)
    v.odeint_algorithm = "analytic"
    v.dt_mm = 1.0
    v.track(bunch_t(ME, 100.0, 1, Q=-1.0))
    v.track(bunch_t(ME, 100.0, 1, Q=-1.0))
    err = capfd.readouterr().err
    assert err.count("'analytic' integrator is exact only where the field is constant") == 2


def test_a_volumes_own_engine_kicks_at_the_default_period(capfd):
    """Before: a Volume given its own engine with sc_dt_mm 0 ran without
    space charge. Two electrons side by side push each other apart as with
    the period the run chose, given by hand."""
    def run(period):
        v = V.Volume()
        v.set_s0(0.0)
        v.set_s1(1.0)
        v.set_sc_engine(V.SpaceCharge_P2P())
        v.sc_dt_mm = period
        v.dt_mm = 10.0
        v.verbosity = 1
        pair = np.array([[-0.5, 0, 0, 0, 0, 10.0, ME, -1.0, 1e8, 0], [0.5, 0, 0, 0, 0, 10.0, ME, -1.0, 1e8, 0]])
        out = v.track(V.Bunch6dT(pair))
        return out.get_phase_space("%Px")[:, 0]
    chosen = run(0.0)
    said = capfd.readouterr()
    assert "sc_dt_mm is 0: it kicks every 10 mm/c" in said.out + said.err
    assert chosen[1] > 0 > chosen[0]
    np.testing.assert_allclose(chosen, run(10.0), rtol=1e-12)
