"""How soon Ctrl-C stops Volume.autophase of a long line: a Volume of n
one-dimensional RF maps in a row (the crest of each found by trial runs
through those before it), a child process sent SIGINT 0.7 s into the call,
and the time from the signal to the KeyboardInterrupt it raises. Each n is
run several times; the minimum and maximum are printed.
Usage: python3 volume_autophase_interrupt.py [n ...]   (default 300 400 600 1000)
       VIRELOC_BENCH_ROUNDS sets the number of runs per n (default 3).
"""
import os
import signal
import subprocess
import sys
import textwrap
import time

CHILD = textwrap.dedent(
    """
    import signal, sys, time
    import numpy as np
    import Vireloc as V

    signal.signal(signal.SIGINT, signal.default_int_handler)
    v = V.Volume()
    z = np.linspace(0.0, 300.0, 61)
    Ez = 2e7 * np.sin(np.pi * z / z[-1]) ** 2
    for k in range(int(sys.argv[1])):
        v.add(V.RF_FieldMap_1d(Ez, 0.3 / 60, -1, 1.3e9, 1), 0, 0, 0.35 * k)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 20.0
    proton = V.Bunch6dT(V.cvar.protonmass, 1.0, 1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 600.0]]))
    print("started", flush=True)
    try:
        v.autophase(proton)
        print("returned", flush=True)
    except KeyboardInterrupt:
        print("interrupted", time.monotonic(), flush=True)
    """
)


def latency(n):
    env = dict(os.environ, VIRELOC_NOSPLASH="1", VIRELOC_NO_UPDATE_CHECK="1")
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(n)], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().startswith("started"), child.stderr.read()
        time.sleep(0.7)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=600)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    for line in out.splitlines():
        if line.startswith("interrupted"):
            return float(line.split()[1]) - sent
    return float("nan")


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [300, 400, 600, 1000]
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "3"))
    for n in sizes:
        t = [latency(n) for _ in range(rounds)]
        print("%5d RF maps: Ctrl-C answered in %.2f .. %.2f s" % (n, min(t), max(t)), flush=True)


if __name__ == "__main__":
    main()
