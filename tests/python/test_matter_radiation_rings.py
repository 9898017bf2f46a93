"""Synchrotron radiation in the curved frame of sector bends: the loss of
particles off the axis of sector and combined-function bends against the
orbit integral of the field they pass, and a ring's damping partition and
stochastic equilibrium against the radiation integrals computed from the
library's own optics."""
import math

import numpy as np
import pytest
from scipy import integrate

import Vireloc as V

ME = 0.51099895
R_E = 2.8179403262e-15  # m


def momentum(E):
    return math.sqrt(E * E - ME * ME)


def radiating(element, kicks, stochastic=False):
    element.set_cfx_nsteps(kicks)
    element.add_collective_effect(V.IncoherentSynchrotronRadiation(stochastic))
    return element


def lattice(elements, repeat=1):
    lat = V.Lattice()
    for _ in range(repeat):
        for e in elements:
            lat.append(e)
    return lat


def positrons_at(x0, E):
    X = np.zeros((len(x0), 6))
    X[:, 0] = x0
    X[:, 5] = momentum(E)
    return V.Bunch6d(ME, 1.0, 1.0, X)


def focusing(K, s):
    """cos(sqrt(K) s) of the linear orbit, cosh for a negative K."""
    return math.cos(math.sqrt(K) * s) if K > 0 else math.cosh(math.sqrt(-K) * s)


# (E MeV, arc length m, rho m, K1 1/m^2, offset mm): a 10 GeV sector bend of
# 2 pi / 16 and combined-function bends of 3 and 10 GeV.
BENDS = [
    (10000.0, 20.0 * 2 * math.pi / 16, 20.0, 0.0, 10.0),
    (3000.0, 1.0, 10.0, -0.5, 1.0),
    (3000.0, 1.0, 10.0, 0.5, 1.0),
    (10000.0, 7.85, 20.0, -0.05, 2.0),
    (10000.0, 7.85, 20.0, 0.05, 2.0),
]


@pytest.mark.parametrize("E, L, rho, K1, x0", BENDS)
def test_loss_off_axis_follows_the_field_along_the_particles_path(E, L, rho, K1, x0):
    P = momentum(E)
    bend = radiating(V.SBend(L, L / rho, P, 0.0, 0.0, K1), 40)
    out = lattice([bend]).track(positrons_at([0.0, x0, -x0], E))
    loss = E - np.hypot(out.get_phase_space("%Pc")[:, 0], ME)
    # On the axis the field is B0 whatever the gradient: (2/3) r_e m gamma^4 L / rho^2.
    gamma = E / ME
    closed = 2.0 / 3.0 * R_E * ME * gamma**4 * L / rho**2
    # Measured 0.99973 (the 10 GeV sector bend, whose particle loses 3e-4
    # of its energy on the way) to 0.999996; before the field was read on the
    # arc, 0.446 to 2.45 with a gradient.
    np.testing.assert_allclose(loss[0] / closed, 1.0, atol=5e-4)
    # Off the axis: <(1 + h x)(B(x)/B0)^2> along the linear orbit x0 C(s),
    # its part odd in x0 (the even part is of second order).
    h = 1.0 / rho
    K = h * h + K1

    def mean_power(a):
        f = lambda s: (1 + h * a * focusing(K, s)) * (1 + K1 / h * a * focusing(K, s)) ** 2
        return integrate.quad(f, 0.0, L)[0] / L

    expected = (mean_power(x0 * 1e-3) - mean_power(-x0 * 1e-3)) / 2
    measured = (loss[1] - loss[2]) / (2 * loss[0])
    # Measured within 0.06 % (4.8711e-4 against 4.8725e-4 in the sector
    # bend, where the reference step alone gave 2.6e-9; 0.47 to 1.09 of it
    # with a gradient before the field was read on the arc).
    assert measured == pytest.approx(expected, rel=3e-3)


# ---- a ring's damping partition ----------------------------------------

E_RING = 3000.0
P_RING = momentum(E_RING)


