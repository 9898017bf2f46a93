"""A Volume's screen time window on both tracking roads, the warning of a fixed-step scheme whose
step is not set, the order of the fixed-step schemes through a cubic RF map off the axis (against
SciPy's integration of the Lorentz force through the Volume's own get_field), and an autophase
whose phase offset keeps the reference particle from the exit."""
import functools

import numpy as np
import pytest

import Vireloc as V
from test_volume_field_edges import C, ME, bunch_t


# ---- the time window of a Screen ----

CROSSINGS = [1.5, 2.5, 3.5]  # mm/c after t0 = 0


def screen_with(window):
    s = V.Screen()
    s.set_t0(0.0)
    s.set_time_window(window)
    return s


def lattice_record(window):
    line = V.Lattice()
    s = screen_with(window)
    line.append_ref(s)
    rows = np.array([[0.0, 0.0, 0.0, 0.0, t, 10.0, ME, -1.0, 1.0] for t in CROSSINGS])
    line.track(V.Bunch6d(rows, 0.0))
    return sorted(s.get_bunch().get_phase_space("%t")[:, 0])


def volume_record(window):
    """Electrons on straight lines that cross a screen at z = 0.5 m at the times CROSSINGS."""
    P = 10.0
    beta = P / np.hypot(P, ME)
    v = V.Volume()
    v.add(V.Drift(1.0), 0, 0, 0)
    s = screen_with(window)
    v.add_ref(s, 0, 0, 0.5)
    v.dt_mm = 1.0
    v.t_max_mm = 20.0
    v.track(bunch_t([[0.0, 0.0, 0.0, 0.0, 500.0 - beta * t, P] for t in CROSSINGS]))
    return sorted(s.get_bunch().get_phase_space("%t")[:, 0])


@pytest.mark.parametrize("window, recorded", [(4.0, [1.5]), (4.9, [1.5]), (5.2, [1.5, 2.5]),
                                              (7.2, CROSSINGS), (np.inf, CROSSINGS)])
def test_the_time_window_is_its_full_width_on_both_roads(window, recorded):
    """A crossing is recorded when it lies less than half the window from t0, in a Lattice and in
    a Volume alike."""
    assert screen_with(window).get_time_window() == window
    np.testing.assert_allclose(lattice_record(window), recorded, rtol=0, atol=1e-12)
    np.testing.assert_allclose(volume_record(window), recorded, rtol=0, atol=1e-9)


# ---- a fixed-step scheme without a step ----

def field_volume(algorithm, dt=None):
    c = V.ConstantField(0.2)
    c.set_static_Bfield(0, 0, 0.5)
    v = V.Volume()
    v.add(c, 0, 0, 0)
    v.odeint_algorithm = algorithm
    if dt is not None:
        v.dt_mm = dt
    return v


@pytest.mark.parametrize("algorithm, dt, warned", [
    ("leapfrog", None, True), ("yoshida4", None, True), ("analytic", None, True),
    ("implicit_midpoint", None, True), ("leapfrog", 1.0, False), ("rk4", None, False),
])
def test_a_fixed_step_scheme_without_dt_mm_says_so_once_per_run(capsys, algorithm, dt, warned):
    v = field_volume(algorithm, dt)
    rows = [[0.0, 0.3, 0.0, 0.0, 0.0, 10.0], [1.0, 0.0, 0.0, 0.3, 0.0, 10.0]]
    for _ in range(2):
        v.track(bunch_t(rows))
        err = capsys.readouterr().err
        lines = [l for l in err.splitlines() if "dt_mm" in l and "not set" in l]
        assert len(lines) == (1 if warned else 0)
    if warned:
        assert algorithm in lines[0] and "200" in lines[0]  # the step taken: the 0.2 m of the volume


@pytest.mark.parametrize("member", [V.TrackingOptions.dt_mm, V.TrackingOptions.odeint_algorithm])
def test_help_of_the_step_and_the_scheme_tells_of_an_unset_step(member):
    import pydoc

    text = " ".join(pydoc.render_doc(member).split())
    assert "dt_mm unset" in text or "Left unset" in text
    assert "once per run" in text


