import math

import numpy as np
import pytest

import Vireloc as V

ALGORITHMS = ["analytic", "leapfrog", "rk2", "rk4", "rkf45", "rkck", "rk8pd", "msadams", "implicit_midpoint", "yoshida4"]


def electrons(rows):
    return V.Bunch6d(V.electronmass, 1, -1, np.array(rows, dtype=float))


@pytest.mark.parametrize("algorithm", ALGORITHMS)
@pytest.mark.parametrize("nsteps", [1, 4, 25])
def test_a_drift_is_a_straight_line_with_the_exact_time_of_flight(algorithm, nsteps):
    L = 1.75
    rows = [[1.0, 20.0, -2.0, -5.0, 3.0, 2.0], [0.0, -100.0, 0.5, 40.0, 0.0, 50.0]]
    d = V.Drift(L)
    d.set_odeint_algorithm(algorithm)
    d.set_nsteps(nsteps)
    out = d.track(electrons(rows)).get_phase_space("%x %xp %y %yp %t %Pc")
    X = np.array(rows)
    E = np.hypot(V.electronmass, X[:, 5])
    path = L * np.sqrt(1e6 + X[:, 1] ** 2 + X[:, 3] ** 2)  # mm
    np.testing.assert_allclose(out[:, 0], X[:, 0] + X[:, 1] * L, atol=1e-12)
    np.testing.assert_allclose(out[:, 2], X[:, 2] + X[:, 3] * L, atol=1e-12)
    np.testing.assert_allclose(out[:, 4], X[:, 4] + path * E / X[:, 5], rtol=1e-14)
    np.testing.assert_array_equal(out[:, 5], X[:, 5])
    back = d.btrack(d.track(electrons(rows))).get_phase_space("%x %xp %y %yp %t %Pc")
    np.testing.assert_allclose(back, X, atol=1e-11)


def test_tracking_a_beam_moves_every_bunch_and_their_positions():
    d = V.Drift(2.0)
    beam = V.Beam(electrons([[0, 1, 0, 0, 0, 10]]))
    beam.append(electrons([[1, 0, 0, 0, 0, 10]]))
    out = d.track(beam)
    assert len(out) == 2
    assert [b.S for b in out] == [2.0, 2.0]
    assert out[0].get_phase_space("%x")[0, 0] == pytest.approx(2.0)
    assert [b.S for b in d.btrack(out)] == [0.0, 0.0]


def test_a_uniform_bz_gives_the_helix_and_keeps_pc():
    L, Bz, Pc = 0.6, 1.2, 30.0
    x0, xp0, y0, yp0 = 1.0, 25.0, -0.5, -10.0
    K = math.sqrt(1e6 + xp0 ** 2 + yp0 ** 2)
    Px, Py, Pz = xp0 * Pc / K, yp0 * Pc / K, 1000 * Pc / K
    w = -V.cvar.clight * Bz / (Pz * 1e6)  # electron, Q = -1
    th = w * L
    x = x0 + 1000 / (Pz * w) * (Px * math.sin(th) + Py * (1 - math.cos(th)))
    y = y0 + 1000 / (Pz * w) * (Py * math.sin(th) - Px * (1 - math.cos(th)))
    for algorithm, nsteps, tol in [("analytic", 1, 1e-9), ("rk8pd", 20, 1e-7), ("rk2", 200, 1e-6)]:
        f = V.ConstantField(L)
        f.set_static_Bfield(0, 0, Bz)
        f.set_odeint_algorithm(algorithm)
        f.set_odeint_epsabs(1e-12)
        f.set_nsteps(nsteps)
        out = f.track(electrons([[x0, xp0, y0, yp0, 0, Pc]])).get_phase_space("%x %y %Pc")[0]
        assert out[0] == pytest.approx(x, abs=tol), algorithm
        assert out[1] == pytest.approx(y, abs=tol), algorithm
        if algorithm != "analytic":
            assert out[2] == Pc


STEP_COUNTS = [250, 500, 1000, 1999, 2000, 2001, 4000]


def proton_through(field, algorithm, nsteps, row):
    field.set_odeint_algorithm(algorithm)
    field.set_nsteps(nsteps)
    b = V.Bunch6d(V.protonmass, 1, 1, np.array([row], dtype=float))
    return field.track(b).get_phase_space("%x %xp %y %yp %Pc")[0]


def test_yoshida4_in_a_uniform_by_gives_the_arc_at_every_step_count():
    """1 GeV/c protons through 1 m of By = 1 T: the arc of radius rho = P / (c B)."""
    P = 1000.0
    rho = P / (V.cvar.clight * 1.0 / 1e6)  # m
    theta = math.asin(1.0 / rho)
    for n in STEP_COUNTS:
        f = V.ConstantField(1.0)
        f.set_static_Bfield(0, 1.0, 0)
        x, xp, y, yp, Pc = proton_through(f, "yoshida4", n, [0, 0, 0, 0, 0, P])
        assert xp == pytest.approx(-1000.0 * math.tan(theta), abs=1e-9), n
        assert x == pytest.approx(-1000.0 * rho * (1 - math.cos(theta)), abs=1e-9), n
        assert Pc == P


