"""Cost of a loaded train in a Volume against its length: trains of 100
electrons a bunch, kicks and rk4 steps every mm/c, given as s-based bunches
that enter one after another, the run ending when the last has left.
  TW: `BeamLoading` (30 cells, 2.99792458 GHz, 2 pi / 3, Q 1e4, R/Q 5000
      ohm/m, vg 0.01 c) on a 1 m drift, 1 nC bunches 100 mm/c apart, 100 MeV/c;
  SW: `BeamLoadingSW` (Q 1000, R/Q 1000 ohm/m) on a 4-cell pi-mode 1.3 GHz
      map at 1 MV/m, 1 nC bunches two RF periods apart, 200 MeV/c.
Each train is also run through the same Volume without the loading: the
difference is the loading's own cost. Printed per train: seconds with and
without the loading, the difference, and the ratio of each to the 5-bunch
train's (the train grows by n / 5).
Usage: python3 wakes_loaded_train.py [n ...]   (default 2 5 20 40)
       VIRELOC_NUMBER_OF_THREADS sets the threads (the figures: 2).
"""
import math
import sys
import time

import numpy as np

import Vireloc as V

ME = 0.51099895
E_CHARGE = 1.602176634e-19
C_MM = 299792458.0 * 1000.0


def tw_case(loaded):
    d = V.Drift(1.0)
    if loaded:
        d.add_collective_effect(V.BeamLoading(30, 2.99792458e9, 2 * math.pi / 3, np.full(4, 1e4),
                                              np.full(4, 5000.0), np.full(4, 0.01)))
    return d, 1000.0, 100.0, 100.0


def sw_case(loaded):
    lc = C_MM / 1.3e9 / 2.0  # mm
    n = 400
    z = np.linspace(0.0, 4 * lc, n + 1)
    cell = np.minimum(np.floor(z / lc), 3)
    m = V.RF_FieldMap_1d(1e6 * np.where(cell % 2 == 0, 1.0, -1.0) + 0j, 4 * lc / 1000.0 / n, -1, 1.3e9, 1)
    m.set_t0(0.0)
    m.set_phi(math.pi / 2)
    if loaded:
        m.add_collective_effect(V.BeamLoadingSW(m, 1000.0, 1000.0, 4, ME, -1.0, 20.0))
    return m, 4 * lc, 4 * lc, 200.0


def run(element, length, spacing, P, n_bunches):
    v = V.Volume()
    v.add(element, 0.0, 0.0, 0.0)
    v.set_s1(length / 1000.0)
    v.odeint_algorithm = "rk4"
    v.dt_mm = v.cfx_dt_mm = 1.0
    v.t_max_mm = n_bunches * spacing + length + 20.0
    X = np.zeros((100, 6))
    X[:, 0] = np.linspace(-0.2, 0.2, 100)
    X[:, 5] = P
    beam = V.Beam(n_bunches, V.Bunch6d(ME, 1e-9 / E_CHARGE, -1.0, X), spacing)
    start = time.perf_counter()
    v.track(beam)
    return time.perf_counter() - start


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [2, 5, 20, 40]
    for name, case in (("TW", tw_case), ("SW", sw_case)):
        start = time.perf_counter()
        loaded = case(True)
        print(f"{name}: loading built in {time.perf_counter() - start:.1f} s", flush=True)
        bare = case(False)
        print(" bunches  loaded s  bare s  loading s  loaded/loaded(5)  bare/bare(5)", flush=True)
        figures = {}
        for n in sizes:
            t_loaded, t_bare = run(*loaded, n), run(*bare, n)
            figures[n] = (t_loaded, t_bare)
            ref = figures.get(5)
            ratios = f"{t_loaded / ref[0]:16.2f}  {t_bare / ref[1]:12.2f}" if ref else f"{'':16}  {'':12}"
            print(f"{n:8d}  {t_loaded:8.2f}  {t_bare:6.2f}  {t_loaded - t_bare:9.2f}  {ratios}", flush=True)


if __name__ == "__main__":
    main()
