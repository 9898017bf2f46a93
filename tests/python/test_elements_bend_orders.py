"""Bends beyond their linear map: the second-order terms of sector and
rectangular bends (edge angles, a gradient) by finite differences of
tracking against MAD-X's SECTORMAP figures, the exact circle of a sector
bend at large amplitude, the linear map where it is asked for, and the
tunes and natural chromaticity of a FODO ring with bends against MAD-X."""
import json
import math
from pathlib import Path

import numpy as np
import pytest

import Vireloc as V

DATA = json.loads((Path(__file__).resolve().parents[1] / "data" / "madx_bends_ring.json").read_text())
MASS = 938.2720882  # MeV, the proton mass of the reference figures
P0 = 100000.0  # MeV/c
E0 = math.hypot(MASS, P0)
BETA0 = P0 / E0


def bends():
    return {
        "sbend_L6_a0.19635": lambda: V.SBend(6.0, 2 * math.pi / 32, P0),
        "sbend_L2_a0.3_k1_0.05": lambda: V.SBend(2.0, 0.3, P0, 0.0, 0.0, 0.05),
        "sbend_L2_a0.3_e1_0.1_e2_0.05": lambda: V.SBend(2.0, 0.3, P0, 0.1, 0.05),
        "rbend_L1.5_a0.2": lambda: V.RBend(1.5, 0.2, P0),
    }


def to_rows(Z):
    """MAD-X coordinates (x, px, y, py, t, pt) to particle rows (mm, mrad, mm/c, MeV/c)."""
    x, px, y, py, t, pt = Z.T
    P = np.sqrt(1.0 + 2.0 * pt / BETA0 + pt * pt)
    ux, uy = px / P, py / P
    us = np.sqrt(1.0 - ux * ux - uy * uy)
    return np.column_stack([1e3 * x, 1e3 * ux / us, 1e3 * y, 1e3 * uy / us, -1e3 * t, P0 * P])


def from_rows(X, L):
    x, xp, y, yp, t, Pc = X.T
    P = Pc / P0
    n = np.sqrt(1.0 + (xp / 1e3) ** 2 + (yp / 1e3) ** 2)
    pt = (np.hypot(MASS, Pc) - E0) / P0
    return np.column_stack([x / 1e3, P * xp / 1e3 / n, y / 1e3, P * yp / 1e3 / n, L / BETA0 - t / 1e3, pt])


def maps(element, eps=1e-5):
    """R and T (MAD-X's convention: z_i = R_ij z_j + T_ijk z_j z_k) by central differences."""
    Z = [np.zeros(6)]
    for j in range(6):
        for s in (1, -1):
            Z.append(s * eps * np.eye(6)[j])
    pairs = [(j, k) for j in range(6) for k in range(j + 1, 6)]
    for j, k in pairs:
        for sj, sk in ((1, 1), (1, -1), (-1, 1), (-1, -1)):
            Z.append(eps * (sj * np.eye(6)[j] + sk * np.eye(6)[k]))
    Z = np.array(Z)
    b = V.Bunch6d(MASS, 1.0, 1.0, to_rows(Z))
    out = from_rows(element.track(b).get_phase_space("%x %xp %y %yp %t %Pc"), element.get_length())
    f0, rest = out[0], out[1:]
    R, T = np.zeros((6, 6)), np.zeros((6, 6, 6))
    for j in range(6):
        fp, fm = rest[2 * j], rest[2 * j + 1]
        R[:, j] = (fp - fm) / (2 * eps)
        T[:, j, j] = (fp - 2 * f0 + fm) / (2 * eps * eps)
    base = 12
    for n, (j, k) in enumerate(pairs):
        pp, pm, mp, mm = rest[base + 4 * n: base + 4 * n + 4]
        T[:, j, k] = T[:, k, j] = (pp - pm - mp + mm) / (8 * eps * eps)
    return R, T


@pytest.mark.parametrize("name", list(bends()))
def test_second_order_terms_of_bends_equal_madx(name):
    ref = DATA["maps"][name]
    R, T = maps(bends()[name]())
    # Measured: |dR| <= 4e-10 and |dT| <= 2e-5 for all four, the finite
    # differences' own error; the gradient bend's split adds < 1e-6.
    np.testing.assert_allclose(R, ref["R"], atol=1e-7)
    np.testing.assert_allclose(T, ref["T"], atol=1e-4)


def test_linear_map_on_request_has_no_geometric_terms_and_the_same_linear_part():
    b = V.SBend(6.0, 2 * math.pi / 32, P0)
    R_exact, T_exact = maps(b)
    b.set_linear_map(True)
    assert b.get_linear_map()
    R_lin, T_lin = maps(b)
    np.testing.assert_allclose(R_lin, R_exact, atol=1e-8)
    # The terms the linear map lacks (x from x px, x from py py).
    assert abs(T_lin[0, 0, 1]) < 1e-6 and abs(T_lin[0, 3, 3]) < 1e-6
    assert T_exact[0, 0, 1] == pytest.approx(0.0957, abs=1e-3)
    assert T_exact[0, 3, 3] == pytest.approx(-0.883, abs=1e-3)


