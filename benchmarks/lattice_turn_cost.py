"""What a turn costs per particle when the bunch is small: a ring of 16 cells
(sector bends of 2 pi / 32, thick quadrupoles, thick sextupoles at their
default steps, drifts; 1 GeV/c protons) tracked one turn at a time, as a
closed-orbit search, an optics by finite differences or a frequency map does,
with 16, 256 and 2000 particles, at 1 and 8 threads, with the Lattice's
default table and with the table off. Rounds interleave the cases so that
all see the same load of a shared machine; each figure is the minimum over
the rounds. The ratio printed is the cost per particle of a 16-particle turn
over that of a 2000-particle turn (goal: at most 5).
Usage: python3 lattice_turn_cost.py   (VIRELOC_BENCH_ROUNDS sets the rounds, default 5)
"""
import math
import os

import numpy as np

import Vireloc as V
from bunch_statistics import best, processor


def ring(P=1000.0, cells=16):
    lattice = V.Lattice()
    angle = 2 * math.pi / (2 * cells)
    for _ in range(cells):
        for k1, k2 in ((0.6, 2.0), (-0.6, -3.0)):
            lattice.append(V.Quadrupole(0.5, P, k1))
            lattice.append(V.Drift(0.3))
            lattice.append(V.Sextupole(0.2, P, k2))
            lattice.append(V.Drift(0.3))
            lattice.append(V.SBend(2.0, angle, P))
            lattice.append(V.Drift(0.3))
    return lattice


def protons(n, P=1000.0):
    u = (np.arange(n) % 1000) / 1000.0 - 0.5
    return V.Bunch6d(np.column_stack([u, 0.2 * u, -u, 0.1 * u, 0 * u, P * (1 + 1e-3 * u), np.full(n, 938.272), np.ones(n)]))


def main():
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "5"))
    sampled, plain = ring(), ring()
    plain.set_tt_nsteps(0)
    sizes = (16, 256, 2000)
    bunches = {n: protons(n) for n in sizes}
    turns = {16: 20, 256: 4, 2000: 1}
    cases = [(name, line, T, n) for name, line in (("default table", sampled), ("table off", plain)) for T in (1, 8) for n in sizes]
    times = {c[:1] + c[2:]: float("inf") for c in cases}
    load = os.getloadavg()[0]
    for _ in range(rounds):
        for name, line, T, n in cases:
            V.cvar.number_of_threads = T
            b = bunches[n]

            def run():
                for _ in range(turns[n]):
                    line.track(b)

            times[name, T, n] = min(times[name, T, n], best(run, 1) / turns[n])
    print("lattice_turn_cost: a ring of %d elements, %s; load average %.2f -> %.2f" %
          (sampled.size(), processor(), load, os.getloadavg()[0]))
    print("  %-14s %7s %12s %12s %12s %18s" % ("", "threads", "16", "256", "2000", "16 / 2000 per particle"))
    for name in ("default table", "table off"):
        for T in (1, 8):
            per = {n: times[name, T, n] / n for n in sizes}
            print("  %-14s %7d %9.2f us %9.2f us %9.2f us %12.2f" %
                  (name, T, 1e6 * per[16], 1e6 * per[256], 1e6 * per[2000], per[16] / per[2000]))
    print("  (figures: microseconds per particle-turn)")


if __name__ == "__main__":
    main()
