"""The cost of tracking with spins on the s-based road: 2e5 protons of about
1 GeV/c through 20 cells of a small ring (focusing and defocusing
quadrupoles, combined-function sector bends with pole faces, thin correctors
and sextupoles, a solenoid), without and with their spins, at two threads.
Prints the time per particle and element of each and their ratio.
    python3 lattice_spin.py [particles [cells]]   defaults: 2e5 20
"""
import sys
import time

import numpy as np

import Vireloc as V


def ring(cells):
    P = 1000.0
    L = V.Lattice()
    for _ in range(cells):
        L.append(V.Quadrupole(0.5, P, 0.6))
        L.append(V.Corrector(0.0, P, 0.01, -0.02))
        L.append(V.SBend(2.0, 0.1, P, 0.05, 0.05, 0.02))
        L.append(V.Sextupole(0.0, 0.5 * P))
        L.append(V.Quadrupole(0.5, P, -0.6))
        L.append(V.Drift(1.0))
        L.append(V.Solenoid(0.5, 0.2))
    return L


def beam(n, spin):
    rng = np.random.default_rng(7)
    M = np.zeros((n, 6))
    M[:, 0:4] = rng.normal(0.0, 1.0, (n, 4))
    M[:, 5] = 1000.0 * (1 + 1e-3 * rng.normal(0.0, 1.0, n))
    b = V.Bunch6d(V.cvar.protonmass, 1.0, 1.0, M)
    if spin:
        for p in b:
            p.anomalous_magnetic_moment = V.cvar.proton_anomalous_magnetic_moment
            p.Sz = 1.0
    return b


def best_time(L, b, repeats=3):
    best = np.inf
    for _ in range(repeats):
        t0 = time.perf_counter()
        L.track(b)
        best = min(best, time.perf_counter() - t0)
    return best


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 200000
    cells = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    V.cvar.number_of_threads = 2
    L = ring(cells)
    elements = 7 * cells
    t = {spin: best_time(L, beam(n, spin)) for spin in (False, True)}
    for spin in (False, True):
        print(f"{'with' if spin else 'without'} spins: {1e9 * t[spin] / (n * elements):.2f} ns per particle and element")
    print(f"ratio with/without: {t[True] / t[False]:.2f}")


if __name__ == "__main__":
    main()