def test_help_of_the_schemes_says_analytic_is_first_order_outside_uniform_fields():
    import pydoc

    text = " ".join(pydoc.render_doc(V.TrackingOptions.odeint_algorithm).split())
    assert "it holds only where the field is constant along the path" in text
    assert "first order in dt_mm" in text


# ---- orders through a cubic RF map off the axis ----

F_RF = 1.3e9


@pytest.fixture(scope="module")
def cint_volume():
    """An electron 2 mm off the axis of a cubic RF map of 31 coarse nodes (the field off the axis
    is built from the spline's derivatives), with its end beyond the map so that the run ends
    where no field acts."""
    n, L = 31, 0.15
    z = np.linspace(0.0, 1000 * L, n)
    Ez = -1.5e7 * np.sin(np.pi * z / z[-1]) ** 2 * (1.0 + 0.3 * np.cos(3 * np.pi * z / z[-1]))
    m = V.RF_FieldMap_1d_CINT(Ez, L / (n - 1), -1, F_RF, 1)
    m.set_t0(0.0)
    v = V.Volume()
    v.add_ref(m, 0, 0, 0)
    v.set_s1(0.4)
    return v


T_END = 140.0
START = [2.0, 0.1, 0.0, 0.0, 0.0, 3.0]  # X Px Y Py Z Pz


@pytest.fixture(scope="module")
def cint_reference(cint_volume):
    from scipy.integrate import solve_ivp

    def lorentz(t, s):
        E_, B_ = cint_volume.get_field(s[0], s[1], s[2], t)
        E = np.sqrt(ME**2 + s[3:] @ s[3:])
        beta = s[3:] / E
        return np.r_[beta, -(np.ravel(E_) + np.cross(beta, C * np.ravel(B_))) / 1e9]

    x0 = np.array([START[0], START[2], START[4], START[1], START[3], START[5]])
    sol = solve_ivp(lorentz, (0.0, T_END), x0, method="DOP853", rtol=1e-13, atol=1e-13)
    return sol.y[:, -1]


@pytest.mark.parametrize("algorithm, dts, order, tol", [
    ("leapfrog", [1.0, 0.5, 0.25, 0.125], 2, 1e-6), ("yoshida4", [4.0, 2.0, 1.0], 3, 5e-8),
])
def test_the_fixed_step_schemes_keep_their_order_off_the_axis_of_a_cubic_map(cint_volume, cint_reference,
                                                                             algorithm, dts, order, tol):
    errors = []
    for dt in dts:
        v = V.Volume(cint_volume)
        v.odeint_algorithm = algorithm
        v.dt_mm = dt
        v.t_max_mm = T_END
        out = v.track(bunch_t([START])).get_phase_space("%X %Y %Z")[0]
        errors.append(np.max(np.abs(out - cint_reference[:3])))
    errors = np.array(errors)
    assert errors[-1] < tol
    assert np.all(np.log2(errors[:-1] / errors[1:]) > order - 0.3), errors


def test_the_cubic_map_off_the_axis_is_continuous_across_its_nodes(cint_volume):
    m = cint_volume[0]
    hz = 1000 * m.get_hz()
    for k in (7, 8, 15):
        below = np.ravel(m.get_field(2.0, 0.0, k * hz * (1 - 1e-12), 0.0))
        above = np.ravel(m.get_field(2.0, 0.0, k * hz * (1 + 1e-12), 0.0))
        np.testing.assert_allclose(below, above, rtol=1e-9, atol=1e-9 * np.max(np.abs(below)))
    # on the axis the field is the spline of the table itself
    E, B = m.get_field(0.0, 0.0, 75.0, 0.0)
    assert np.ravel(E)[:2].tolist() == [0.0, 0.0]


# ---- autophase with a large phase offset ----

