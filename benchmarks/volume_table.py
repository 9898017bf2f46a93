"""A Volume's transport table: electrons (100 MeV/c, Gaussian) through a
uniform solenoid field (a ConstantField with Bz, 1 m), 100 leapfrog steps,
with a table row every step and with the table off; the cost of a row per
particle against a get_info of the same bunch (goal: a row within 1.5x of a
get_info), for each table selection, at 1 and 8 threads.
Rounds interleave the cases so that all see the same load of a shared
machine; each figure is the minimum over the rounds.
Usage: python3 volume_table.py [particles]   (default 2e5)
       VIRELOC_BENCH_ROUNDS sets the rounds (default 3).
"""
import os
import sys

import numpy as np

import Vireloc as V
from bunch_statistics import best, processor

ME = 0.51099895
STEPS = 100


def electrons(n, P=100.0, seed=7):
    rng = np.random.default_rng(seed)
    M = np.zeros((n, 10))
    M[:, 0:6] = rng.normal(size=(n, 6)) * [1.0, 0.01 * P, 1.0, 0.01 * P, 1.0, 1e-3 * P]
    M[:, 5] += P
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    return V.Bunch6dT(M)


def volume(rows, select="all"):
    c = V.ConstantField(1.0)
    c.set_static_Bfield(0.0, 0.0, 0.5)
    v = V.Volume()
    v.add(c, 0, 0, 0)
    v.odeint_algorithm = "leapfrog"
    v.dt_mm = 1.0
    v.t_max_mm = STEPS * v.dt_mm
    v.tt_dt_mm = v.dt_mm if rows else 0.0
    v.tt_select = select
    return v


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 200000
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "3"))
    b = electrons(n)
    selections = ("all", "active")
    cases = [("table off", volume(False))] + [("a row every step, '%s'" % s, volume(True, s)) for s in selections]
    times, info = {}, {}
    rows = {}
    load = os.getloadavg()[0]
    for _ in range(rounds):
        for T in (1, 8):
            V.cvar.number_of_threads = T
            info[T] = min(info.get(T, float("inf")), best(lambda: b.get_info(), 5))
            for name, v in cases:
                times[name, T] = min(times.get((name, T), float("inf")), best(lambda: v.track(b), 1))
                table = v.get_transport_table("%t %mean_X")
                rows[name] = 0 if name == "table off" else len(table) if isinstance(table, np.ndarray) else len(table[0])
    print("volume_table: %d electrons, %d leapfrog steps in a uniform Bz, %s; load average %.2f -> %.2f" %
          (n, STEPS, processor(), load, os.getloadavg()[0]))
    for T in (1, 8):
        off = times["table off", T]
        print("  %d thread(s): get_info %.2f ns a particle; table off %.1f ms (%.2f ns a particle-step)" %
              (T, 1e9 * info[T] / n, 1e3 * off, 1e9 * off / (n * STEPS)))
        for name, _ in cases[1:]:
            row = (times[name, T] - off) / rows[name]
            print("    %-28s %8.1f ms, %d rows, a row %.2f ns a particle = %.2f get_info" %
                  (name, 1e3 * times[name, T], rows[name], 1e9 * row / n, row / info[T]))


if __name__ == "__main__":
    main()
