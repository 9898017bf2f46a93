"""Standing-wave beam loading of a 1.3 GHz cavity with a field uniform along
its axis: the model's constants, its transit-factor table against the closed
form at c and against SciPy's integration of slow entries, the force of the
first computation, the energy gain in a Volume against (1 - D) of the full
field, and the refusals."""
import math

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import Vireloc as V

F_RF = 1.3e9
C = 299792458.0
ME = 0.51099895
E0 = 30e6  # V/m
L = C / F_RF / 2 * 1000  # mm, one cell
W = 2 * math.pi * F_RF / C / 1000  # rad/mm
STEP = 0.299792458 / 5  # mm/c, the table's time step
REFUSAL = ("BeamLoadingSW requires positive frequency, Q, R/Q, cell count, mass, and injection fraction, "
           "and nonzero charge.\n")


def cavity(phi=math.pi / 2, length=L):
    """One cell of uniform Ez = E0 cos(omega t + phi), on crest for electrons at t = 0."""
    m = V.RF_FieldMap_1d(np.full(201, E0 + 0j), length / 1000 / 200, -1, F_RF, 1)
    m.set_t0(0.0)
    m.set_phi(phi)
    return m


@pytest.fixture(scope="module")
def model():
    return V.BeamLoadingSW(cavity(), 1e4, 1000.0, 1, ME, -1.0, 0.5)


def fresh_messages():
    """Lattice.track starts the filter of repeated message lines afresh."""
    V.Lattice().track(V.Bunch6d())


def electrons(rows, N=1.0):
    """Time-based electrons from rows X Px Y Py Z Pz."""
    rows = np.atleast_2d(np.asarray(rows, dtype=float))
    M = np.zeros((len(rows), 10))
    M[:, :6] = rows
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, N
    return V.Bunch6dT(M)


def test_constants_and_table_shapes(model):
    assert model.get_tfill() == pytest.approx(7.3405e5, rel=1e-4)  # 2 Q / omega
    assert model.get_Lcell() == pytest.approx(0.11530, abs=1e-5)  # c / (2 f)
    assert model.get_tinj() == pytest.approx(0.5 * model.get_tfill(), rel=1e-15)
    T1, T2 = model.get_TT1(), model.get_TT2()
    assert T1.shape == T2.shape == (21, 21, 21) and T1.dtype == np.float64
    assert np.all(T2 == 0.0)  # one cell: no full cell behind the first
    assert np.all(T1 >= 0.0) and T1.max() > 0.5
    assert "BeamLoadingSW" in repr(model)


def test_crossing_at_c_is_the_closed_form(model):
    # V = q E0 int cos(omega (tau + z) + phi) dz over half a wavelength,
    # W = E0 L: T = max(2 sin(omega tau + phi) / pi, 0) for q = -1, whatever
    # the field ratio (a particle at c keeps its speed).
    tau = (-0.5 + np.arange(21) / 20) * 2 * L  # one period of entrance times from t0
    expected = np.maximum(2.0 * np.sin(W * tau + math.pi / 2) / math.pi, 0.0)
    T1 = model.get_TT1()
    for k in (0, 7, 20):
        np.testing.assert_allclose(T1[20, :, k], expected, atol=STEP / L)


def crossing(i, j, k, q=-1.0, phi=math.pi / 2):
    """The transit factor of node (i, j, k) from SciPy: the particle moves with
    the field scaled by the node's ratio, never backwards, and sums q Ez dz."""
    beta0, a, tau = i / 20, 1 - 0.04 * k, (-0.5 + j / 20) * 2 * L
    p0 = ME * beta0 / math.sqrt(1 - beta0**2)

    def rhs(t, y):
        z, p, _ = y
        beta = max(p / math.hypot(p, ME), 0.0)
        Ez = E0 * math.cos(W * t + phi)
        return [beta, a * q * Ez * 1e-9, q * Ez * beta]  # dp/dt in MeV per mm/c

    end = lambda t, y: y[0] - L
    end.terminal, end.direction = True, 1
    s = solve_ivp(rhs, (tau, tau + 6000.0), [0.0, p0, 0.0], events=end, rtol=1e-10, atol=1e-12, max_step=1.0)
    if s.t_events[0].size == 0:
        return 0.0  # held or turned back by the field: no crossing
    return max(s.y_events[0][0][2] / (E0 * L), 0.0)


@pytest.mark.parametrize("i, j, k", [(1, 0, 0), (1, 20, 20), (2, 10, 20), (6, 0, 20), (6, 20, 0), (12, 10, 0),
                                     (12, 20, 20)])
def test_slow_entries_follow_the_equation_of_motion(model, i, j, k):
    # The table steps through the cell explicitly: its error is of the order
    # of one step over the cell length.
    assert model.get_TT1()[i, j, k] == pytest.approx(crossing(i, j, k), abs=2 * STEP / L)


