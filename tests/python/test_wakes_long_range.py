"""Long-range dipole modes from Python: a train against the mode sum in
NumPy, the refusal of time-based bunches and of inconsistent tables."""
import numpy as np
import pytest

import Vireloc as V

PC = 6241509.0744607635
A = np.array([[2.0, 0.7], [1.0, 0.3]])
F1 = np.array([[3.9, 5.6], [4.1, 5.9]])
Q = np.array([[7e3, 2e4], [8e3, 1e4]])
POL = np.array([[30.0, np.nan], [0.0, 90.0]])


def terms(s, row):
    lam = 299792458.0 / F1[row] / 1e9
    return A[row] * np.exp(np.pi * s / (Q[row] * lam)) * np.sin(2 * np.pi * s / lam)


def mode_sum(s, row, plane):
    p = np.radians(POL[row])
    factor = np.where(np.isnan(p), 1.0, np.cos(p) if plane == "x" else np.sin(p))
    return np.sum(terms(s, row) * factor)


def one_particle(t, x, y, N, Q=1.0):
    return V.Bunch6d(np.array([[x, 0.0, y, 0.0, t, 1000.0, 938.272, Q, N]]))


@pytest.mark.parametrize("S_mm, row", [(100.0, 0), (900.0, 1)])
def test_a_two_particle_train_gets_the_mode_sum_of_its_cell(S_mm, row):
    w = V.LongRangeWakefield(A, F1, Q, POL, 0.0, 1.0)  # two cells over the first metre
    beam = V.Beam(one_particle(0.0, 0.8, -0.4, 3e9))
    beam.append(one_particle(2500.0, 0.1, 0.2, 1e9, -1.0))
    forces, created = w.compute_force(beam, S_mm, 10.0)
    assert len(forces) == 2 and len(created) == 0
    assert np.all(forces[0] == 0.0)
    q1, s = 3e9 / PC, -2.5
    expected = [-q1 * 0.8 * mode_sum(s, row, "x") * -1.0 / 1e6, -q1 * -0.4 * mode_sum(s, row, "y") * -1.0 / 1e6, 0.0]
    np.testing.assert_allclose(forces[1][0], expected, rtol=1e-12)
    # the average over the cells, without polarization
    assert w.w_transv(s) == pytest.approx(np.mean([np.sum(terms(s, r)) for r in range(2)]), rel=1e-12)


def test_time_based_bunches_are_refused_with_zero_forces(capsys):
    w = V.LongRangeWakefield(A, F1, Q)
    bunch = V.Bunch6dT(V.Bunch6d(np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 1000.0, 938.272, 1.0, 1e9]] * 3)))
    F, _ = w.compute_force(bunch, 1.0)
    assert F.shape == (3, 3) and np.all(F == 0.0)
    assert "error: Long-range wakefields cannot be used with Bunch6dT" in capsys.readouterr().err


@pytest.mark.parametrize("args, text", [
    ((A, F1, Q[:, :1]), "must be matrices with the same size"),
    ((A, F1, Q, POL[:1]), "must be matrices with the same size"),
    ((np.zeros((0, 2)), np.zeros((0, 2)), np.zeros((0, 2))), "at least one row"),
])
def test_inconsistent_tables_are_refused(args, text):
    with pytest.raises(RuntimeError, match=text):
        V.LongRangeWakefield(*args)
