"""The time-based push at scale: a Volume holding one ideal solenoid (2 m,
0.5 T, no radius: B uniform inside its length), 1e6 electrons of 10 MeV/c
inside it, 100 steps of 1 mm/c with "leapfrog" and with "analytic", next to
a NumPy Boris pusher written for the same field (a vectorised loop over the
same arrays, the field looked up as "inside the length or not"). Figures in
ns per particle-step, minimum over rounds; ratio = Volume / NumPy on one
thread, and the Volume's speed-up from 1 to 8 threads (goals: at most 0.8,
at least 7). Rounds interleave everything so that all see the same load.
Usage: python3 volume_push.py [particles [steps]]   (defaults 1e6, 100)
       VIRELOC_BENCH_ROUNDS sets the number of rounds (default 3).
"""
import os

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")  # no idle NumPy threads spinning beside the pool
import sys

import numpy as np

import Vireloc as V
from bunch_statistics import best, processor

ME = 0.51099895
C = 299792458.0
L, B, PZ, DT = 2.0, 0.5, 10.0, 1.0


def electrons(n):
    rng = np.random.default_rng(1)
    M = np.zeros((n, 10))
    M[:, 0], M[:, 2] = rng.normal(0, 1.0, n), rng.normal(0, 1.0, n)
    M[:, 1], M[:, 3] = rng.normal(0, 0.1, n), rng.normal(0, 0.1, n)
    M[:, 4] = 500.0 + rng.normal(0, 1.0, n)
    M[:, 5] = PZ * (1 + 1e-3 * rng.normal(0, 1.0, n))
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    return M


def volume(algorithm, steps):
    v = V.Volume()
    v.add(V.Solenoid(L, B, 0.0), 0, 0, 0)
    v.odeint_algorithm = algorithm
    v.dt_mm = DT
    v.t_max_mm = steps * DT
    return v


def numpy_boris(M, steps, Q=-1.0):
    """Boris push of the rows X Px Y Py Z Pz through Bz = B for 0 <= Z <= 1000 L."""
    x, y, z = M[:, 0].copy(), M[:, 2].copy(), M[:, 4].copy()
    px, py, pz = M[:, 1].copy(), M[:, 3].copy(), M[:, 5].copy()
    k = Q * DT / 2e9 * C * B
    for _ in range(steps):
        E = np.sqrt(ME * ME + px * px + py * py + pz * pz)
        t = np.where((z >= 0.0) & (z <= 1000.0 * L), k / E, 0.0)
        s = 2.0 * t / (1.0 + t * t)
        ux, uy = px + py * t, py - px * t
        px, py = px + uy * s, py - ux * s
        f = DT / E
        x += px * f
        y += py * f
        z += pz * f
    return np.column_stack([x, px, y, py, z, pz])


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1000000
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "3"))
    M = electrons(n)
    bunch = V.Bunch6dT(M)
    load = os.getloadavg()[0]
    work = float(n) * steps
    runs = [("numpy Boris", 1, lambda: numpy_boris(M, steps))]
    for algorithm in ("leapfrog", "analytic"):
        v = volume(algorithm, steps)
        for c in (1, 8):
            runs.append((algorithm, c, (lambda v=v, c=c: (setattr(V.cvar, "number_of_threads", c), v.track(bunch)))))
    times = [float("inf")] * len(runs)
    for _ in range(rounds):
        for k, (_, _, f) in enumerate(runs):
            times[k] = min(times[k], best(f, 1))
    V.cvar.number_of_threads = 8
    out = volume("leapfrog", steps).track(bunch).get_phase_space("%X %Px %Y %Py %Z %Pz")
    ref = numpy_boris(M, steps)
    print("volume_push: %d electrons, %d steps, %s; load average %.2f -> %.2f" %
          (n, steps, processor(), load, os.getloadavg()[0]))
    numpy_ns = 1e9 * times[0] / work
    print("  %-12s %8s %12s %10s %8s" % ("push", "threads", "ns/part-step", "/ numpy", "speed-up"))
    print("  %-12s %8d %12.2f %10.2f" % ("numpy Boris", 1, numpy_ns, 1.0))
    for k in range(1, len(runs), 2):
        t1, t8 = times[k], times[k + 1]
        print("  %-12s %8d %12.2f %10.2f" % (runs[k][0], 1, 1e9 * t1 / work, 1e9 * t1 / work / numpy_ns))
        print("  %-12s %8d %12.2f %10.2f %8.2f" % (runs[k][0], 8, 1e9 * t8 / work, 1e9 * t8 / work / numpy_ns, t1 / t8))
    print("  leapfrog against the NumPy Boris push: largest |dX| %.3g mm, |dPx| %.3g MeV/c" %
          (np.max(np.abs(out[:, 0] - ref[:, 0])), np.max(np.abs(out[:, 1] - ref[:, 1]))))


if __name__ == "__main__":
    main()
