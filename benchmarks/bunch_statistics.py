"""Bunch statistics from Python: get_info of a Gaussian bunch (s-based and time-based) against
NumPy's mean plus 6 x 6 covariance of the same six columns held in an existing
array, and the cost of one transport-table sample (100 Drift(1.0) in a Lattice
with the default table, a sample after every element, against the same line
with the table off, per sample) against one bunch.drift(1.0) call. Every
figure is the minimum over rounds that run all of them in turn, so that all
see the same load of a shared machine; the ratios are taken within one run,
for each thread count of the library (NumPy keeps its own BLAS threads).
bunch_statistics.cc gives the ratio to a plain read pass over the particle
array.
Usage: python3 bunch_statistics.py [particles [threads ...]]   (default 1e6, 2 and 8)
       VIRELOC_BENCH_ROUNDS sets the number of rounds (default 9).
"""
import os
import sys
import time

import numpy as np

import Vireloc as V


def processor():
    """The processor's name and its widest vector set, as Linux reports them."""
    name, flags = "unknown processor", set()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key.strip() == "model name" and name == "unknown processor":
                    name = value.strip()
                elif key.strip() == "flags" and not flags:
                    flags = set(value.split())
    except OSError:
        pass
    vectors = "AVX-512" if "avx512f" in flags else "AVX2" if "avx2" in flags else "no AVX2"
    return "%s (%s)" % (name, vectors)


def best(f, repeats=9):
    t = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


def table_on_off(V, sampled, plain, bunch, rounds, threads=(1, 8)):
    """(threads, time with, time without) per thread count: the minimum times
    of sampled.track(bunch) (the default table) and plain.track(bunch) (table
    off) over rounds that run every case in turn."""
    times = {}
    for _ in range(rounds):
        for T in threads:
            V.cvar.number_of_threads = T
            for name, line in (("on", sampled), ("off", plain)):
                times[name, T] = min(times.get((name, T), float("inf")), best(lambda: line.track(bunch), 1))
    return [(T, times["on", T], times["off", T]) for T in threads]


def best_interleaved(fs, rounds):
    """Minimum time of each f in fs over rounds that run them in turn."""
    t = [float("inf")] * len(fs)
    for _ in range(rounds):
        for k, f in enumerate(fs):
            t[k] = min(t[k], best(f, 1))
    return t


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1000000
    threads = [int(a) for a in sys.argv[2:]] or [2, 8]
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "9"))
    rng = np.random.default_rng(12345)
    M = np.empty((n, 8))
    M[:, 0] = rng.normal(size=n)
    M[:, 1] = 0.3 * M[:, 0] + rng.normal(size=n)
    M[:, 2] = 2 * rng.normal(size=n)
    M[:, 3] = rng.normal(size=n)
    M[:, 4] = rng.normal(size=n)
    M[:, 5] = 100 * (1 + 1e-3 * rng.normal(size=n))
    M[:, 6] = 0.51099895
    M[:, 7] = -1
    b = V.Bunch6d(M)
    bt = V.Bunch6dT(b)
    moving = V.Bunch6d(M)  # the drift calls move their own bunch
    A = np.ascontiguousarray(M[:, :6])  # the existing array NumPy summarises
    sampled, plain = V.Lattice(), V.Lattice()
    for _ in range(100):
        sampled.append(V.Drift(1.0))
        plain.append(V.Drift(1.0))
    plain.set_tt_nsteps(0)
    samples = 101  # the entrance and one after every element
    print("%s; %d particles, minima of %d alternating rounds" % (processor(), n, rounds))
    for t in threads:
        V.cvar.number_of_threads = t
        t_info, t_infoT, t_numpy, t_drift, t_off, t_table = best_interleaved(
            [lambda: b.get_info(), lambda: bt.get_info(), lambda: (A.mean(axis=0), np.cov(A, rowvar=False)),
             lambda: moving.drift(1.0), lambda: plain.track(b), lambda: sampled.track(b)], rounds)
        t_sample = (t_table - t_off) / samples
        print("%d threads: get_info %7.2f ms (time-based %7.2f ms)   numpy mean + cov %7.2f ms   ratio %.3f (%.2f)"
              % (t, 1e3 * t_info, 1e3 * t_infoT, 1e3 * t_numpy, t_info / t_numpy, t_infoT / t_numpy))
        print("           100 Drift(1.0) in a Lattice: default table %7.1f ms, table off %7.1f ms;"
              " one sample %6.2f ms = %.2f x bunch.drift(1.0) (%6.2f ms)"
              % (1e3 * t_table, 1e3 * t_off, 1e3 * t_sample, t_sample / t_drift, 1e3 * t_drift))


if __name__ == "__main__":
    main()