@pytest.mark.parametrize("algorithm, order", [("leapfrog", 2), ("yoshida4", 4)])
def test_split_schemes_reach_their_order_along_s_in_a_magnetic_field(algorithm, order):
    """Slow protons turning 32 times a metre in Bz = 1 T: the helix, with Pc kept bit for bit."""
    Pt, Pz = 1.0, 1.5  # MeV/c
    w = V.cvar.clight / 1e6 / Pz  # rad/m
    errors = []
    for n in STEP_COUNTS:
        f = V.ConstantField(1.0)
        f.set_static_Bfield(0, 0, 1.0)
        x, xp, y, yp, Pc = proton_through(f, algorithm, n, [0, 1000 * Pt / Pz, 0, 0, 0, math.hypot(Pt, Pz)])
        errors.append(x - 1000 * Pt / Pz / w * math.sin(w))
        assert Pc == math.hypot(Pt, Pz)
    errors = np.array(errors)
    # Halving the step divides the error by 2^order, 2000 steps included.
    doubling = [(250, 500), (500, 1000), (1000, 2000), (2000, 4000)]
    idx = {n: k for k, n in enumerate(STEP_COUNTS)}
    for a, b in doubling:
        assert errors[idx[a]] / errors[idx[b]] == pytest.approx(2.0**order, rel=0.05), (a, b)
    # Neighbouring counts differ as their steps do.
    assert errors[idx[1999]] / errors[idx[2001]] == pytest.approx((2001 / 1999) ** order, rel=1e-3)


def test_the_table_is_sampled_inside_the_element():
    d = V.Drift(2.0)
    d.set_nsteps(8)
    d.set_tt_nsteps(4)
    beam = V.Beam(electrons([[0, 1, 0, 0, 0, 10]]))
    table = d.track_table(beam)
    np.testing.assert_allclose(table.get_transport_table("%S %mean_x"), [[0.5, 0.5], [1.0, 1.0], [1.5, 1.5], [2.0, 2.0]])
    assert beam[0].S == 2.0


def test_particles_whose_path_leaves_the_aperture_are_lost_where_it_meets_the_wall():
    d = V.Drift(1.0)
    d.set_aperture(0.001, 0.001, "rectangular")
    out = d.track(electrons([[0.5, 1.0, 0, 0, 0, 10], [0, 0, 0, 0, 0, 10]]))
    # x = 0.5 mm + 1 mrad s reaches the 1 mm side at 0.5 m (it was 1.0, the exit, before)
    assert out[0].S_lost == pytest.approx(0.5, abs=1e-12) and out[0].x == pytest.approx(1.0, abs=1e-12)
    assert math.isnan(out[1].S_lost)


def test_screens_record_what_crosses_them():
    s = V.Screen()
    assert s.get_bunch().size() == 0
    out = s.track(electrons([[0, 0, 0, 0, 1, 10], [20, 0, 0, 0, 3, 10]]))
    assert out.size() == 2
    assert s.get_bunch().size() == 2 and s.get_t0() == 2.0
    s.set_width(0.02)
    s.track(electrons([[0, 0, 0, 0, 1, 10], [10, 0, 0, 0, 3, 10]]))
    assert s.get_bunch().size() == 1
    beam = s.get_beam()
    del s
    assert len(beam) == 1 and beam[0].size() == 1  # a copy, valid without the screen


@pytest.mark.parametrize("algorithm", ALGORITHMS)
def test_particles_that_turn_back_are_lost_without_an_error(algorithm, capsys):
    f = V.ConstantField(1.0)
    f.set_static_Efield(0, 0, 20e6)  # decelerates electrons of 5 MeV/c within 0.25 m
    f.set_odeint_algorithm(algorithm)
    f.set_nsteps(50)
    out = f.track(electrons([[0, 0, 0, 0, 0, 5.0]]))
    assert 0.0 < out[0].S_lost < 1.0
    assert capsys.readouterr().err == ""
    with pytest.raises(TypeError):
        f.track(None)


@pytest.mark.parametrize("algorithm", ["analytic", "rk8pd"])
def test_a_hard_edge_solenoid_leaves_no_angular_momentum_and_tracks_back(algorithm):
    # Busch: a particle entering a uniform solenoid parallel to the axis
    # leaves it without mechanical angular momentum.
    f = V.ConstantField(0.4)
    f.set_static_Bfield(0, 0, 0.5)
    f.enable_end_fields()
    f.set_odeint_algorithm(algorithm)
    f.set_odeint_epsabs(1e-12)
    f.set_nsteps(10)
    X = np.array([[1.0, 0.0, 0.5, 0.0, 0.0, 20.0]])
    out = f.track(electrons(X))
    x, xp, y, yp = out.get_phase_space("%x %xp %y %yp")[0]
    assert abs(x * yp - y * xp) < 1e-4 * math.hypot(1.0, 0.5) * math.hypot(xp, yp)
    back = f.btrack(out).get_phase_space("%x %xp %y %yp %t %Pc")
    np.testing.assert_allclose(back, X, atol=1e-9)
