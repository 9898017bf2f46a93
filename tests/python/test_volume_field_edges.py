"""A Volume's crossings and losses where fields end or are absent: a Drift's own field, landings
across a field edge on the plane, crossings of a screen within the run only, and aperture losses
along straight lines; all against closed-form helices and straight lines, and one integration of
the Lorentz force by SciPy."""
import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
C = 299792458.0
# A 10 MeV/c electron with 3 MeV/c across the field along z (about 1 T: a radius near 10 mm).
P_TOT, P_PERP = 10.0, 3.0
PZ = np.sqrt(P_TOT**2 - P_PERP**2)
E_TOT = np.hypot(P_TOT, ME)


def bunch_t(rows):
    """Bunch6dT from rows X Px Y Py Z Pz of electrons."""
    rows = np.atleast_2d(np.asarray(rows, dtype=float))
    M = np.zeros((len(rows), 10))
    M[:, :6] = rows[:, :6]
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    return V.Bunch6dT(M)


def entry():
    """The electron on the axis at s0, moving with P_PERP along x."""
    return V.Bunch6d(np.array([[0.0, 1000 * P_PERP / PZ, 0.0, 0.0, 0.0, P_TOT, ME, -1.0, 1.0]]), 0.0)


def helix(t, B, x0=0.0):
    """Position and momentum at time t (mm/c) of the electron that starts at (x0, 0, 0) with
    P_PERP along x in the field Bz = B (T)."""
    w = -C * B / 1e9 / E_TOT  # Q c B / E, rad per mm/c
    r = P_PERP / E_TOT / w
    X = np.array([x0 + r * np.sin(w * t), r * (np.cos(w * t) - 1), PZ / E_TOT * t])
    P = np.array([P_PERP * np.cos(w * t), -P_PERP * np.sin(w * t), PZ])
    return X, P


def exit_hit(B):
    """x, x', y, y', t at the plane z = 1 m (mm, mrad, mm/c)."""
    T = 1000.0 / (PZ / E_TOT)
    X, P = helix(T, B)
    return np.array([X[0], 1000 * P[0] / P[2], X[1], 1000 * P[1] / P[2], T])


HIT = "%x %xp %y %yp %t %Pc"


# ---- a Drift's own field ----

def drift_with(field, when):
    """A Volume holding a Drift(1) with the static fields (Ez V/m, Bz T) given before or after it
    is placed, or given and then taken back to an explicit zero."""
    d = V.Drift(1.0)
    v = V.Volume()
    if when == "before":
        d.set_static_Efield(0, 0, field[0])
        d.set_static_Bfield(0, 0, field[1])
    v.add_ref(d, 0, 0, 0)
    if when in ("after", "zero"):
        d.set_static_Efield(0, 0, field[0])
        d.set_static_Bfield(0, 0, field[1])
    if when == "zero":
        d.set_static_Efield(0, 0, 0.0)
        d.set_static_Bfield(0, 0, 0.0)
    return v


@pytest.mark.parametrize("when", ["before", "after", "zero"])
@pytest.mark.parametrize("algorithm", ["analytic", "leapfrog", "rk4"])
def test_a_drifts_own_field_acts_in_a_volume(when, algorithm):
    """Bz = 1 T and Ez = 1 MV/m given to a Drift act as the same fields of a ConstantField, set
    before or after placing; taken back to zero, the path is the straight line again."""
    field = (1e6, 1.0)
    v = drift_with(field, when)
    c = V.ConstantField(1.0)
    c.set_static_Efield(0, 0, field[0])
    c.set_static_Bfield(0, 0, field[1])
    ref = V.Volume()
    ref.add(c, 0, 0, 0)
    E, B = v.get_field(0.0, 0.0, 500.0, 0.0)
    free = when == "zero"
    np.testing.assert_array_equal(np.ravel(np.r_[E, B]), np.zeros(6) if free else [0, 0, field[0], 0, 0, field[1]])
    b = bunch_t([0.0, 3.0, 0.0, 0.0, 0.0, 1.0])
    for vol in (v, ref):
        vol.odeint_algorithm = algorithm
        vol.dt_mm = 0.5
        vol.odeint_epsabs = 1e-10
        vol.t_max_mm = 330.0
    out = v.track(b).get_phase_space("%X %Y %Z %Px %Py %Pz")[0]
    if free:
        P = np.array([3.0, 0.0, 1.0])
        np.testing.assert_allclose(out, np.r_[P / np.sqrt(ME**2 + 10.0) * 330.0, P], rtol=1e-12)
    else:
        expected = ref.track(b).get_phase_space("%X %Y %Z %Px %Py %Pz")[0]
        np.testing.assert_allclose(out, expected, rtol=1e-12, atol=1e-12)
        assert np.hypot(out[0], out[1]) < 100.0  # bent: a straight line reaches 314 mm


