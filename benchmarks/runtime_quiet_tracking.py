"""What the message streams cost a run that writes nothing: a short wrapped
call (the module's per-call work), and tracking through a FODO line of many
thin elements, one parallel loop per element, with a small bunch (overhead
shows) and a large one. Run it with two installs of the module to compare.
Usage: python3 runtime_quiet_tracking.py [threads]   (default 4)
"""
import sys

import numpy as np

import Vireloc as V
from bunch_statistics import best


def fodo(cells):
    lat = V.Lattice()
    for _ in range(cells):
        lat.append(V.Quadrupole(0.1, 1.0))
        lat.append(V.Drift(0.4))
        lat.append(V.Quadrupole(0.1, -1.0))
        lat.append(V.Drift(0.4))
    return lat


def main():
    V.cvar.number_of_threads = int(sys.argv[1]) if len(sys.argv) > 1 else 4
    rng = np.random.default_rng(7)
    d = V.Drift(1.0)
    calls = 20000
    t = best(lambda: [d.get_length() for _ in range(calls)], repeats=15)
    print(f"wrapped call: {t / calls * 1e9:.0f} ns")
    lat = fodo(100)
    for n in (64, 100000):
        X = np.zeros((n, 6))
        X[:, :4] = rng.normal(scale=1e-3, size=(n, 4))
        X[:, 5] = 1000.0
        b = V.Bunch6d(V.cvar.protonmass, 1.0, 1.0, X)
        t = best(lambda: lat.track(b), repeats=15 if n < 1000 else 5)
        print(f"{n} particles through 400 elements: {t * 1e3:.2f} ms ({t / 400 * 1e6:.1f} us per element)")


if __name__ == "__main__":
    main()
