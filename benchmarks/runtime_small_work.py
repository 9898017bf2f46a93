"""Small work at 1 and 8 threads: calls a scan or an optimiser makes all day on
a bunch of 1e3 particles -- get_phase_space, get_info, a Bunch6d built from a
matrix, and a track through 50 FODO cells (thick 0.5 m quadrupoles, 2 m
drifts, 1 GeV/c protons) with the Lattice's default table -- and the same
track at 1e6 particles, so that large work shows it keeps its speed-up.
Rounds interleave the thread counts so that both see the same load of a
shared machine; every figure is the minimum over the rounds, and the ratio
8 threads / 1 thread is taken within the run (goal for the small calls: at
most 1.25).
Usage: python3 runtime_small_work.py [particles [large particles]]
       (defaults 1e3 and 1e6; a large count of 0 leaves the large track out)
       VIRELOC_BENCH_ROUNDS sets the number of rounds (default 7).
"""
import os
import sys

import numpy as np

import Vireloc as V
from bunch_statistics import best, processor


def fodo(cells=50, P=1000.0):
    lattice = V.Lattice()
    for _ in range(cells):
        for k in (0.6, -0.6):
            lattice.append(V.Quadrupole(0.5, P, k))
            lattice.append(V.Drift(2.0))
    return lattice


def protons(n, P=1000.0):
    u = (np.arange(n) % 1000) / 1000.0 - 0.5
    return np.column_stack([u, 2 * u, -u, u, 0 * u, P * (1 + 0.01 * u), np.full(n, 938.272), np.ones(n)])


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1000
    n_large = int(float(sys.argv[2])) if len(sys.argv) > 2 else 1000000
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "7"))
    M = protons(n)
    b = V.Bunch6d(M)
    line = fodo()
    large = V.Bunch6d(protons(n_large)) if n_large else None
    calls = [
        ("get_phase_space('%x %xp %y %yp %t %Pc')", lambda: b.get_phase_space("%x %xp %y %yp %t %Pc"), 200),
        ("get_info()", lambda: b.get_info(), 200),
        ("Bunch6d(matrix)", lambda: V.Bunch6d(M), 200),
        ("50 FODO cells, default table", lambda: line.track(b), 3),
    ]
    if large is not None:
        calls.append(("50 FODO cells, default table, %g particles" % n_large, lambda: line.track(large), 1))
    counts = (1, 8)
    times = {(k, c): float("inf") for k in range(len(calls)) for c in counts}
    load = os.getloadavg()[0]
    for _ in range(rounds):
        for c in counts:
            V.cvar.number_of_threads = c
            for k, (_, f, repeats) in enumerate(calls):
                times[k, c] = min(times[k, c], best(f, repeats))
    print("runtime_small_work: %d particles, %s; load average %.2f -> %.2f" % (n, processor(), load, os.getloadavg()[0]))
    print("  %-52s %12s %12s %8s" % ("call", "1 thread", "8 threads", "8 / 1"))
    for k, (name, _, _) in enumerate(calls):
        t1, t8 = times[k, 1], times[k, 8]
        unit, scale = ("ms", 1e3) if t1 > 1e-3 else ("us", 1e6)
        print("  %-52s %9.1f %s %9.1f %s %8.2f" % (name, scale * t1, unit, scale * t8, unit, t8 / t1))


if __name__ == "__main__":
    main()