def test_a_drifts_own_magnetic_field_gives_the_helix_at_s1():
    d = V.Drift(1.0)
    v = V.Volume()
    v.add_ref(d, 0, 0, 0)
    d.set_static_Bfield(0, 0, 0.7)
    v.odeint_algorithm = "analytic"
    v.dt_mm = 1.0
    hit = v.track(entry()).get_phase_space(HIT)[0]
    np.testing.assert_allclose(hit[:5], exit_hit(0.7), rtol=0, atol=1e-8)


# ---- landings where the field ends on the plane ----

EDGE_B = 0.7  # about 3.5 turns before the plane: the errors of the grid points show


def edge_volume(algorithm, dt):
    """A ConstantField of Bz = EDGE_B that ends on the exit plane z = 1 m; it begins 0.1 m before
    the entrance plane, so that only the end of the field is met."""
    c = V.ConstantField(1.1)
    c.set_static_Bfield(0, 0, EDGE_B)
    v = V.Volume()
    v.add(c, 0, 0, -0.1)
    v.set_s0(0.0)
    v.odeint_algorithm = algorithm
    v.dt_mm = dt
    v.odeint_epsabs = 1e-10
    return v


@pytest.mark.parametrize("algorithm, dts, order, tol", [
    ("analytic", [2.0, 1.0, 0.5], 0, 1e-9),
    ("leapfrog", [1.0, 0.5, 0.25], 2, 1e-3),
    ("yoshida4", [4.0, 2.0, 1.0], 4, 1e-5),
    ("implicit_midpoint", [1.0, 0.5, 0.25], 2, 2e-2),
])
def test_a_landing_on_the_edge_of_a_field_carries_the_schemes_own_error(capsys, algorithm, dts, order, tol):
    """The crossing of s1, where the field ends, is landed from the last state inside the field:
    the exact push gives the helix, the other schemes converge at their orders."""
    exact = exit_hit(EDGE_B)
    errors = []
    for dt in dts:
        hit = edge_volume(algorithm, dt).track(entry()).get_phase_space(HIT)[0]
        errors.append(np.hypot(hit[0] - exact[0], hit[2] - exact[2]))
        assert errors[-1] < tol * dt**order
        assert hit[5] == pytest.approx(P_TOT, rel=1e-9)
    assert "could not be landed" not in capsys.readouterr().err
    if order:
        assert np.all(np.log2(np.array(errors[:-1]) / errors[1:]) > order - 0.3)


# ---- an element's edge inside the volume ----

def helix_then_line(B, L, z1):
    """x, y (mm) and t (mm/c) on the plane z = z1 of the electron of `helix` in a field Bz = B
    that ends at z = L < z1, straight on from there."""
    T = L / (PZ / E_TOT)
    X, P = helix(T, B)
    T1 = (z1 - L) / (PZ / E_TOT)
    return np.array([X[0] + P[0] / E_TOT * T1, X[1] + P[1] / E_TOT * T1, T + T1])


