"""What apertures cost a beam that stays well inside them: a FODO line of 50
cells (thick quadrupoles of 0.5 m, K1 = +-0.6 / m^2 at 1 GeV/c, drifts of
2 m) tracked with 100 000 protons of about 1 mm, with a 30 mm circular pipe
on every element and without any. No particle comes near the wall, so both
runs give the same particles; the figure is what the wall tests cost. Rounds
interleave the two lines so that both see the same load of a shared machine;
each figure is the minimum over the rounds, of the wall time and of the
process's processor time (all threads; less disturbed by other work on a
shared machine). The ratios printed are the times with apertures over the
times without (goal: at most 1.2).
Usage: python3 lattice_apertures.py [particles]   (VIRELOC_BENCH_ROUNDS sets
the rounds, default 5; VIRELOC_BENCH_THREADS the threads, default 2)
"""
import os
import sys
import time

import numpy as np

import Vireloc as V
from bunch_statistics import best, processor


def fodo(pipe, cells=50, P=1000.0):
    lattice = V.Lattice()
    for _ in range(cells):
        for k1 in (0.6, -0.6):
            for element in (V.Quadrupole(0.5, P, k1), V.Drift(2.0)):
                if pipe:
                    element.set_aperture(pipe)
                lattice.append(element)
    lattice.set_tt_nsteps(0)
    return lattice


def protons(n, P=1000.0):
    rng = np.random.default_rng(7)
    x, xp, y, yp = (rng.normal(0.0, s, n) for s in (1.0, 0.1, 1.0, 0.1))
    return V.Bunch6d(np.column_stack([x, xp, y, yp, np.zeros(n), np.full(n, P), np.full(n, 938.272), np.ones(n)]))


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 100000
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "5"))
    V.cvar.number_of_threads = int(os.environ.get("VIRELOC_BENCH_THREADS", "2"))
    lines = {"no apertures": fodo(None), "30 mm pipes": fodo(0.030)}
    beam = protons(n)
    outs = {name: line.track(beam) for name, line in lines.items()}
    same = np.array_equal(outs["no apertures"].get_phase_space(), outs["30 mm pipes"].get_phase_space())
    times = {name: float("inf") for name in lines}
    cpu = dict(times)
    load = os.getloadavg()[0]
    for _ in range(rounds):
        for name, line in lines.items():
            c0 = time.process_time()
            times[name] = min(times[name], best(lambda: line.track(beam), 1))
            cpu[name] = min(cpu[name], time.process_time() - c0)
    print("lattice_apertures: %d protons through %d elements, %d threads, %s; load average %.2f -> %.2f"
          % (n, lines["no apertures"].size(), V.cvar.number_of_threads, processor(), load, os.getloadavg()[0]))
    for name, t in times.items():
        print("  %-14s %8.4f s wall  %8.4f s processor" % (name, t, cpu[name]))
    print("  ratio (apertures / none): %.3f wall, %.3f processor   (goal <= 1.2); same particles: %s"
          % (times["30 mm pipes"] / times["no apertures"], cpu["30 mm pipes"] / cpu["no apertures"], same))


if __name__ == "__main__":
    main()
