"""The adaptive integrators of a Volume through RF structures with the
default options: the energy gain of slow electrons through a standing-wave
structure, a pillbox and a travelling-wave structure against SciPy's DOP853
integration of the Lorentz force through each element's own get_field, at
any dt_mm; autophase against a phase scan with the same options; and the
field of a travelling-wave structure on its exit plane."""
import math

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import Vireloc as V

ME = 0.51099895
C = 299792458.0
F_RF = 1.3e9
LAMBDA = C / F_RF * 1000.0  # mm


def make(name):
    if name == "sw":
        return V.SW_Structure(np.array([15e6, -2e6]), F_RF, LAMBDA / 2000.0, 9)
    if name == "pillbox":
        return V.Pillbox_Cavity(np.array([[20e6]]), F_RF, LAMBDA / 2000.0, 1)
    return V.TW_Structure(np.array([1e6, 12e6, 1e6]), -1, F_RF, 2 * math.pi / 3, 6)


def reference_gain(name, P0, phid=None, t0=0.0):
    """The momentum gained on the axis, from the element's own field."""
    el = make(name)
    el.set_t0(t0)
    if phid is not None:
        el.set_phid(phid)
    L = el.get_length() * 1000.0

    def rhs(t, y):
        E, _ = el.get_field(0.0, 0.0, y[0], t)
        return [y[1] / math.hypot(y[1], ME), -float(E[2, 0]) * 1e-9]  # electrons, MeV/c per mm/c

    end = lambda t, y: y[0] - L
    end.terminal, end.direction = True, 1
    s = solve_ivp(rhs, (0.0, 50.0 * L), [0.0, P0], method="DOP853", events=end, rtol=1e-11, atol=1e-12,
                  max_step=LAMBDA / 100.0)
    return s.y_events[0][0][1] - P0


def volume(name, phid=None, **options):
    el = make(name)
    if phid is not None:
        el.set_t0(0.0)
        el.set_phid(phid)
    v = V.Volume()
    v.add(el, 0.0, 0.0, 0.0)
    v.set_s1(el.get_length())
    for key, value in options.items():
        setattr(v, key, value)
    return v


def electron(P0):
    b = V.Bunch6dT(np.array([[0.0, 0.0, 0.0, 0.0, 0.0, P0, ME, -1.0, 1.0, 0.0]]))
    b.t = 0.0
    return b


def volume_gain(v, P0):
    v.track(electron(P0))
    return v.get_bunch_at_s1().get_phase_space("%Pc")[0, 0] - P0


CASES = [("sw", 1.0, 40.0), ("sw", 5.0, 0.0), ("pillbox", 1.0, 40.0), ("pillbox", 5.0, 40.0), ("tw", 1.0, 40.0),
         ("tw", 5.0, 40.0)]


@pytest.fixture(scope="module")
def references():
    return {c: reference_gain(*c) for c in CASES}


@pytest.mark.parametrize("name, P0, phid", CASES)
def test_default_options_give_the_reference_gain_at_any_step(references, name, P0, phid):
    # The default tolerance (1e-3 absolute) of each adaptive scheme, with
    # dt_mm unset (the first trial as long as the volume) and set to steps
    # shorter and longer than a cell: the gain within 1e-3 of its size.
    # The second-order scheme through the travelling-wave structure is
    # no better than 6e-3 at this tolerance even with first trials of 1
    # mm/c: there its steps are held by the tolerance, and the test asks
    # that no first trial makes it worse than those.
    ref = references[(name, P0, phid)]
    assert abs(ref) > 0.3
    for algorithm in ("rk2", "rk4", "rkf45"):
        errors = np.array([volume_gain(volume(name, phid, odeint_algorithm=algorithm, dt_mm=dt), P0) - ref
                           for dt in (1.0, math.inf, 100.0, 300.0)])
        if name == "tw" and algorithm == "rk2":
            assert np.all(np.abs(errors) < max(1.3 * abs(errors[0]), 1e-3 * abs(ref))), (errors, ref)
            assert abs(errors[0]) < 6e-3 * abs(ref)
        else:
            assert np.all(np.abs(errors) < 1e-3 * abs(ref)), (algorithm, errors, ref)


@pytest.mark.parametrize("name, P0, phid", [("sw", 1.0, 40.0), ("pillbox", 1.0, 40.0)])
def test_tight_tolerance_gives_the_reference_gain_at_any_step(references, name, P0, phid):
    ref = references[(name, P0, phid)]
    for algorithm in ("rk4", "rkf45"):
        for dt in (math.inf, 100.0):
            g = volume_gain(volume(name, phid, odeint_algorithm=algorithm, odeint_epsabs=1e-8, dt_mm=dt), P0)
            assert g == pytest.approx(ref, abs=2e-5), (algorithm, dt)


@pytest.mark.parametrize("name", ["pillbox", "sw"])
def test_autophase_with_the_default_options_finds_the_crest_of_a_scan(name):
    # The crest of a scan 30 degrees either side, with the same options,
    # refined by a parabola through the best phase and its neighbours.
    v = volume(name)
    P = v.autophase(electron(1.0))
    el = v[0]
    assert el.get_phid() == 0.0
    step = 2.0
    degrees = np.arange(-30.0, 30.0 + step, step)
    scan = []
    for d in degrees:
        el.set_phid(d)
        scan.append(volume_gain(v, 1.0))
    k = int(np.argmax(scan))
    assert 0 < k < len(scan) - 1
    a, b, c = scan[k - 1], scan[k], scan[k + 1]
    crest = degrees[k] + 0.5 * step * (a - c) / (a - 2 * b + c)
    assert abs(crest) < 0.1, (crest, degrees[k])
    assert P - 1.0 == pytest.approx(max(scan), rel=1e-3)
    # and the momentum it gives is the reference gain on that crest
    assert P - 1.0 == pytest.approx(reference_gain(name, 1.0, t0=el.get_t0()), rel=1e-3)


@pytest.mark.parametrize("cells", [30, 60, 7])
def test_travelling_wave_field_on_its_exit_plane_is_the_last_node(cells):
    tw = V.TW_Structure(np.array([1e6, 12e6, 1e6]), -1, 3e9, 2 * math.pi / 3, cells)
    tw.set_t0(0.0)
    L = tw.get_length() * 1000.0
    inside = [float(tw.get_field(0.0, 0.0, L * (1.0 - f), 0.0)[0][2, 0]) for f in (1e-9, 1e-12)]
    on = float(tw.get_field(0.0, 0.0, L, 0.0)[0][2, 0])
    assert on != 0.0
    assert on == pytest.approx(inside[1], rel=1e-6, abs=1.0)
    assert on == pytest.approx(inside[0], rel=1e-5, abs=10.0)
    # beyond the exit plane, nothing
    assert float(tw.get_field(0.0, 0.0, L * (1.0 + 1e-9), 0.0)[0][2, 0]) == 0.0
