"""Laser-electron interaction against closed forms that do not come from the
library: the Thomson cross section over the overlap area, the Thomson and
Compton edges 4 gamma^2 E_L and 4 gamma^2 E_L / (1 + 4 gamma E_L / m), the
conservation of momentum, the Thomson cross section times the luminosity
integral (by quadrature) for any pulse length and crossing angle, and the
compound-Poisson spread of the electrons' loss."""
import numpy as np
import pytest
from scipy.integrate import trapezoid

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
    """The edge with three macro-photons per step; momentum kept exactly
    photon by photon in the Poisson regime, and on average (within the
    scatter of the electrons' own emissions) in the weighted regime."""
    Pc = 5000.0
    gamma = np.hypot(Pc, ME) / ME
    EL = HC / 1030.0 * 1e-6
    edge = 4 * gamma ** 2 * EL / (1 + 4 * gamma * EL / ME)
    for n_gammas, pulse_energy in ((3, 0.028), (0, 2800.0), (3, 280.0)):
        l = laser(min_number_of_gammas_per_slice=n_gammas, pulse_energy=pulse_energy, R=0.01)
        b = electrons(Pc, n=2000, sx=0.002)
        before = (momenta(b.get_phase_space(PHASE)) * b.get_phase_space(PHASE)[:, 7:8]).sum(axis=0)
        e, g = track(l, b)
        assert g[:, 5].max() == pytest.approx(edge, rel=2e-3)
        assert g[:, 5].max() <= edge * (1 + 1e-6)
        after = (momenta(e) * e[:, 7:8]).sum(axis=0) + (momenta(g) * g[:, 7:8]).sum(axis=0)
        absorbed = g[:, 7].sum() * EL  # the laser photons taken, along -z
        if n_gammas == 0:
            np.testing.assert_allclose(after[2], before[2] - absorbed, rtol=1e-12)
        else:
            # the electrons' loss against the recorded photons' momentum
            loss = before[2] - (momenta(e) * e[:, 7:8]).sum(axis=0)[2]
            carried = (momenta(g) * g[:, 7:8]).sum(axis=0)[2] - absorbed
            n_emitted = g[:, 7].sum() / 1e6
            scatter = np.sqrt(n_emitted * np.average(g[:, 5] ** 2, weights=g[:, 7])) * 1e6
            assert abs(loss - carried) < 4 * scatter + 1e-9 * loss
        assert g[:, 7].sum() / 1e6 > 1e-7


SIGMA_T_MM2 = SIGMA_T  # Thomson cross section of the electron, mm^2