def gun():
    """A 5 cm gun of 40 MV/m at 1.3 GHz in front of 5 cm of drift; electrons start at rest-ish."""
    n = 51
    Ez = np.full(n, -4e7)
    m = V.RF_FieldMap_1d_CINT(Ez, 0.05 / (n - 1), -1, F_RF, 1)
    v = V.Volume()
    v.add_ref(m, 0, 0, 0)
    v.add(V.Drift(0.05), 0, 0, 0.05)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 1.0
    return v, m


def cathode_bunch(n=1):
    return V.Bunch6d(np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 0.05, ME, -1.0, 1.0]] * n), 0.0)


def test_an_autophase_whose_offset_keeps_the_particle_from_the_exit_leaves_t0_unset_and_says_why(capsys):
    v, m = gun()
    m.set_phid(170.0)
    P = v.autophase(cathode_bunch())
    err = capsys.readouterr().err
    assert np.isnan(P)
    assert "autophase failed to find an on-crest accelerating phase" in err
    assert "phase offsets" in err
    assert m.t0_is_unset() and m.get_phid() == pytest.approx(170.0)
    # The same gun on crest delivers its beam.
    m.set_phid(0.0)
    assert v.autophase(cathode_bunch()) > 1.5  # about 2 MeV gained
    assert not m.t0_is_unset()
    assert "autophase failed" not in capsys.readouterr().err


def test_a_track_that_delivers_no_particle_says_so(capsys):
    v, m = gun()
    m.set_t0(0.0)
    m.set_phid(170.0)
    out = v.track(cathode_bunch(3))
    assert out.size() == 0
    assert "none of the 3 particles given to the Volume reached its exit plane s1" in capsys.readouterr().err
    m.set_phid(0.0)
    v.autophase(cathode_bunch())
    capsys.readouterr()
    assert v.track(cathode_bunch(3)).size() == 3
    assert "none of the" not in capsys.readouterr().err


# ---- orders through the edges of placed elements ----

def rf_table(n, L, f):
    z = np.linspace(0.0, 1000 * L, n)
    return z, f(z)


@functools.lru_cache(maxsize=None)
def injector(solenoid):
    """A gun, a solenoid around its exit (or none) and a cavity, the two maps cubic and ending on
    fields far from zero (hard edges inside the Volume, crossed within the steps)."""
    _, gun_Ez = rf_table(31, 0.1, lambda z: -3e7 * np.cos(np.pi * z / 230.6))
    _, cav_Ez = rf_table(31, 0.1, lambda z: -2e7 * (1.0 + 0.5 * np.sin(np.pi * z / 100.0)))
    gun = V.RF_FieldMap_1d_CINT(gun_Ez, 0.1 / 30, -1, F_RF, 1)
    cavity = V.RF_FieldMap_1d_CINT(cav_Ez, 0.1 / 30, -1, F_RF, 1)
    gun.set_t0(0.0)
    cavity.set_t0(-100.0)
    v = V.Volume()
    v.add_ref(gun, 0, 0, 0)
    if solenoid:
        v.add(V.Solenoid(0.2, 0.1, 0.05), 0, 0, 0.05)
    v.add_ref(cavity, 0, 0, 0.2503)
    v.set_s1(0.6)
    return v


INJ_START = [1.0, 0.02, -0.5, 0.0, 0.0, 0.5]
INJ_T, INJ_T_BACK = 420.0, 180.0


def lorentz_through(v, x0, t0, t1):
    from scipy.integrate import solve_ivp

    def rhs(t, s):
        E_, B_ = v.get_field(s[0], s[1], s[2], t)
        E = np.sqrt(ME**2 + s[3:] @ s[3:])
        beta = s[3:] / E
        return np.r_[beta, -(np.ravel(E_) + np.cross(beta, C * np.ravel(B_))) / 1e9]

    return solve_ivp(rhs, (t0, t1), x0, method="DOP853", rtol=1e-13, atol=1e-13).y[:, -1]


@functools.lru_cache(maxsize=None)
def injector_reference(solenoid):
    s = INJ_START
    v = injector(solenoid)
    forward = lorentz_through(v, np.array([s[0], s[2], s[4], s[1], s[3], s[5]]), 0.0, INJ_T)
    back = lorentz_through(v, forward, INJ_T, INJ_T_BACK)
    return forward, back


