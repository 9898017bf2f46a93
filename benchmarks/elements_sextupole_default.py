"""Cost of a ring turn with thick sextupoles at their default integration
("leapfrog", symplectic) against the adaptive "rk2" that was the default:
microseconds per particle-turn of the same FODO ring, one thread, and the
ratio; with the one-turn determinant's distance from 1 at 1 mm."""
import math
import time

import numpy as np

import Vireloc as V

MP = 938.2720813
P0 = 100000.0


def ring(algorithm):
    lat = V.Lattice()
    for _ in range(16):
        sf, sd = V.Sextupole(0.3, P0, 0.5), V.Sextupole(0.3, P0, -0.5)
        if algorithm:
            sf.set_odeint_algorithm(algorithm)
            sd.set_odeint_algorithm(algorithm)
        for e in [V.Quadrupole(1.0, P0, 0.1414), sf, V.Drift(1.7), V.SBend(6.0, 2 * math.pi / 32, P0), V.Drift(1.0),
                  V.Quadrupole(1.0, P0, -0.1414), sd, V.Drift(1.7), V.SBend(6.0, 2 * math.pi / 32, P0), V.Drift(1.0)]:
            lat.append(e)
    return lat


def per_particle_turn(lat, n=2000, turns=5):
    X = np.zeros((n, 6))
    X[:, 0] = np.linspace(-2.0, 2.0, n)
    X[:, 2] = np.linspace(1.0, -1.0, n)
    X[:, 5] = P0
    B = V.Bunch6d(MP, 1.0, 1.0, X)
    B = lat.track(B)
    t0 = time.perf_counter()
    for _ in range(turns):
        B = lat.track(B)
    return (time.perf_counter() - t0) / turns / n * 1e6


def det_minus_one(lat):
    steps = np.array([1e-3, 1e-5, 1e-3, 1e-5, 1.0, 1.0])
    Z = np.tile([1.0, 0.0, 1.0, 0.0, 0.0, P0], (13, 1))
    for j in range(6):
        Z[1 + 2 * j, j] += steps[j]
        Z[2 + 2 * j, j] -= steps[j]
    out = lat.track(V.Bunch6d(MP, 1.0, 1.0, Z)).get_phase_space("%x %xp %y %yp %t %Pc")
    J = np.column_stack([(out[1 + 2 * j] - out[2 + 2 * j]) / (2 * steps[j]) for j in range(6)])
    return np.linalg.det(J) - 1.0


if __name__ == "__main__":
    V.cvar.number_of_threads = 1
    old, new = ring("rk2"), ring(None)
    t_old, t_new = per_particle_turn(old), per_particle_turn(new)
    print("rk2 (old default): %.2f us per particle-turn, one-turn det - 1 at 1 mm %.2e" % (t_old, det_minus_one(old)))
    print("leapfrog (default): %.2f us per particle-turn, one-turn det - 1 at 1 mm %.2e" % (t_new, det_minus_one(new)))
    print("ratio default / rk2: %.3f" % (t_new / t_old))