@pytest.mark.parametrize("dt", [1.0, 0.5, 0.25, 0.1])
@pytest.mark.parametrize("backward", [False, True])
def test_analytic_steps_over_an_elements_exit_edge_keep_to_the_helix_and_the_line(dt, backward):
    """A ConstantField of 0.5 m ends half way to s1: the exact push, cut on its exit plane, is
    exact on either side of it, forwards and back from the hit."""
    c = V.ConstantField(0.5)
    c.set_static_Bfield(0, 0, 1.0)
    v = V.Volume()
    v.add(c, 0, 0, 0)
    v.set_s1(1.0)
    v.odeint_algorithm, v.dt_mm, v.verbosity = "analytic", dt, 0
    exact = helix_then_line(1.0, 500.0, 1000.0)
    hit = v.track(entry()).get_phase_space("%x %y %t")[0]
    assert np.hypot(hit[0] - exact[0], hit[1] - exact[1]) < 1e-9
    assert hit[2] == pytest.approx(exact[2], abs=1e-9)
    if backward:
        # from z = 0.9 m on the line, back over the edge to s0
        X, P = helix(500.0 / (PZ / E_TOT), 1.0)
        T1 = 400.0 / (PZ / E_TOT)
        M = np.zeros((1, 10))
        M[0, :6] = [X[0] + P[0] / E_TOT * T1, P[0], X[1] + P[1] / E_TOT * T1, P[1], 900.0, P[2]]
        M[0, 6:10] = ME, -1.0, 1.0, -1e9
        b = V.Bunch6dT(M)
        b.t = exact[2] - 100.0 / (PZ / E_TOT)
        v.btrack(b)
        hit = v.get_bunch_at_s0().get_phase_space("%x %xp %y %yp %t")[0]
        np.testing.assert_allclose(hit, [0.0, 1000 * P_PERP / PZ, 0.0, 0.0, 0.0], atol=1e-8)


def smooth_gun():
    """A 1.3 GHz-like 1-D RF map of 100 mm whose field begins at full strength on its first node:
    a cathode on the map's entrance plane, the field zero behind it."""
    z = np.arange(0.0, 100.125, 0.25)
    Ez = -60e6 * np.cos(np.pi * z / 60.0) * np.exp(-(z / 70.0) ** 2)
    g = V.RF_FieldMap_1d_CINT(Ez.astype(complex), 0.25e-3, -1, 2.998e9, 1)
    g.set_t0(0.0)
    g.set_phi(np.radians(-40.0))
    return g


def from_the_cathode(algorithm, dt, z0=0.0, eps=None):
    """The hit on s1 at 0.12 m (x mm, t mm/c) of an electron emitted at t = 3 mm/c from
    (1, 0, z0) mm with Pz = 1e-4 MeV/c into the gun."""
    v = V.Volume()
    v.add(smooth_gun(), 0, 0, 0)
    v.set_s1(0.12)
    v.odeint_algorithm, v.dt_mm, v.verbosity = algorithm, dt, 0
    if eps:
        v.odeint_epsabs = v.odeint_epsrel = eps
    M = np.array([[1.0, 0.0, 0.0, 0.0, z0, 1e-4, ME, -1.0, 1.0, 3.0]])
    v.track(V.Bunch6dT(M))
    return v.get_bunch_at_s1().get_phase_space("%x %t")[0]


@pytest.mark.parametrize("z0", [0.0, 0.5])
def test_yoshida4_is_of_order_three_at_least_from_a_cathode_where_the_field_begins(z0):
    """The composition's backward inner drift would carry the electron just off the cathode
    behind the map's entrance plane, where no field acts: against rk8pd at 1e-12, the error of
    the arrival time and place falls by 8 or more per halving of the step down to 1e-8 (on
    average over the halvings), from the cathode as from 0.5 mm inside the field."""
    ref = from_the_cathode("rk8pd", 0.05, z0, 1e-12)
    errors = []
    for dt in (1 / 2, 1 / 4, 1 / 8, 1 / 16, 1 / 32):
        hit = from_the_cathode("yoshida4", dt, z0)
        errors.append(max(abs(hit[1] - ref[1]), abs(hit[0] - ref[0])))
    errors = np.array(errors)
    # down to 1e-8 (the first error below 3e-8 ends the count), on average 8 or more per
    # halving, and never less than 4
    k = min(int(np.sum(errors > 3e-8)), len(errors) - 1)
    assert k >= 2, errors
    assert (errors[0] / errors[k]) ** (1.0 / k) > 8.0, errors
    assert np.all(errors[:k] / errors[1:k + 1] > 4.0), errors


def crossing_field():
    c = V.ConstantField(1.0)
    c.set_static_Efield(1e6, 0, 0)
    c.set_static_Bfield(0, 0, 0.5)
    return c


LATTICE_ROWS = np.array([[0.0, 300.0, 0.0, 0.0, 0.0, P_TOT, ME, -1.0, 1.0],
                         [1.0, -100.0, -2.0, 200.0, 0.0, P_TOT, ME, -1.0, 1.0]])