# The solenoid's own field is not smooth enough for yoshida4's order 4 to show: it is left out there.
@pytest.mark.parametrize("algorithm, solenoid, dts, order, tol", [
    ("leapfrog", True, [0.5, 0.25, 0.125, 0.0625], 2, 1e-5), ("yoshida4", False, [2.0, 1.0, 0.5], 3, 1e-7),
])
def test_the_split_schemes_keep_their_order_through_the_edges_of_placed_elements(algorithm, solenoid, dts, order,
                                                                                 tol):
    """Steps that cross the entrance or exit plane of a placed element are cut on it: each scheme
    converges at its order forwards through gun, (solenoid) and cavity, and backwards alike."""
    forward, back = injector_reference(solenoid)
    errors, back_errors = [], []
    for dt in dts:
        v = V.Volume(injector(solenoid))
        v.odeint_algorithm = algorithm
        v.dt_mm = dt
        v.t_max_mm = INJ_T
        X = v.track(bunch_t([INJ_START])).get_phase_space("%X %Y %Z")[0]
        errors.append(np.max(np.abs(X - forward[:3])))
        # back from the end of the exact path
        M = np.zeros((1, 10))
        M[0, :6] = [forward[0], forward[3], forward[1], forward[4], forward[2], forward[5]]
        M[0, 6:9] = ME, -1.0, 1.0
        b = V.Bunch6dT(M)
        b.t = INJ_T
        v.t_min_mm = INJ_T_BACK
        Y = v.btrack(b).get_phase_space("%X %Y %Z")[0]
        back_errors.append(np.max(np.abs(Y - back[:3])))
    errors, back_errors = np.array(errors), np.array(back_errors)
    assert errors[-1] < tol and back_errors[-1] < tol, (errors, back_errors)
    for e in (errors, back_errors):
        assert np.all(np.log2(e[:-1] / e[1:]) > order - 0.3), (errors, back_errors)


# ---- what crossings cost ----

class Counting(V.UserField):
    """Bz = 0.3 T and an Ez of 0.2 MV/m that pulls electrons on, counting its calls."""

    def __init__(self, L):
        super().__init__(L)
        self.calls = 0

    def get_field(self, x, y, z, t):
        self.calls += 1
        return (np.array([0.0, 0.0, -2e5]), np.array([0.0, 0.0, 0.3]))


def counted_run(algorithm, screens, macro):
    f = Counting(0.3)
    v = V.Volume()
    v.add_ref(f, 0, 0, 0)
    v.set_s1(0.2 if screens is not None else 0.6)  # beyond reach: nothing crossed
    for z in screens or []:
        s = V.Screen()
        s.set_t0(0.0)  # its reference time given: no reference particle is tracked to find it
        v.add_ref(s, 0, 0, z)
    v.odeint_algorithm = algorithm
    v.dt_mm = 1.0
    v.t_max_mm = 300.0
    if macro:
        v.tt_dt_mm = macro
    rows = [[0.1 * k, 0.3, -0.1 * k, 0.2, 0.0, 1.0] for k in range(6)]
    v.track(bunch_t(rows))
    hits = [v.get_bunch_at_s1().size()] + [b.size() for b in v.get_bunch_at_screens()]
    return f.calls, hits


@pytest.mark.parametrize("algorithm, bound", [("leapfrog", 1.3), ("yoshida4", 1.3), ("implicit_midpoint", 1.3), ("rk4", 1.3)])
@pytest.mark.parametrize("macro", [None, 10.0])
def test_crossing_s1_and_three_screens_costs_few_field_evaluations(algorithm, bound, macro):
    """Counted by the field itself: s1 and three screens crossed by every particle cost at most
    a few landings more than the same run crossing nothing, whatever the macro step."""
    nothing, none_hit = counted_run(algorithm, None, macro)
    crossed, hits = counted_run(algorithm, [0.05, 0.1, 0.15], macro)
    assert none_hit == [0] and hits == [6, 6, 6, 6], hits
    assert crossed <= bound * nothing, (crossed, nothing)
