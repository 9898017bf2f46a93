"""Tracking calls from Python, 1e6 protons: the fixed cost of lattice.track(bunch)
(an empty Lattice, and 100 Drift(1) per element, table off) against one
bunch.drift(0.0) call (a read and write of every record), the speed-up of 50
FODO cells from 1 to 2, 4 and 8 threads (rounds interleave the thread counts,
so that all see the same load; the load average is printed), and the peak
resident memory of a 50-cell run per particle.
lattice_calls.cc gives the same costs in plain passes from C++.
Usage: python3 lattice_calls.py [particles]   (default 1e6; 2 threads unless said)
"""
import os
import sys

import numpy as np

import Vireloc as V
from bunch_statistics import best


def status_bytes(key):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) * 1024
    return 0


def peak_during(f):
    """Peak resident memory of f() above what is resident before it (Linux)."""
    with open("/proc/self/clear_refs", "w") as c:
        c.write("5")  # resets the high-water mark to what is resident now
    before = status_bytes("VmRSS")
    f()
    return status_bytes("VmHWM") - before


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1000000
    P = 1000.0
    u = (np.arange(n) % 1000) / 1000.0 - 0.5
    M = np.column_stack([u, 2 * u, -u, u, 0 * u, P * (1 + 0.01 * u), np.full(n, 938.272), np.ones(n)])
    bunch = V.Bunch6d(M)
    del M, u
    V.cvar.number_of_threads = 2

    empty = V.Lattice()
    empty.set_tt_nsteps(0)
    drifts = V.Lattice()
    for _ in range(100):
        drifts.append(V.Drift(1.0))
    drifts.set_tt_nsteps(0)
    fodo = V.Lattice()
    for _ in range(50):
        for k in (0.6, -0.6):
            fodo.append(V.Quadrupole(0.5, P, k))
            fodo.append(V.Drift(2.0))
    fodo.set_tt_nsteps(0)

    t_read = best(lambda: bunch.drift(0.0))
    t_empty = best(lambda: empty.track(bunch))
    t_drifts = best(lambda: drifts.track(bunch), 3)
    print("%d particles, 2 threads" % n)
    print("  bunch.drift(0.0)                      %8.2f ms" % (1e3 * t_read))
    print("  empty Lattice().track(bunch)          %8.2f ms  %5.2f drift calls" % (1e3 * t_empty, t_empty / t_read))
    print("  100 Drift(1), table off, per element  %8.2f ms  %5.2f drift calls" % (1e3 * t_drifts / 100, t_drifts / 100 / t_read))

    counts = (1, 2, 4, 8)
    times = {c: float("inf") for c in counts}
    load = os.getloadavg()[0]
    for _ in range(3):
        for c in counts:
            V.cvar.number_of_threads = c
            times[c] = min(times[c], best(lambda: fodo.track(bunch), 1))
    print("  load average %.2f -> %.2f" % (load, os.getloadavg()[0]))
    for c in counts:
        print("  50 FODO cells, %d threads             %8.1f ms  %5.2f x" % (c, 1e3 * times[c], times[1] / times[c]))
    print("  1 -> 8 threads: %.2f x (goal >= 6)" % (times[1] / times[8]))

    V.cvar.number_of_threads = 2
    grown = peak_during(lambda: fodo.track(bunch))
    print("  peak resident memory of a 50-cell run, table off, the bunch included: %.0f B per particle"
          " (a record is 128 B)" % (grown / n + 128))


if __name__ == "__main__":
    main()
