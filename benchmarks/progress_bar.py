"""The cost of the progress bar in a Jupyter kernel's stream: an 8,000-element
drift line tracked with 100 particles, with verbosity 0 and 1, into a stream
that looks like a notebook's (each write kept, as the notebook keeps every
output). Prints the best of five of each, their ratio and the writes made.
Usage: python3 progress_bar.py [elements]   (default 8000)
"""
import contextlib
import io
import sys
import time

import numpy as np

import Vireloc as V


class OutStream(io.StringIO):
    """Looks like a Jupyter kernel's stream; counts its writes."""

    writes = 0

    def write(self, text):
        OutStream.writes += 1
        return super().write(text)


OutStream.__module__ = "ipykernel.iostream"


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 8000
    lat = V.Lattice()
    for _ in range(n):
        lat.append(V.Drift(0.01))
    X = np.zeros((100, 6))
    X[:, 0] = np.linspace(-1, 1, 100)
    X[:, 5] = 1000.0
    B = V.Bunch6d(938.272, 1.0, 1.0, X)
    best = {}
    writes = {}
    for _ in range(5):
        for verbosity in (0, 1):
            lat.verbosity = verbosity
            OutStream.writes = 0
            with contextlib.redirect_stdout(OutStream()):
                t = time.perf_counter()
                lat.track(B)
                t = time.perf_counter() - t
            best[verbosity] = min(best.get(verbosity, t), t)
            writes[verbosity] = OutStream.writes
    print("%d elements: %.4f s without the bar, %.4f s with it (x%.3f), %d writes to the stream"
          % (n, best[0], best[1], best[1] / best[0], writes[1]))


if __name__ == "__main__":
    main()
