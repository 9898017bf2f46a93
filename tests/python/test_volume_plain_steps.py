"""Large time-based pushes: a mixed bunch through an ideal solenoid with
"leapfrog" and "analytic" gives the bits it gave before the block-wise push
(tests/data/volume_push_reference.txt) at 1 and at several threads, and a
lone particle in a uniform field keeps to the exact helix."""
import os

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
C = 299792458.0
DATA = os.path.join(os.path.dirname(__file__), "..", "data", "volume_push_reference.txt")
CASES = [("leapfrog", 0.0), ("analytic", 0.0), ("leapfrog", 2e6), ("analytic", 2e6)]


def mixed_bunch():
    """Electrons inside a 2 m solenoid, with some that cross its exit edge and
    the exit plane, enter through its entrance, cross a screen, are emitted
    within the run, and protons between them."""
    rng = np.random.default_rng(7)
    n = 240
    M = np.zeros((n, 10))
    M[:, 0], M[:, 2] = rng.normal(0, 1.0, n), rng.normal(0, 1.0, n)
    M[:, 1], M[:, 3] = rng.normal(0, 0.1, n), rng.normal(0, 0.1, n)
    M[:, 4] = 500.0 + rng.normal(0, 1.0, n)
    M[:, 5] = 10.0 * (1 + 1e-3 * rng.normal(0, 1.0, n))
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    M[0:20, 4] = 1950.0 + rng.uniform(0, 40, 20)  # over the exit edge and s1
    M[20:30, 9] = 30.0                            # emitted within the run
    M[30:40, 6], M[30:40, 7], M[30:40, 5] = 938.272, 1.0, 400.0  # protons
    M[40:45, 4] = -30.0                           # in through the entrance
    M[100:140, 4] = 600.0 - rng.uniform(0, 80, 40)  # over the screen at 0.6 m
    return M


def run(algorithm, Ez, threads):
    v = V.Volume()
    v.add(V.Solenoid(2.0, 0.5, 0.0), 0, 0, 0)
    v.add(V.Screen(), 0, 0, 0.6)
    v.set_static_Efield(0.0, 0.0, Ez)
    v.odeint_algorithm = algorithm
    v.dt_mm = 1.0
    v.t_max_mm = 100.0
    V.cvar.number_of_threads = threads
    try:
        out = v.track(V.Bunch6dT(mixed_bunch()))
    finally:
        V.cvar.number_of_threads = 8
    return out.get_phase_space("%X %Px %Y %Py %Z %Pz %t0")


@pytest.fixture(scope="module")
def reference():
    table = np.loadtxt(DATA)
    return {case: table[table[:, 0] == k][:, 1:] for k, case in enumerate(CASES)}


@pytest.mark.parametrize("algorithm, Ez", CASES)
def test_the_block_wise_push_gives_the_former_bits_at_any_thread_count(reference, algorithm, Ez):
    expected = reference[algorithm, Ez]
    for threads in (1, 3, 8):
        out = run(algorithm, Ez, threads)
        assert out.shape == expected.shape
        np.testing.assert_array_equal(out, expected)


def test_a_lone_particle_in_a_uniform_bz_keeps_to_the_helix():
    Bz, P, Pz, t = 0.5, 0.1, 10.0, 100.0
    v = V.Volume()
    v.add(V.Solenoid(2.0, Bz, 0.0), 0, 0, 0)
    v.odeint_algorithm = "analytic"
    v.dt_mm = 1.0
    v.t_max_mm = t
    M = np.array([[0.0, P, 0.0, 0.0, 500.0, Pz, ME, -1.0, 1.0, 0.0]])
    X, Px, Y, Py, Z, Pz_out = v.track(V.Bunch6dT(M)).get_phase_space()[0]
    E = np.sqrt(ME**2 + P**2 + Pz**2)
    w = -C * Bz / 1e9 / E
    r = P / E / w
    expected = [r * np.sin(w * t), P * np.cos(w * t), r * (np.cos(w * t) - 1), -P * np.sin(w * t), 500.0 + Pz / E * t, Pz]
    # The exact push in a uniform field: rounding only (measured 2e-15 relative).
    np.testing.assert_allclose([X, Px, Y, Py, Z, Pz_out], expected, rtol=1e-12, atol=1e-12)
