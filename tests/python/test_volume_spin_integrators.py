"""The spin on the time road with every integrator at its default options:
its length stays 1 and it turns as Thomas-BMT says relative to the
momentum, over many turns in a uniform field and through a Volume inside a
Lattice."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720882  # MeV
G = 1.79284734463  # proton
C = 299792458.0
P, B = 1000.0, 1.0  # MeV/c, T
ALGORITHMS = ["rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams", "implicit_midpoint", "yoshida4", "leapfrog", "analytic"]


def wrapped(a):
    return (a + math.pi) % (2 * math.pi) - math.pi


def circling(algorithm, turns=10):
    """A proton circling `turns` times in 1 T, its spin in the orbit's plane;
    returns its spin and the angles the spin and the momentum turned by."""
    v = V.Volume()
    v.set_static_Bfield(0.0, B, 0.0)
    v.set_s0(-20.0)
    v.set_s1(20.0)
    v.odeint_algorithm = algorithm
    E = math.hypot(MP, P)
    rho = P * 1e6 / (C * B) * 1e3  # mm
    if algorithm in ("yoshida4", "leapfrog", "analytic", "implicit_midpoint"):
        v.dt_mm = 10.0  # fixed-step schemes: a step of their own
    v.t_max_mm = turns * 2 * math.pi * rho / (P / E)
    M = np.zeros((1, 10))
    M[0, 5], M[0, 6], M[0, 7], M[0, 8] = P, MP, 1.0, 1.0
    b = V.Bunch6dT(M)
    b.set_polarization(G, np.array([[0.0, 0.0, 1.0]]))
    out = v.track(b)
    S = out.get_phase_space("%Sx %Sy %Sz")[0]
    Px, Pz = out.get_phase_space("%Px %Pz")[0]
    turned = (P / E) * out.get_t() / rho  # the orbit's exact angle at the final time
    return S, math.atan2(S[0], S[2]), math.atan2(Px, Pz), turned, E / MP


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_spin_keeps_its_length_and_turns_with_the_momentum_over_ten_turns(algorithm):
    S, spin, momentum, turned, gamma = circling(algorithm)
    # Before: |S| - 1 = -1.2e-3 (rk2), -4.9e-3 (rk4), 3.5e-2 (rkf45), 8.2e-2 (rkck),
    # -2.7e-2 (rk8pd), 7.4e-2 (msadams); now at most 1.6e-15.
    assert abs(np.linalg.norm(S) - 1.0) < 1e-9
    # The spin turns (1 + G gamma) times the momentum: the angle between them
    # grows by G gamma times the orbit's. Measured against the code's own
    # momentum: before 1.6e-4 (rk2) to 0.13 rad (msadams), 1.8e-2 (rk4); now
    # 1.6e-5 at most, but msadams 1.5e-4, which is its orbit's own error (it
    # shrinks with the tolerance, 2.2e-5 at 1e-4).
    relative = wrapped((spin - momentum) + G * gamma * turned)
    assert abs(relative) < (2e-4 if algorithm == "msadams" else 1e-4)
    # Against the closed form the spin is as far off as the orbit's own phase
    # (the adaptive orbit's energy drifts at the default tolerance; measured
    # at most 5.5e-4 rad, rkck, for both).
    assert abs(wrapped(spin + (1 + G * gamma) * turned)) <= abs(wrapped(momentum + turned)) + 2e-4


@pytest.mark.parametrize("algorithm", ["rk2", "rk4", "rkf45", "msadams"])
def test_a_volume_in_a_lattice_keeps_the_spins_length(algorithm):
    v = V.Volume()
    q = V.Quadrupole(0.33, P, 1.0)
    v.add(q, 0.0, 0.0, 0.0)
    v.set_s1(0.33)
    v.odeint_algorithm = algorithm
    lat = V.Lattice()
    lat.append_ref(v)
    M = np.zeros((4, 9))
    M[:, 0] = [3.0, -2.0, 0.0, 1.0]
    M[:, 2] = [0.0, 2.0, -3.0, 1.0]
    M[:, 5], M[:, 6], M[:, 7], M[:, 8] = P, MP, 1.0, 1.0
    b = V.Bunch6d(M)
    S0 = np.array([[0.0, 0.0, 1.0], [1.0, 0.0, 0.0], [0.0, 0.6, 0.8], [0.6, 0.0, 0.8]])
    b.set_polarization(G, S0)
    out = lat.track(b)
    S = out.get_phase_space("%Sx %Sy %Sz")
    assert len(S) == 4
    # Before: off by 1.4e-12 (rk2) and 1.4e-7 (msadams) here; now 1 to rounding.
    np.testing.assert_allclose(np.linalg.norm(S, axis=1), 1.0, rtol=0, atol=1e-12)
    expected = np.array([bmt_through_quadrupole(M[k, 0], M[k, 2], S0[k], 0.33, 1.0 * P * 1e6 / C) for k in range(4)])
    assert np.abs(expected - S0).max() > 2e-3  # the spins turn
    # Measured 6.6e-10 (rk2), 9e-11 (rk4 .. rk8pd), 3.1e-6 (msadams, its orbit at the default
    # tolerance); before 6.1e-10, 1.9e-10 .. 7e-11 and 5.8e-6, with |S| off by 1.4e-7 (msadams).
    np.testing.assert_allclose(S, expected, rtol=0, atol=5e-6 if algorithm == "msadams" else 2e-9)


def bmt_through_quadrupole(x0, y0, S0, L, grad):
    """DOP853 through the hard-edge field B = grad (y, x, 0) (T/m) over 0 <= z < L (m):
    Lorentz force and Thomas-BMT, t in mm/c."""
    from scipy.integrate import solve_ivp

    a = G

    def rhs(t, u):
        r, p, s = u[:3], u[3:6], u[6:]
        E = math.sqrt(MP**2 + p @ p)
        beta, gamma = p / E, E / MP
        cB = C * grad * np.array([r[1], r[0], 0.0]) / 1e3 if 0.0 <= r[2] < 1e3 * L else np.zeros(3)
        F = np.cross(beta, cB)
        Omega = (a + 1 / gamma) * cB - a * gamma / (gamma + 1) * (beta @ cB) * beta
        return np.concatenate([beta, F / 1e9, np.cross(s, Omega) / MP / 1e9])

    leave = lambda t, u: u[2] - 1e3 * L
    leave.terminal = True
    u0 = np.concatenate([[x0, y0, 0.0], [0.0, 0.0, P], S0])
    sol = solve_ivp(rhs, (0.0, 2e3 * L), u0, method="DOP853", rtol=1e-12, atol=1e-12, events=leave)
    return sol.y_events[0][0][6:]
