"""Cost of a field written in Python: one director call (a Python get_field
returning a constant field) per particle and integrator evaluation, for
1e4 particles through an element of 10 steps. The same field in the library
(ConstantField, same integrator and steps) is timed in the same run, on one
thread and on all of them; the overhead per call is the difference on one
thread divided by the number of calls."""
import os
import time
import timeit

import numpy as np

import Vireloc as V

N, STEPS, L, REPEAT = 10_000, 10, 1.0, 3
E0, B0 = np.zeros(3), np.array([0.0, 0.05, 0.0])


class PythonField(V.UserField):
    def get_field(self, x, y, z, t):
        return (E0, B0)


class CountingField(PythonField):
    calls = 0

    def get_field(self, x, y, z, t):
        CountingField.calls += 1
        return (E0, B0)


def bunch():
    rng = np.random.default_rng(1)
    X = np.zeros((N, 6))
    X[:, 0] = rng.normal(0, 1, N)
    X[:, 1] = rng.normal(0, 1, N)
    X[:, 2] = rng.normal(0, 1, N)
    X[:, 3] = rng.normal(0, 1, N)
    X[:, 5] = 100.0
    return V.Bunch6d(0.51099895, 1e9, -1.0, X)


def lattice(element):
    element.set_nsteps(STEPS)
    lat = V.Lattice()
    lat.append(element)
    return lat


def best(lat, B):
    times = []
    for _ in range(REPEAT):
        t = time.perf_counter()
        lat.track(B)
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    B = bunch()
    lattice(CountingField(L)).track(B)
    calls = CountingField.calls
    constant = V.ConstantField(L)
    constant.set_static_Bfield(*B0)
    threads = V.cvar.number_of_threads
    t_python = best(lattice(PythonField(L)), B)
    V.cvar.number_of_threads = 1
    t_library_1 = best(lattice(constant), B)
    V.cvar.number_of_threads = threads
    t_library_n = best(lattice(constant), B)
    f = PythonField(L)
    t_bare = min(timeit.repeat("g(0.0, 0.0, 0.0, 0.0)", globals={"g": f.get_field}, number=200_000,
                               repeat=3)) / 200_000
    print(f"particles {N}, steps {STEPS}, get_field calls {calls} ({calls / N / STEPS:.1f} per particle and step)")
    print(f"Python field (calling thread):     {t_python * 1e3:9.2f} ms")
    print(f"library field, 1 thread:           {t_library_1 * 1e3:9.2f} ms")
    print(f"library field, {threads} threads:          {t_library_n * 1e3:9.2f} ms")
    print(f"per director call:                 {(t_python - t_library_1) / calls * 1e9:9.1f} ns")
    print(f"bare Python call of the method:    {t_bare * 1e9:9.1f} ns")
    print(f"ratio director call / bare call:   {(t_python - t_library_1) / calls / t_bare:9.2f}")


if __name__ == "__main__":
    os.environ.setdefault("VIRELOC_NOSPLASH", "1")
    main()
