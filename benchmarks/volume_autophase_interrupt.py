"""How soon Ctrl-C stops Volume.autophase of a long line: a Volume of n
one-dimensional RF maps in a row (the crest of each found by trial runs
through those before it), a child process sent SIGINT 0.7 s into the call,
and the time from the signal to the KeyboardInterrupt it raises. The child
and its driver are those of tests/python/test_runtime_interrupts.py, so the
figure is that of the test. Each n is run several times; the minimum and
maximum are printed.
Usage: python3 volume_autophase_interrupt.py [n ...]   (default 300 400 600 1000)
       VIRELOC_BENCH_ROUNDS sets the number of runs per n (default 3).
"""
import os
import runpy
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1] / "tests" / "python" / "test_runtime_interrupts.py"


def driver():
    """The interrupt test's namespace: its child script and its driver."""
    return runpy.run_path(str(TESTS))


def main():
    sizes = [int(a) for a in sys.argv[1:]] or [300, 400, 600, 1000]
    rounds = int(os.environ.get("VIRELOC_BENCH_ROUNDS", "3"))
    m = driver()
    for n in sizes:
        t = []
        for _ in range(rounds):
            sent, lines, err, code = m["interrupt_child"](str(n), 0, "plain", m["AUTOPHASE_CHILD"], timeout=600)
            stopped = [float(l.split()[1]) for l in lines if l.startswith("interrupted")]
            t.append(stopped[0] - sent if stopped else float("nan"))
        print("%5d RF maps: Ctrl-C answered in %.2f .. %.2f s" % (n, min(t), max(t)), flush=True)


if __name__ == "__main__":
    main()
