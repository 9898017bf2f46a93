"""The Lattice's default table at scale: protons through 50 FODO cells (thick
0.5 m quadrupoles, 2 m drifts, 1 GeV/c) with the default table (a sample after
every element) and with the table off, at 1 and 8 threads, and the ratio of
the two (goal at 1e6 particles and 8 threads: at most 2.5).
Rounds interleave the cases so that all see the same load of a shared
machine; each figure is the minimum over the rounds.
Usage: python3 lattice_table.py [particles]   (default 1e6)
       VIRELOC_BENCH_ROUNDS sets the rounds (default 3).
"""
import os
import sys

import Vireloc as V
from bunch_statistics import processor, table_on_off
from runtime_small_work import fodo, protons


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1000000
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "3"))
    sampled, plain = fodo(), fodo()
    plain.set_tt_nsteps(0)
    b = V.Bunch6d(protons(n))
    elements = len(sampled)
    load = os.getloadavg()[0]
    rows = table_on_off(V, sampled, plain, b, rounds)
    print("lattice_table: %d protons through %d elements (50 FODO cells), %s; load average %.2f -> %.2f" %
          (n, elements, processor(), load, os.getloadavg()[0]))
    for T, on, off in rows:
        print("  %d thread(s): default table %8.1f ms, table off %8.1f ms, ratio %5.2f "
              "(%.2f ns a particle-element off, a sample %.2f ns a particle)" %
              (T, 1e3 * on, 1e3 * off, on / off, 1e9 * off / (n * elements), 1e9 * (on - off) / ((elements + 1) * n)))


if __name__ == "__main__":
    main()
