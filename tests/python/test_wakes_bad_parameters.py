"""Collective effects refuse parameters from which their forces would be no
numbers, where the parameters are given: each case raises with a word of the
refusal, and the effect it was asked of keeps what it had."""
import math
import re

import numpy as np
import pytest

import Vireloc as V

nan, inf = math.nan, math.inf
A, G, L = 3.5e-3, 7e-3, 8.33e-3  # iris radius, gap, period (m)
B, SIGMA = 0.01, 5.8e7           # pipe radius (m), copper (S/m)
MODES = np.array([[1.0, 0.5]])   # one cell, two modes


def modes(A=MODES, f1=np.array([[1.0, 2.0]]), Q=np.array([[1e4, 2e4]]), pol=np.array([[0.0, 90.0]])):
    return A, f1, Q, pol


def table(*values):
    return np.array(values, dtype=float)


REFUSED = [
    # (what is asked, a word of the refusal)
    (lambda: V.ShortRangeWakefield(nan, G, L), "finite and greater than 0"),
    (lambda: V.ShortRangeWakefield(1e308, G, L), "not finite numbers"),
    (lambda: V.ShortRangeWakefield(5e-324, G, L), "not finite numbers"),
    (lambda: V.ShortRangeWakefield(A, G, L).scatter_cells(nan, 0.0), "scatter_cells() requires finite widths"),
    (lambda: V.ShortRangeWakefield(A, G, L).scatter_cells(0.0, inf), "scatter_cells() requires finite widths"),
    (lambda: V.ResistiveWallWake(1e308, SIGMA), "not finite numbers"),
    (lambda: V.ResistiveWallWake(B, 5e-324), "not finite numbers"),
    (lambda: V.ResistiveWallWake(-B, SIGMA), "pipe radius that is finite and greater than 0"),
    (lambda: V.ResistiveWallWake(inf, "copper"), "pipe radius that is finite and greater than 0"),
    (lambda: V.ResistiveWallWake(B, nan), "conductivity that is finite and greater than 0"),
    (lambda: V.ResistiveWallWake(-SIGMA), "conductivity that is finite and greater than 0"),
    (lambda: V.ResistiveWallWake(B, SIGMA).w_long(nan), "w_long() requires a distance s that is a number"),
    (lambda: V.ResistiveWallWake(B, SIGMA).w_transv(nan), "w_transv() requires a distance s that is a number"),
    (lambda: V.LongRangeWakefield(*modes(A=table([inf, 1.0]))), "must be finite"),
    (lambda: V.LongRangeWakefield(*modes(A=table([1.0, -inf]))), "must be finite"),
    (lambda: V.LongRangeWakefield(*modes(Q=table([-1e4, 2e4]))), "f1 and Q not negative"),
    (lambda: V.LongRangeWakefield(*modes(f1=table([-1.0, 2.0]))), "f1 and Q not negative"),
    (lambda: V.LongRangeWakefield(*modes(f1=table([inf, 2.0]))), "must be finite"),
    (lambda: V.LongRangeWakefield(*modes(pol=table([inf, 0.0]))), "must be finite"),
    (lambda: V.LongRangeWakefield(*modes()[:3], nan, 1.0), "S_start and S_end must be finite"),
    (lambda: V.Wakefield_1d(table(1.0, nan, 0.5), 1e-3), "wake tables of finite numbers"),
    (lambda: V.Wakefield_1d(table(1.0, 0.5), table(inf, 0.0), 1e-3), "wake tables of finite numbers"),
    (lambda: V.Wakefield_1d_CINT(table(-inf, 0.5), 1e-3), "Wakefield_1d_CINT requires wake tables"),
    (lambda: V.StoppingPower(36.08, 7.42, 13.4, 1.0, -75.0), "mean excitation energy"),
]


@pytest.mark.parametrize("make, word", REFUSED)
def test_parameters_whose_forces_are_no_numbers_are_refused_where_given(make, word):
    with pytest.raises(RuntimeError, match=re.escape(word)):
        make()


def test_refused_cell_scatter_draws_nothing_and_keeps_the_wake():
    w = V.ShortRangeWakefield(A, G, L)
    ref = w.w_transv(-1e-3)
    V.rng_set_seed(7)
    first = V.rng_uniform(0.0, 1.0)
    V.rng_set_seed(7)
    with pytest.raises(RuntimeError):
        w.scatter_cells(nan, 1.0)
    assert V.rng_uniform(0.0, 1.0) == first  # no number was drawn
    assert w.w_transv(-1e-3) == ref


def test_what_is_physical_stays_allowed():
    # NaN leaves a mode out and a Q of 0 too; a NaN radius is the element's.
    w = V.LongRangeWakefield(*modes(A=table([nan, 1.0]), Q=table([1e4, 0.0])))
    assert w.w_transv(-0.3) == 0.0
    assert math.isfinite(V.ResistiveWallWake(B, SIGMA).w_long(-1e-3))
    assert repr(V.ResistiveWallWake(SIGMA)) == "<ResistiveWallWake: radius from the element, 5.8e+07 S/m, 63 bins>"
    assert V.Wakefield_1d(table(0.0, 0.0), 1e-3).w_long(-1e-3) == 0.0
    w = V.ShortRangeWakefield(A, G, L)
    w.scatter_cells(0.0, 0.0)
    assert math.isfinite(w.w_long(-1e-3))