@pytest.mark.parametrize("x0", [-20.0, 5.0, 40.0])
def test_sector_bend_moves_an_offset_particle_on_its_circle(x0):
    # On momentum, parallel to the axis at x0 (mm): the circle of radius rho
    # centred x0 from the bend's centre meets the exit radial plane at
    # r = x0 cos(a) + sqrt(rho^2 - x0^2 sin(a)^2) from that centre.
    L, angle = 2.0, 0.4
    rho = 1e3 * L / angle
    b = V.SBend(L, angle, 1000.0)
    b.set_nsteps(3)
    out = b.track(V.Bunch6d(MASS, 1.0, 1.0, np.array([[x0, 0.0, 0.0, 0.0, 0.0, 1000.0]])))
    x, xp = out.get_phase_space("%x %xp")[0]
    r = x0 * math.cos(angle) + math.sqrt(rho * rho - (x0 * math.sin(angle)) ** 2)
    assert x == pytest.approx(r - rho, abs=1e-9)
    # The direction is tangent to that circle, turned towards the axis by the
    # angle whose sine is x0 sin(a) / rho from the radial plane's normal.
    sin_dir = x0 * math.sin(angle) / rho
    assert xp == pytest.approx(-1e3 * sin_dir / math.sqrt(1 - sin_dir ** 2), abs=1e-9)


def test_exact_bend_backtracks_to_its_input():
    b = V.SBend(2.0, 0.3, 1000.0, 0.1, -0.05, 0.2)
    b.set_nsteps(4)
    b.set_hgap(0.02)
    b.set_fint(0.5)
    rows = np.array([[3.0, -2.0, 4.0, 1.5, 0.0, 1020.0], [-6.0, 4.0, -1.0, -3.0, 0.0, 980.0]])
    start = V.Bunch6d(MASS, 1.0, 1.0, rows)
    back = b.btrack(b.track(start))
    np.testing.assert_allclose(back.get_phase_space("%x %xp %y %yp %t"), rows[:, :5], atol=1e-9)


# ---- the FODO ring of the reference figures ----

def ring(cls_bend=lambda: V.SBend(6.0, 2 * math.pi / 32, P0)):
    lat = V.Lattice()
    for _ in range(16):
        for e in (V.Quadrupole(1.0, P0, 0.1414), V.Drift(1.0), cls_bend(), V.Drift(2.0),
                  V.Quadrupole(1.0, P0, -0.1414), V.Drift(1.0), cls_bend(), V.Drift(2.0)):
            lat.append(e)
    return lat


def one_turn(lat, X0, Pc, eps=1e-4):
    X = np.zeros((9, 6))
    X[:, :4] = X0
    X[:, 5] = Pc
    for j in range(4):
        X[1 + 2 * j, j] += eps
        X[2 + 2 * j, j] -= eps
    out = lat.track(V.Bunch6d(MASS, 1.0, 1.0, X)).get_phase_space("%x %xp %y %yp")
    M = np.column_stack([(out[1 + 2 * j] - out[2 + 2 * j]) / (2 * eps) for j in range(4)])
    return M, out[0]


def tunes_at(lat, delta):
    """Fractional tunes at the closed orbit of the relative momentum delta."""
    Pc = P0 * (1 + delta)
    X0 = np.zeros(4)
    for _ in range(4):
        M, X1 = one_turn(lat, X0, Pc)
        X0 = X0 + np.linalg.solve(np.eye(4) - M, X1 - X0)
    M, _ = one_turn(lat, X0, Pc)

    def tune(B):  # sin(mu) has the sign of B12 (beta > 0)
        mu = np.arccos(np.trace(B) / 2)
        return (mu if B[0, 1] > 0 else 2 * math.pi - mu) / (2 * math.pi)
    return np.array([tune(M[:2, :2]), tune(M[2:, 2:])])


def test_ring_tunes_and_natural_chromaticity_equal_madx():
    s = DATA["ring"]["summary"]
    lat = ring()
    Q = tunes_at(lat, 0.0)
    np.testing.assert_allclose(Q, [s["q1"] % 1, s["q2"] % 1], atol=1e-9)
    d = 1e-4
    dQ = (tunes_at(lat, d) - tunes_at(lat, -d)) / (2 * d)
    # MAD-X gives them per pt; per delta they are beta0 times as large.
    # Measured: -4.1516 / -4.3023 against -4.1516 / -4.3022; the linear map
    # gave -4.876 / -4.761.
    np.testing.assert_allclose(dQ, [BETA0 * s["dq1_per_pt"], BETA0 * s["dq2_per_pt"]], atol=0.02)