@pytest.fixture(scope="module")
def s_based_exit():
    """The ConstantField (Bz 0.5 T, Ex 1 MV/m) tracked along s, finely, checked against SciPy's
    integration of the Lorentz force to the exit plane."""
    from scipy.integrate import solve_ivp

    s_based = crossing_field()
    s_based.set_odeint_algorithm("rk8pd")
    s_based.set_nsteps(10)
    s_based.set_odeint_epsabs(1e-12)
    line = V.Lattice()
    line.append(s_based)
    B0 = V.Bunch6d(LATTICE_ROWS, 0.0)
    expected = line.track(B0).get_phase_space(HIT)

    def lorentz(t, s):
        E = np.sqrt(ME**2 + s[3:] @ s[3:])
        beta = s[3:] / E
        F = -(np.array([1e6, 0, 0]) + np.cross(beta, C * np.array([0, 0, 0.5]))) / 1e9
        return np.r_[beta, F]

    def crossing(t, s):
        return s[2] - 1000.0

    crossing.terminal = True
    for k, row in enumerate(LATTICE_ROWS):
        xp, yp = row[1] / 1000, row[3] / 1000
        P0 = P_TOT * np.array([xp, yp, 1.0]) / np.sqrt(1 + xp**2 + yp**2)
        sol = solve_ivp(lorentz, (0, 2000), np.r_[row[0], row[2], 0.0, P0], method="DOP853", rtol=1e-12,
                        atol=1e-12, events=crossing)
        t, s = sol.t_events[0][0], sol.y_events[0][0]
        scipy_hit = [s[0], 1000 * s[3] / s[5], s[1], 1000 * s[4] / s[5], t]
        np.testing.assert_allclose(expected[k, :5], scipy_hit, rtol=0, atol=1e-7)
    return expected


@pytest.mark.parametrize("algorithm, atol", [
    ("analytic", 1e-9), ("leapfrog", 5e-4), ("yoshida4", 1e-8), ("implicit_midpoint", 3e-3), ("rk4", 1e-6),
])
def test_a_volume_in_a_lattice_agrees_with_its_element_tracked_along_s(s_based_exit, algorithm, atol):
    """The field begins on s0 and ends on s1: the Volume wrapping the element in a Lattice gives
    the exit of the element tracked along s, within the error of its integrator."""
    vol = V.Volume()
    vol.add(crossing_field(), 0, 0, 0)
    vol.odeint_algorithm = algorithm
    vol.dt_mm = 0.5
    vol.odeint_epsabs = 1e-10
    L = V.Lattice()
    L.append_ref(vol)
    out = L.track(V.Bunch6d(LATTICE_ROWS, 0.0)).get_phase_space(HIT)
    np.testing.assert_allclose(out[:, [0, 2, 4]], s_based_exit[:, [0, 2, 4]], rtol=0, atol=atol)


# ---- crossings within the run only ----

def test_a_screen_records_only_true_crossings_within_the_run():
    """A helix crosses the plane x = 5 mm at t = 17.5, 87.5, 227.3, 297.3, 437.2, 507.2 mm/c
    (shifted by the start offsets); the run ends at t = 500. Each particle is recorded at most
    once, at a true crossing no later than the end, in the direction the helix has there."""
    from scipy.optimize import brentq

    offsets = np.array([0.0, -1.0, 1.0, 0.5])
    for algorithm, dt, tol in [("analytic", 1.0, 1e-9), ("leapfrog", 0.25, 2e-3), ("yoshida4", 1.0, 1e-6),
                               ("rk2", 1.0, 1e-3), ("rk4", 1.0, 1e-6)]:
        for width, macro in [(np.inf, None), (0.4, None), (np.inf, 30.0)]:
            v = V.Volume()
            v.add(V.Drift(1.0), 0, 0, 0)
            v.set_static_Bfield(0, 0, 1.0)
            s = V.Screen()
            if np.isfinite(width):
                s.set_width(width)
            v.add_ref(s, 0.005, 0, 0.0, 0.0, 0.0, np.pi / 2)  # its normal along x
            v.odeint_algorithm = algorithm
            v.dt_mm = dt
            v.odeint_epsabs = 1e-10
            v.t_max_mm = 500.0
            if macro:
                v.tt_dt_mm = macro  # macro steps of 30 mm/c
            rows = [[x0, P_PERP, 0.0, 0.0, 0.0, PZ] for x0 in offsets]
            v.track(bunch_t(rows))
            hits = v.get_bunch_at_screens()[0]
            ids = np.array([hits.get_particle(j).get_id() for j in range(hits.size())], dtype=int)
            rec = hits.get_phase_space("%x %xp %y %t")
            # The split and exact schemes find the first crossing of a macro step, the adaptive
            # codes the last one (beyond the 0.4 m width in the single macro step: ignored).
            assert len(set(ids)) == len(ids) and (len(ids) > 0 or np.isfinite(width))
            for i, (x, xp, y, t) in zip(ids, rec):
                assert t <= 500.0
                tc = brentq(lambda u: helix(u, 1.0, offsets[i])[0][0] - 5.0, t - 1.0, t + 1.0, xtol=1e-13)
                X, P = helix(tc, 1.0, offsets[i])
                # The screen's axes: x along -Z, y along Y, its normal along X.
                np.testing.assert_allclose([x, y, t], [-X[2], X[1], tc], rtol=0, atol=tol)
                assert xp == pytest.approx(-1000 * P[2] / P[0], rel=tol)  # the direction of the crossing