def cell(kq, K1b, kicks, P=P_RING, cells=16, scale=1.0, stochastic=False):
    """A FODO cell of 2 pi / cells with two sector bends of 3 m (gradient
    K1b), all lengths times scale and the quadrupoles' K1 over its square."""

    def bend():
        b = V.SBend(3.0 * scale, math.pi / cells, P, 0.0, 0.0, K1b)
        return radiating(b, kicks, stochastic) if kicks else b

    q, k = 0.5 * scale, kq / scale**2
    d = lambda: V.Drift(0.5 * scale)
    return [V.Quadrupole(q, P, k), d(), bend(), d(), V.Quadrupole(q, P, -k), d(), bend(), d()]


def canonical(bunch):
    """(x mm, Px MeV/c, y mm, Py MeV/c, t mm/c, E MeV): pairs in which a
    map without radiation has determinant 1."""
    x, xp, y, yp, t, Pc = bunch.get_phase_space("%x %xp %y %yp %t %Pc").T
    k = Pc / np.sqrt(xp**2 + yp**2 + 1e6)
    return np.column_stack([x, xp * k, y, yp * k, t, np.hypot(Pc, ME)])


def one_turn_jacobian(lat, E0=E_RING):
    """Central differences about the on-axis particle of design energy; also
    the energy it loses on the way."""
    dP = 1e-4 * momentum(E0) / 1000
    steps = np.array([1e-4, dP, 1e-4, dP, 1e-4, dP])
    Z = np.zeros((13, 6))
    Z[:, 5] = E0
    for j in range(6):
        Z[1 + 2 * j, j] += steps[j]
        Z[2 + 2 * j, j] -= steps[j]
    x, Px, y, Py, t, E = Z.T
    Pc = np.sqrt(E**2 - ME**2)
    Pz = np.sqrt(Pc**2 - Px**2 - Py**2)
    out = canonical(lat.track(V.Bunch6d(ME, 1.0, 1.0, np.column_stack([x, 1000 * Px / Pz, y, 1000 * Py / Pz, t, Pc]))))
    assert len(out) == 13
    J = np.column_stack([(out[1 + 2 * j] - out[2 + 2 * j]) / (2 * steps[j]) for j in range(6)])
    return J, E0 - out[0, 5]


def horizontal_map(element, E0=E_RING):
    """The library's linear map of (x m, x', delta) through one element."""
    J, _ = one_turn_jacobian(lattice([element]), E0)
    P = momentum(E0)
    T = np.diag([1e-3, 1 / P, E0 / P**2])
    idx = [0, 1, 5]
    return T @ J[np.ix_(idx, idx)] @ np.linalg.inv(T)


def periodic_optics(elements, E0=E_RING):
    """The library's maps of (x, x', delta) through the elements, and the
    periodic dispersion (D, D') and beta matrix [[beta, -alpha], [-alpha,
    gamma]] at their entrance."""
    maps = [horizontal_map(e, E0) for e in elements]
    M = np.eye(3)
    for m in maps:
        M = m @ M
    D = np.linalg.solve(np.eye(2) - M[:2, :2], M[:2, 2])
    cos_mu = np.trace(M[:2, :2]) / 2
    sin_mu = math.copysign(math.sqrt(1 - cos_mu**2), M[0, 1])
    beta, alpha = M[0, 1] / sin_mu, (M[0, 0] - M[1, 1]) / (2 * sin_mu)
    return maps, D, np.array([[beta, -alpha], [-alpha, (1 + alpha**2) / beta]])


def radiation_integrals(elements, E0=E_RING, slices=40):
    """I2, I3, I4 and I5 of sector bends without pole-face angles, from the
    periodic optics of the library's maps and the closed-form optics inside
    each bend: I4 = int D h (h^2 + 2 K1) ds in closed form, I5 = int H |h|^3
    ds by Simpson's rule over the slices."""
    maps, D, B = periodic_optics(elements, E0)
    I2 = I3 = I4 = I5 = 0.0
    for e, m in zip(elements, maps):
        if isinstance(e, V.SBend):
            h, K1, L = e.get_h(), e.get_K1(), e.get_length()
            K = h * h + K1
            r = math.sqrt(abs(K))
            S = math.sin(r * L) / r if K > 0 else math.sinh(r * L) / r
            int_C, int_S = S, (1 - focusing(K, L)) / K
            int_D = D[0] * int_C + D[1] * int_S + h * (L - int_C) / K
            I2 += h * h * L
            I3 += abs(h) ** 3 * L
            I4 += h * (h * h + 2 * K1) * int_D
            H = []
            for s in np.linspace(0.0, L, slices + 1):
                C = focusing(K, s)
                S = math.sin(r * s) / r if K > 0 else math.sinh(r * s) / r
                m_s = np.array([[C, S], [-K * S, C]])
                D_s = m_s @ D + h * np.array([(1 - C) / K, S])
                H.append(D_s @ np.linalg.solve(m_s @ B @ m_s.T, D_s))
            I5 += abs(h) ** 3 * integrate.simpson(H, dx=L / slices)
        D = m[:2, :2] @ D + m[:2, 2]
        B = m[:2, :2] @ B @ m[:2, :2].T
    return I2, I3, I4, I5


