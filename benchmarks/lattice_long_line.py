"""A long line tracked with a small bunch: 100 protons through 16000 drifts of
1 m with the Lattice's default table (a sample after every element) and with
the table off, at 1 and 8 threads, the ratio of the two (goal: at most 5);
and get_S of every element of the line, per element and in all, from a list of
its items and while iterating over it (goal: linear in the line's length, so
the same per element at 4000 and 16000 elements).
Rounds interleave the cases so that all see the same load of a shared
machine; each figure is the minimum over the rounds.
Usage: python3 lattice_long_line.py [elements [particles]]   (defaults 16000, 100)
       VIRELOC_BENCH_ROUNDS sets the rounds (default 3).
"""
import os
import sys
import time

import numpy as np

import Vireloc as V
from bunch_statistics import processor, table_on_off


def drifts(n):
    line = V.Lattice()
    for _ in range(n):
        line.append(V.Drift(1.0))
    return line


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 16000
    m = int(float(sys.argv[2])) if len(sys.argv) > 2 else 100
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "3"))
    sampled, plain = drifts(n), drifts(n)
    plain.set_tt_nsteps(0)
    u = (np.arange(m) % 1000) / 1000.0 - 0.5
    b = V.Bunch6d(np.column_stack([u, 2 * u, -u, u, 0 * u, 1000.0 * (1 + 0.01 * u), np.full(m, 938.272), np.ones(m)]))
    load = os.getloadavg()[0]
    rows = table_on_off(V, sampled, plain, b, rounds)
    print("lattice_long_line: %d particles through %d drifts, %s; load average %.2f -> %.2f" %
          (m, n, processor(), load, os.getloadavg()[0]))
    for T, on, off in rows:
        print("  %d thread(s): default table %8.1f ms, table off %8.1f ms, ratio %6.2f (a sample %.2f us)" %
              (T, 1e3 * on, 1e3 * off, on / off, 1e6 * (on - off) / (n + 1)))
    for size in (n // 4, n):
        line = sampled if size == n else drifts(size)
        items = [line[k] for k in range(size)]
        t0 = time.perf_counter()
        S = [e.get_S() for e in items]
        t = time.perf_counter() - t0
        assert abs(S[-1] - size) < 1e-9
        print("  get_S of every element of %6d: %8.1f ms, %.2f us per element" % (size, 1e3 * t, 1e6 * t / size))
        t0 = time.perf_counter()
        S = [e.get_S("entrance") for e in line]  # an item made and released per element
        t = time.perf_counter() - t0
        assert abs(S[-1] - (size - 1)) < 1e-9
        print("  ... while iterating over the line: %8.1f ms, %.2f us per element" % (1e3 * t, 1e6 * t / size))


if __name__ == "__main__":
    main()