def test_first_computation_removes_the_missing_fill_fraction(model):
    m = cavity()
    m.add_collective_effect(model)
    effect = m.get_collective_effects()
    assert type(effect) is V.BeamLoadingSW
    rows = [[1.0, 0.4, -2.0, -0.3, 10.0, 20.0], [-0.5, -0.1, 0.2, 0.2, 80.0, 3.0],
            [0.0, 0.0, 0.0, 0.0, 1.01 * L, 3.0]]  # the last one is behind the cavity
    B = electrons(rows, 1e3)
    B.t = 12.5
    force, made = effect.compute_force(B, 1.0)
    assert force.shape == (3, 3) and made.size() == 0
    D = math.exp(-0.5) * (1 - 1.0 / model.get_tfill())  # the part missing at the kick, 1 mm/c later
    for r, f in zip(rows[:2], force[:2]):
        X, Px, Y, Py, Z, Pz = r
        E, Bf = m.get_field(X, Y, Z, 12.5)
        En = math.sqrt(ME**2 + Px**2 + Py**2 + Pz**2)
        expected = D * (E[2] + C * (Px / En * Bf[1] - Py / En * Bf[0])) / 1e6  # -q D (...) with q = -1
        assert f[0] == 0.0 and f[1] == 0.0
        assert f[2] == pytest.approx(expected, rel=1e-9)
        assert abs(expected) > 1.0
    np.testing.assert_array_equal(force[2], 0.0)


@pytest.mark.parametrize("bunches", [1, 2])
def test_in_a_volume_the_gain_is_that_of_the_filled_fraction(model, bunches):
    # Negligible current: the cells only fill, the effect takes away the
    # missing D = exp(-0.5) of the field, and the gain of electrons at c,
    # 2 E0 / omega on crest, shrinks to about (1 - D) of it; so it does for each
    # bunch of a train (each loading and kicked as its average particle).
    def gain(effect):
        m = cavity()
        if effect:
            m.add_collective_effect(model)
        v = V.Volume()
        v.add(m, 0.0, 0.0, 0.0)
        v.dt_mm = 0.5
        v.cfx_dt_mm = 0.5
        B = electrons([[0.0, 0.0, 0.0, 0.0, 0.0, 1000.0], [1.0, 0.0, -1.0, 0.0, 0.0, 1000.0]])
        out = v.track(V.BeamT(bunches, B, 0.0))
        assert out.size() == bunches
        return np.concatenate([np.hypot(out[b].get_phase_space("%Pz")[:, 0], ME) for b in range(bunches)]) - \
            math.hypot(1000.0, ME)

    full, loaded = gain(False), gain(True)
    np.testing.assert_allclose(full, 2 * E0 / 1e6 / (W * 1000), rtol=1e-3)
    # The generator goes on filling the cavity while the particles cross it
    # (over L from the first kick): the missing part is D exp(-t / tfill),
    # D (1 - L / (2 tfill)) on average.
    # In a train every particle takes the force at its bunch's average position.
    D = math.exp(-0.5) * (1 - L / (2 * model.get_tfill()))
    # (one bunch: 4e-5 off the first-order filling above since each kick
    # stands for the interval before it, the particles' own time inside)
    np.testing.assert_allclose(loaded / full, 1 - D, rtol=1e-4 if bunches == 1 else 1e-3)


def test_in_a_lattice_it_reports_and_leaves_the_beam_alone(model, capsys):
    def track(effect):
        m = cavity()
        if effect:
            m.add_collective_effect(model)
        m.set_cfx_nsteps(3)
        lat = V.Lattice()
        lat.append(m)
        X = np.zeros((2, 6))
        X[:, 5] = 100.0
        X[1, 0] = 1.0
        return lat.track(V.Bunch6d(ME, -1.0, 1.0, X)).get_phase_space("%x %xp %y %yp %t %Pc")

    fresh_messages()
    capsys.readouterr()
    np.testing.assert_allclose(track(True), track(False), rtol=1e-14, atol=1e-14)
    assert "error: BeamLoadingSW for Beam is not available. \n" in capsys.readouterr().err
    m = cavity()
    m.add_collective_effect(model)
    fresh_messages()
    force, made = m.get_collective_effects().compute_force(V.Bunch6d(ME, -1.0, 1.0, np.ones((4, 6))), 0.0, 1.0)
    np.testing.assert_array_equal(force, np.zeros((4, 3)))
    assert made.size() == 0
    assert "error: BeamLoadingSW for Bunch6d is not available.\n" in capsys.readouterr().err


def test_owners_that_cannot_serve(model):
    B = electrons([[0.0, 0.0, 0.0, 0.0, 10.0, 10.0]] * 2)
    with pytest.raises(RuntimeError, match="no longer exists"):
        model.compute_force(B, 1.0)
    d = V.Drift(1.0)
    d.add_collective_effect(model)
    with pytest.raises(RuntimeError, match="^BeamLoadingSW must be attached to an RF field element\n$"):
        d.get_collective_effects().compute_force(B, 1.0)
    F = np.full((2, 3), 7.0)
    with pytest.raises(RuntimeError, match="no longer exists"):
        model.compute_force(F, B, 1.0)
    assert (F == 7.0).all()
    with pytest.raises(TypeError):
        V.BeamLoadingSW(None, 1e4, 1000.0, 1, ME, -1.0, 0.5)


@pytest.mark.parametrize("at, bad", [(0, math.nan), (1, math.inf), (2, 0.0), (3, -1.0), (4, 0.0), (4, math.nan),
                                     (5, math.nan), (5, 0.0)])
def test_bad_values_are_refused_before_any_integration(capsys, at, bad):
    args = [1e4, 1000.0, 1.0, ME, -1.0, 0.5]
    args[at] = bad
    fresh_messages()
    capsys.readouterr()
    with pytest.raises(RuntimeError) as e:
        V.BeamLoadingSW(cavity(), *args)
    assert str(e.value) == REFUSAL
    assert "error: " + REFUSAL in capsys.readouterr().err


def test_a_cell_count_beyond_memory_fails_before_the_tables():
    with pytest.raises(RuntimeError, match="cells are more than memory can hold"):
        V.BeamLoadingSW(cavity(), 1e4, 1000.0, 1e30, ME, -1.0, 0.5)