def partition_numbers(J, U0):
    """Jx, Jy, Jz from the moduli of the one-turn eigenvalues: a mode damps
    as exp(-J U0 / E) in the product of its two eigenvalues per turn."""
    a = U0 / E_RING
    longitudinal = np.linalg.eigvals(J[np.ix_([0, 1, 4, 5], [0, 1, 4, 5])])
    pair = [w for w in longitudinal if abs(w.imag) > 1e-6]
    real = [w.real for w in longitudinal if abs(w.imag) <= 1e-6]
    assert len(pair) == 2 and len(real) == 2
    return (-math.log(abs(pair[0]) ** 2) / a, -math.log(np.linalg.det(J[2:4, 2:4])) / a,
            -math.log(abs(real[0] * real[1])) / a)


# (quadrupole K1, bend K1): separated-function bends, where only the path
# (1 + x/rho) dS moves damping between the planes, and defocusing
# combined-function bends, where the field's gradient adds to it.
@pytest.mark.parametrize("kq, K1b", [(0.3, 0.0), (0.6, -0.02)])
def test_damping_partition_equals_the_radiation_integrals(kq, K1b):
    I2, _, I4, _ = radiation_integrals(cell(kq, K1b, 0))
    J, U0 = one_turn_jacobian(lattice(cell(kq, K1b, 20), 16))
    Jx, Jy, Jz = partition_numbers(J, U0)
    # Integrals 0.6493 / 2.3507 and 3.1114 / -0.1114; tracked 0.6504 /
    # 2.3504 and 3.1110 / -0.1103 (before: 0.999 / 2.000 and 3.420 / -0.421).
    assert Jx == pytest.approx(1 - I4 / I2, abs=0.01 * abs(1 - I4 / I2) + 2e-3)
    assert Jz == pytest.approx(2 + I4 / I2, abs=0.01 * abs(2 + I4 / I2) + 2e-3)
    assert Jy == pytest.approx(1.0, abs=2e-3)
    # Robinson: the rates sum to 2 U0 / E0 (measured 4.0008).
    assert Jx + Jy + Jz == pytest.approx(4.0, abs=2e-3)
    # The loss per turn is C_gamma E^4 / rho: (2/3) r_e m gamma^4 I2 over 16 cells.
    gamma = E_RING / ME
    assert U0 == pytest.approx(2.0 / 3.0 * R_E * ME * gamma**4 * 16 * I2, rel=1e-3)


# ---- a ring's stochastic equilibrium -----------------------------------

SEED = 1234
CQ = 3.832e-13  # m, (55 / (32 sqrt 3)) hbar / (m c)

# A 50 GeV ring of 6 cells scaled 40 times (bends of 120 m, rho 229 m),
# chosen for speed: it loses 4.8 % of its energy per turn, so the emittances
# damp in 8 (longitudinal) and 40 (horizontal) turns, and each end kick of
# its bends expects about 90 photons, which the effect draws as one normal
# loss instead of photon by photon.
E_EQ, CELLS_EQ, SCALE_EQ, KQ_EQ = 50000.0, 6, 40.0, 0.6


def matched(B, emittance, n, rng):
    """n points of a Gaussian of the given emittance matched to the beta
    matrix B."""
    return np.linalg.cholesky(emittance * B) @ rng.standard_normal((2, n))


