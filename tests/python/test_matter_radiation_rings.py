"""Synchrotron radiation in the curved frame of sector bends: the loss of
particles off the axis of sector and combined-function bends against the
orbit integral of the field they pass, and a ring's damping partition
against the radiation integrals computed from the library's own optics."""
import math

import numpy as np
import pytest
from scipy import integrate

import Vireloc as V

ME = 0.51099895
R_E = 2.8179403262e-15  # m


def momentum(E):
    return math.sqrt(E * E - ME * ME)


def radiating(element, kicks):
    element.set_cfx_nsteps(kicks)
    element.add_collective_effect(V.IncoherentSynchrotronRadiation(False))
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


def cell(kq, K1b, kicks):
    """A FODO cell of 2 pi / 16 with two sector bends of 3 m (gradient K1b)."""

    def bend():
        b = V.SBend(3.0, 2 * math.pi / 32, P_RING, 0.0, 0.0, K1b)
        return radiating(b, kicks) if kicks else b

    return [V.Quadrupole(0.5, P_RING, kq), V.Drift(0.5), bend(), V.Drift(0.5),
            V.Quadrupole(0.5, P_RING, -kq), V.Drift(0.5), bend(), V.Drift(0.5)]


def canonical(bunch):
    """(x mm, Px MeV/c, y mm, Py MeV/c, t mm/c, E MeV): pairs in which a
    map without radiation has determinant 1."""
    x, xp, y, yp, t, Pc = bunch.get_phase_space("%x %xp %y %yp %t %Pc").T
    k = Pc / np.sqrt(xp**2 + yp**2 + 1e6)
    return np.column_stack([x, xp * k, y, yp * k, t, np.hypot(Pc, ME)])


def one_turn_jacobian(lat):
    """Central differences about the on-axis particle of design energy; also
    the energy it loses on the way."""
    steps = np.array([1e-4, 1e-4 * P_RING / 1000, 1e-4, 1e-4 * P_RING / 1000, 1e-4, 1e-4 * P_RING / 1000])
    Z = np.zeros((13, 6))
    Z[:, 5] = E_RING
    for j in range(6):
        Z[1 + 2 * j, j] += steps[j]
        Z[2 + 2 * j, j] -= steps[j]
    x, Px, y, Py, t, E = Z.T
    Pc = np.sqrt(E**2 - ME**2)
    Pz = np.sqrt(Pc**2 - Px**2 - Py**2)
    out = canonical(lat.track(V.Bunch6d(ME, 1.0, 1.0, np.column_stack([x, 1000 * Px / Pz, y, 1000 * Py / Pz, t, Pc]))))
    assert len(out) == 13
    J = np.column_stack([(out[1 + 2 * j] - out[2 + 2 * j]) / (2 * steps[j]) for j in range(6)])
    return J, E_RING - out[0, 5]


def horizontal_map(element):
    """The library's linear map of (x m, x', delta) through one element."""
    J, _ = one_turn_jacobian(lattice([element]))
    T = np.diag([1e-3, 1 / P_RING, E_RING / P_RING**2])
    idx = [0, 1, 5]
    return T @ J[np.ix_(idx, idx)] @ np.linalg.inv(T)


def radiation_integrals(elements):
    """I2 and I4 of sector bends without pole-face angles, from the periodic
    dispersion of the library's maps and the closed-form dispersion inside
    each bend: I4 = int D h (h^2 + 2 K1) ds."""
    maps = [horizontal_map(e) for e in elements]
    M = np.eye(3)
    for m in maps:
        M = m @ M
    D = np.linalg.solve(np.eye(2) - M[:2, :2], M[:2, 2])
    I2 = I4 = 0.0
    for e, m in zip(elements, maps):
        if isinstance(e, V.SBend):
            h, K1, L = e.get_h(), e.get_K1(), e.get_length()
            K = h * h + K1
            r = math.sqrt(abs(K))
            S = math.sin(r * L) / r if K > 0 else math.sinh(r * L) / r
            int_C, int_S = S, (1 - focusing(K, L)) / K
            int_D = D[0] * int_C + D[1] * int_S + h * (L - int_C) / K
            I2 += h * h * L
            I4 += h * (h * h + 2 * K1) * int_D
        D = m[:2, :2] @ D + m[:2, 2]
    return I2, I4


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
    I2, I4 = radiation_integrals(cell(kq, K1b, 0))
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
