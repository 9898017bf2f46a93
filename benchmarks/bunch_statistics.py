"""Bunch statistics from Python: get_info of a Gaussian bunch (s-based and time-based) against
NumPy's mean plus 6 x 6 covariance of the same six columns held in an existing
array, measured in the same run for each thread count of the library (NumPy
keeps its own BLAS threads). bunch_statistics.cc gives the ratio to a plain
read pass over the particle array.
Usage: python3 bunch_statistics.py [particles [threads ...]]   (default 1e6, 2 and 8)
"""
import sys
import time

import numpy as np

import Vireloc as V


def best(f, repeats=9):
    t = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        f()
        t = min(t, time.perf_counter() - t0)
    return t


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 1000000
    threads = [int(a) for a in sys.argv[2:]] or [2, 8]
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
    A = np.ascontiguousarray(M[:, :6])  # the existing array NumPy summarises
    print("%d particles" % n)
    for t in threads:
        V.cvar.number_of_threads = t
        t_info = best(lambda: b.get_info())
        t_infoT = best(lambda: bt.get_info())
        t_numpy = best(lambda: (A.mean(axis=0), np.cov(A, rowvar=False)))
        print("%d threads: get_info %7.2f ms (time-based %7.2f ms)   numpy mean + cov %7.2f ms   ratio %.2f (%.2f)"
              % (t, 1e3 * t_info, 1e3 * t_infoT, 1e3 * t_numpy, t_info / t_numpy, t_infoT / t_numpy))


if __name__ == "__main__":
    main()
