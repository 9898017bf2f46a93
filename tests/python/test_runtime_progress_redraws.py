"""The progress bar in a notebook is redrawn a few times a second, not once
per element: a long line gives a handful of outputs, ending with the whole
bar."""
import contextlib
import io
import time

import numpy as np

import Vireloc as V


class OutStream(io.StringIO):
    """Looks like a Jupyter kernel's stream; keeps each write apart."""

    def __init__(self):
        super().__init__()
        self.parts = []

    def write(self, text):
        self.parts.append(text)
        return super().write(text)


OutStream.__module__ = "ipykernel.iostream"


def test_a_long_line_redraws_the_bar_a_few_times_a_second():
    lat = V.Lattice()
    for _ in range(4000):
        lat.append(V.Drift(0.01))
    lat.verbosity = 1
    out = OutStream()
    B = V.Bunch6d(938.272, 1.0, 1.0, np.array([[0.0, 0, 0, 0, 0, 1000.0]]))
    with contextlib.redirect_stdout(out):
        start = time.perf_counter()
        lat.track(B)
        elapsed = time.perf_counter() - start
    bars = [p for p in out.parts if "%" in p]
    assert len(bars) <= 3 + 4 * elapsed, (len(bars), elapsed)
    assert out.getvalue().startswith("info: tracking in progress...\n\r[")
    assert bars[-1].endswith("100.0%") and out.getvalue().endswith("100.0%\n")