@pytest.mark.parametrize("algorithm", ["leapfrog", "rk4"])
def test_crossings_and_losses_do_not_depend_on_the_thread_count(algorithm):
    saved = V.cvar.number_of_threads
    runs = []
    try:
        for threads in (1, 2, 3):
            V.cvar.number_of_threads = threads
            v = V.Volume()
            v.add(V.Drift(1.0), 0, 0, 0)
            v.set_static_Bfield(0, 0, 1.0)
            s = V.Screen()
            v.add_ref(s, 0.005, 0, 0.0, 0.0, 0.0, np.pi / 2)
            v.odeint_algorithm = algorithm
            v.dt_mm = 0.5
            v.set_aperture(0.012, 0.012, "circular")
            rng = np.random.default_rng(3)
            rows = np.c_[rng.normal(0, 2, 60), rng.normal(P_PERP, 0.5, 60), rng.normal(0, 2, 60),
                         rng.normal(0, 0.5, 60), np.zeros(60), np.full(60, PZ)]
            v.track(bunch_t(rows))
            runs.append((v.get_bunch_at_screens()[0].get_phase_space(HIT), v.get_bunch_at_s1().get_phase_space(HIT),
                         v.get_lost_particles()))
    finally:
        V.cvar.number_of_threads = saved
    for r in runs[1:]:
        for a, b in zip(runs[0], r):
            np.testing.assert_array_equal(a, b)


# ---- losses where no field acts ----

@pytest.mark.parametrize("algorithm, dt", [("leapfrog", 1.0), ("yoshida4", 1.0), ("analytic", 1.0),
                                           ("rk2", 1.0), ("leapfrog", 0.5)])
def test_a_straight_line_is_lost_where_it_leaves_the_aperture_to_a_billionth_of_a_step(algorithm, dt):
    """Where no field acts a whole macro step (here 200 steps) is one straight line: its loss is
    located as finely as step by step, to a billionth of one step."""
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    v.set_aperture(0.005, 0.005, "circular")
    v.odeint_algorithm = algorithm
    v.dt_mm = dt
    v.t_max_mm = 200.0 * dt
    Px = 5.0 * np.hypot(ME, 10.0) / (100.0 * dt)  # the exit near the middle of the macro step
    E = np.sqrt(ME**2 + Px**2 + 100.0)
    v.track(bunch_t([0.0, Px, 0.0, 0.0, 0.0, 10.0]))
    lost = v.get_lost_particles()
    assert lost.shape[0] == 1
    t_exit = 5.0 * E / Px
    assert -1e-12 * t_exit <= t_exit - lost[0, 6] <= 2e-9 * dt


def test_a_volume_whose_only_time_dependent_element_is_a_screen_reports_no_autophase_failure(capsys):
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    v.add_ref(V.Screen(), 0, 0, 0.5)
    v.dt_mm = 1.0
    v.t_max_mm = 300.0  # ends before the particle reaches s1
    v.track(bunch_t([0.0, 0.0, 0.0, 0.0, 0.0, 10.0]))
    assert "autophase failed" not in capsys.readouterr().err


@pytest.mark.parametrize("member", [V.Screen, V.Volume.get_bunch_at_screens, V.Volume.get_beam_at_tt_screens])
def test_help_of_the_screens_says_that_unseen_crossings_stay_unrecorded(member):
    import pydoc

    assert "stay unrecorded" in " ".join(pydoc.render_doc(member).split())