def restore_energy(bunch, gain, slope):
    """A thin RF kick: each particle gains gain - slope (t - <t>) MeV along
    z, its transverse momentum kept."""
    X = bunch.get_phase_space("%x %xp %y %yp %t %Pc")
    Pz = X[:, 5] / np.sqrt(1 + 1e-6 * (X[:, 1] ** 2 + X[:, 3] ** 2))
    E = np.hypot(X[:, 5], ME) + gain - slope * (X[:, 4] - X[:, 4].mean())
    X[:, 5] = np.sqrt(E**2 - ME**2)
    shrink = Pz / np.sqrt(X[:, 5] ** 2 - (1e-3 * Pz) ** 2 * (X[:, 1] ** 2 + X[:, 3] ** 2))
    X[:, 1] *= shrink
    X[:, 3] *= shrink
    bunch.set_phase_space(X)
    return E


def test_equilibrium_energy_spread_and_emittance_are_sands(two_threads):
    P = momentum(E_EQ)
    optics = cell(KQ_EQ, 0.0, 0, P, CELLS_EQ, SCALE_EQ)
    I2, I3, I4, I5 = (CELLS_EQ * I for I in radiation_integrals(optics, E_EQ))
    _, D, B = periodic_optics(optics, E_EQ)
    gamma = E_EQ / ME
    sigma_delta = math.sqrt(CQ * gamma**2 * I3 / (2 * I2 + I4))
    emittance = CQ * gamma**2 * I5 / (I2 - I4)  # m
    gain = 2.0 / 3.0 * R_E * ME * gamma**4 * I2 / CELLS_EQ  # MeV per cell
    # RF after each cell: t moves by r dE through a cell, so the slope k
    # turns (t, E) by mu per cell, cos mu = 1 - k r / 2 (Qs 0.05).
    r = one_turn_jacobian(lattice(optics), E_EQ)[0][4, 5]  # mm/c per MeV
    mu = 2 * math.pi * 0.05 / CELLS_EQ
    slope = 2 * (1 - math.cos(mu)) / r
    M = np.array([[1.0, r], [-slope, 1.0 - slope * r]])
    sin_mu = math.sin(mu)
    B_z = np.array([[M[0, 1], (M[1, 1] - M[0, 0]) / 2], [(M[1, 1] - M[0, 0]) / 2, -M[1, 0]]]) / sin_mu

    # Start at the expected equilibrium, so that the beam settles in a few
    # damping times to the one it has, then average over many more.
    n, settle, turns = 2000, 50, 200
    rng = np.random.default_rng(SEED)
    t, dE = matched(B_z, (sigma_delta * E_EQ) ** 2 / B_z[1, 1], n, rng)
    x, xp = matched(B, emittance, n, rng) + np.outer(D, dE / E_EQ)
    X = np.zeros((n, 6))
    X[:, 0], X[:, 1], X[:, 4] = 1e3 * x, 1e3 * xp, t
    X[:, 5] = np.sqrt((E_EQ + dE) ** 2 - ME**2)
    bunch = V.Bunch6d(ME, 1.0, 1.0, X)
    ring = lattice(cell(KQ_EQ, 0.0, 3, P, CELLS_EQ, SCALE_EQ, stochastic=True))
    spreads, emittances = [], []
    for turn in range(settle + turns):
        for _ in range(CELLS_EQ):
            bunch = ring.track(bunch)
            E = restore_energy(bunch, gain, slope)
        if turn >= settle:
            delta = E / E.mean() - 1
            x, xp = 1e-3 * bunch.get_phase_space("%x %xp").T
            C = np.cov(np.vstack([x, xp, delta]))
            spreads.append(C[2, 2])
            emittances.append(math.sqrt(np.linalg.det(C) / C[2, 2]))
    assert len(bunch) == n
    measured_delta = math.sqrt(np.mean(spreads)) / sigma_delta
    measured_emittance = np.mean(emittances) / emittance
    # Sands: sigma_delta 2.543e-3, emittance 1.842e-3 m rad (Jx 0.524, Jz 2.476).
    # Measured 0.9957 and 1.0225; over seven seeds 0.9963 +- 0.0030 and
    # 1.0135 +- 0.0085 (taken after the RF kick, where the mean energy is
    # 0.35 % above the design). With the drag over the reference step alone,
    # not the particle's own path: 1.108 and 0.533.
    assert measured_delta == pytest.approx(1.0, abs=0.015)
    assert measured_emittance == pytest.approx(1.0, abs=0.04)