def luminosity_yield(P, l, J):
    """Expected photon count: sigma_T times the luminosity integral of each
    electron's straight path through the Gaussian pulse, by quadrature along
    the path: the pulse's density times the flux factor (1 - beta . k) / beta_z,
    with the spot widening over the Rayleigh length 4 pi R^2 / lambda."""
    d = np.ravel(np.asarray(l.direction, float))
    d /= np.linalg.norm(d)
    u = np.array([d[2], 0.0, -d[0]])
    u /= np.linalg.norm(u)
    v = np.cross(d, u)
    tau = l.pulse_length * 0.299792458  # mm/c
    R = l.R
    zR = 4 * np.pi * R ** 2 / (l.wavelength * 1e-6)
    N_ph = photons_per_pulse(l)
    x, y, t, Pc, N = P[:, 0], P[:, 2], P[:, 4], P[:, 5], P[:, 7]
    beta = Pc / np.hypot(Pc, ME)
    Qz = d[2] - 1 / beta  # d xi / dz minus d t / dz along the path
    z_meet = (t - J - d[0] * x - d[1] * y) / Qz
    scale = min(tau / abs(Qz).max(), R / max(abs(u[2]), 1e-300), R / max(abs(v[2]), 1e-300))
    lo, hi = z_meet.min() - 8 * tau / abs(Qz).min(), z_meet.max() + 8 * tau / abs(Qz).min()
    if abs(u[2]) > 1e-12:  # crossing: the spot is crossed near z = -u_x x / u_z
        lo = max(lo, (-u[0] * x / u[2]).min() - 8 * R / abs(u[2]) - 8 * abs(x).max())
        hi = min(hi, (-u[0] * x / u[2]).max() + 8 * R / abs(u[2]) + 8 * abs(x).max())
    z = np.linspace(lo, hi, int(np.ceil((hi - lo) / (scale / 20))) + 1)
    total = 0.0
    for k in range(0, len(x), 200):
        sl = slice(k, k + 200)
        r = np.stack([np.broadcast_to(x[sl, None], (len(x[sl]), len(z))),
                      np.broadcast_to(y[sl, None], (len(x[sl]), len(z))),
                      np.broadcast_to(z[None, :], (len(x[sl]), len(z)))], axis=-1)
        T = t[sl, None] + z[None, :] / beta[sl, None]
        zeta = r @ d
        xi = zeta - (T - J)
        w2 = R ** 2 * (1 + (zeta / zR) ** 2)
        ru, rv = r @ u, r @ v
        rho = (np.exp(-0.5 * (xi / tau) ** 2) / (np.sqrt(2 * np.pi) * tau)
               * np.exp(-0.5 * (ru ** 2 + rv ** 2) / w2) / (2 * np.pi * w2))
        flux = (1 - beta[sl, None] * d[2]) / beta[sl, None]
        total += (N[sl] * trapezoid(rho * flux, x=z, axis=1)).sum()
    return SIGMA_T_MM2 * N_ph * total


@pytest.mark.parametrize("pulse_ps, st, theta", [
    (5.0, 0.3, 0.0),  # a pulse longer than the bunch
    (5.0, 0.01, 0.0),  # much longer
    (0.1, 0.3, 0.0),  # much shorter
    (1.0, 0.3, 0.5),
    (1.0, 0.1, np.pi / 4),
    (1.0, 0.1, np.pi / 2),
    (5.0, 0.3, 2.5),  # nearly co-moving
])
def test_photon_yield_is_sigma_times_luminosity_with_the_automatic_step_count(pulse_ps, st, theta, capsys):
    l = laser(pulse_length=pulse_ps, direction=np.array([np.sin(theta), 0.0, -np.cos(theta)]))
    l.set_nsteps(0)
    b = electrons(50.0, n=2000, st=st)
    P0 = b.get_phase_space(PHASE)
    e, g = track(l, b)
    assert "automatically set nsteps" in capsys.readouterr().out
    expected = luminosity_yield(P0, l, l.tLaser_IP)
    assert g[:, 7].sum() == pytest.approx(expected, rel=0.02)


@pytest.mark.parametrize("n_gammas", [1, 10, 0])
def test_each_electron_loses_the_compound_poisson_spread_of_its_photons(n_gammas):
    """Every electron sees the same luminosity (a spot much wider than the
    bunch, a pulse longer than the focus): the loss has the mean N <E> and the
    rms sqrt(N <E^2>) of a Poisson number N of photons drawn from the
    spectrum, whatever the number of macro-photons per step."""
    Pc = 1000.0  # photons of at most 18 MeV: the spectrum hardly changes as the electrons lose
    l = laser(R=0.005, pulse_energy=2800.0, min_number_of_gammas_per_slice=n_gammas)
    l.set_nsteps(0)
    b = electrons(Pc, n=2000, sx=0.0002, st=0.01)
    e, g = track(l, b)
    loss = Pc - e[:, 5]
    n_per_electron = g[:, 7].sum() / 1e6
    assert 1 < n_per_electron < 10
    mean_E = np.average(g[:, 5], weights=g[:, 7])
    mean_E2 = np.average(g[:, 5] ** 2, weights=g[:, 7])
    assert loss.mean() == pytest.approx(n_per_electron * mean_E, rel=0.05)
    assert loss.std() == pytest.approx(np.sqrt(n_per_electron * mean_E2), rel=0.1)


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
