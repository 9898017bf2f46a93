"""Laser-electron interaction against closed forms that do not come from the
library: the Thomson cross section over the overlap area, the Thomson and
Compton edges 4 gamma^2 E_L and 4 gamma^2 E_L / (1 + 4 gamma E_L / m), and
the conservation of momentum."""
import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
SIGMA_T = 66.52458732e-24  # mm^2
HC = 1239.8419843320025  # eV nm
PHASE = "%x %xp %y %yp %t %Pc %m %N"


def electrons(Pc, n=4000, sx=0.005, st=0.3, seed=0):
    rng = np.random.default_rng(seed)
    X = np.zeros((n, 6))
    X[:, 0] = rng.normal(0, sx, n)
    X[:, 2] = rng.normal(0, sx, n)
    X[:, 4] = rng.normal(0, st, n)
    X[:, 5] = Pc
    return V.Bunch6d(ME, 1e6, -1.0, X)


def laser(**kw):
    l = V.LaserBeam(kw.pop("length", 0.0))
    l.R = 0.05
    l.pulse_energy = 0.028
    l.direction = np.array([0.0, 0.0, -1.0])
    for k, v in kw.items():
        setattr(l, k, v)
    return l


def track(element, bunch):
    lat = V.Lattice()
    lat.append_ref(element)
    out = lat.track(bunch)
    P = out.get_phase_space(PHASE)
    return P[P[:, 6] > 0], P[P[:, 6] == 0]


def photons_per_pulse(l):
    return l.pulse_energy / (HC / l.wavelength) * 6241509074460763.0


def momenta(P):
    pz = 1000 * P[:, 5] / np.sqrt(1e6 + P[:, 1] ** 2 + P[:, 3] ** 2)
    return np.stack([P[:, 1] * pz / 1000, P[:, 3] * pz / 1000, pz], axis=1)


@pytest.mark.parametrize("flat", [False, True])
def test_thomson_photon_count_and_edge(flat):
    Pc = 50.0  # Thomson regime: 2 gamma E_L well below 0.511 keV
    l = laser(Rx=-0.05, Ry=-0.05) if flat else laser()
    e, g = track(l, electrons(Pc))
    n_per_electron = g[:, 7].sum() / 1e6
    area = 4 * 0.05 ** 2 if flat else 2 * np.pi * (0.05 ** 2 + 0.005 ** 2)
    assert n_per_electron == pytest.approx(photons_per_pulse(l) * SIGMA_T / area, rel=0.03)
    gamma = np.hypot(Pc, ME) / ME
    edge = 4 * gamma * gamma * HC / l.wavelength * 1e-6
    assert g[:, 5].max() <= edge * 1.001
    assert g[:, 5].max() >= edge * 0.98
    assert len(e) == 4000


def test_compton_edge_and_momentum_conservation_with_several_photons_per_step():
    Pc = 5000.0
    l = laser(min_number_of_gammas_per_slice=3)
    b = electrons(Pc, n=2000)
    before = (momenta(b.get_phase_space(PHASE)) * b.get_phase_space(PHASE)[:, 7:8]).sum(axis=0)
    e, g = track(l, b)
    gamma = np.hypot(Pc, ME) / ME
    EL = HC / l.wavelength * 1e-6
    edge = 4 * gamma ** 2 * EL / (1 + 4 * gamma * EL / ME)
    assert g[:, 5].max() == pytest.approx(edge, rel=2e-3)
    assert g[:, 5].max() <= edge * (1 + 1e-6)
    after = (momenta(e) * e[:, 7:8]).sum(axis=0) + (momenta(g) * g[:, 7:8]).sum(axis=0)
    absorbed = g[:, 7].sum() * EL  # the laser photons taken, along -z
    np.testing.assert_allclose(after[2], before[2] - absorbed, rtol=1e-12)
    assert g[:, 7].sum() / 1e6 > 1e-7


def test_interaction_window_timing_and_errors(capsys):
    l = laser(length=0.5)
    track(laser(R=float("nan")), electrons(50.0, n=10))
    err = capsys.readouterr().err
    assert "uninitialized laser spot radius" in err and "tracking is interrupted" in err
    b = electrons(50.0, n=200)
    e, g = track(l, b)
    t_ip = l.tLaser_IP
    assert np.isfinite(t_ip) and len(g) > 0
    # The pulse time is kept for later runs until unset_t0.
    track(l, b)
    assert l.tLaser_IP == t_ip
    l.unset_t0()
    assert np.isnan(l.tLaser_IP)
    l.set_nsteps(0)
    track(l, b)
    out = capsys.readouterr()
    assert "LaserBeam() automatically set nsteps = " in out.out + out.err
    count = int((out.out + out.err).split("nsteps = ")[1].split(".")[0])
    assert count % 2 == 1


def test_no_interaction_leaves_particles_as_they_came():
    b = electrons(50.0, n=100)
    X = b.get_phase_space(PHASE)
    e, g = track(laser(pulse_length=0.0), b)
    assert len(g) == 0
    np.testing.assert_allclose(e[:, :6], X[:, :6], rtol=1e-12, atol=1e-9)


def test_polarised_compton_below_its_range_is_refused(capsys):
    e, g = track(laser(P=1.0, lambda_e=1.0), electrons(5000.0, n=200))
    assert "polarised Compton cross section" in capsys.readouterr().err
    assert np.isfinite(e).all() and len(g) == 0
