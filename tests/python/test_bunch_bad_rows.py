"""Bunches made from matrices refuse rows that are not particles: a number
that is not finite anywhere, and for the s-based bunch a momentum Pc that is
not greater than 0. The refusal names the first bad row, whatever the
thread count, and an existing bunch keeps what it had."""
import math

import numpy as np
import pytest

import Vireloc as V

nan, inf = math.nan, math.inf
MP = V.cvar.protonmass


def rows(n, cols):
    """n good protons of 1 GeV/c in the column layout of `cols` columns."""
    i = np.arange(n, dtype=float)
    six = np.column_stack([0.1 * i, 0.2 + 0 * i, -0.1 * i, 0.3 + 0 * i, i, 1000.0 + i])
    if cols == 6:
        return six
    if cols == 7:
        return np.column_stack([six, i])  # the ids
    extra = [np.full(n, MP), np.ones(n), np.full(n, 2.0), i][:cols - 6]
    return np.column_stack([six] + extra)


def spoiled(M, row, col, value):
    M = M.copy()
    M[row, col] = value
    return M


MAKERS = {
    "Bunch6d(M)": (8, lambda M: V.Bunch6d(M)),
    "Bunch6d(M, S) of 10 columns": (10, lambda M: V.Bunch6d(M, 1.0)),
    "Bunch6d(mass, N, Q, M)": (6, lambda M: V.Bunch6d(MP, 1e9, 1.0, M)),
    "Bunch6dT(M)": (9, lambda M: V.Bunch6dT(M)),
    "Bunch6dT(mass, N, Q, M)": (7, lambda M: V.Bunch6dT(MP, 1e9, 1.0, M)),
}
S_BASED = [k for k in MAKERS if k.startswith("Bunch6d(")]

# (makers, column, bad value): column 0 is x (X), 5 is Pc (Pz), 6 the mass, 7 Q
BAD = [(k, 0, v) for k in MAKERS for v in (nan, inf, -inf)]
BAD += [(k, 5, v) for k in S_BASED for v in (0.0, -1000.0, inf, nan)]
BAD += [(k, 5, v) for k in MAKERS if k not in S_BASED for v in (inf, nan)]
BAD += [(k, c, nan) for k in ("Bunch6d(M)", "Bunch6dT(M)") for c in (6, 7)]


@pytest.mark.parametrize("maker, col, value", BAD)
@pytest.mark.parametrize("threads", [1, 3])
def test_matrix_rows_that_are_no_particle_are_refused_naming_the_first(maker, col, value, threads):
    cols, make = MAKERS[maker]
    M = rows(1000, cols)
    M = spoiled(spoiled(M, 700, col, value), 417, col, value)  # two bad rows: 417 is named
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = threads
    try:
        with pytest.raises(RuntimeError, match=r"requires finite numbers.*row 417\b"):
            make(M)
    finally:
        V.cvar.number_of_threads = saved


@pytest.mark.parametrize("maker", list(MAKERS))
def test_good_rows_still_make_the_bunch_they_describe(maker):
    cols, make = MAKERS[maker]
    M = rows(7, cols)
    B = make(M)
    got = B.get_phase_space("%x %xp %y %yp %t %Pc") if maker in S_BASED else \
        B.get_phase_space("%X %Px %Y %Py %Z %Pz")
    np.testing.assert_array_equal(got, M[:, :6])


def test_time_based_bunches_keep_particles_at_rest():
    M = rows(3, 9)
    M[:, [1, 3, 5]] = 0.0  # Px = Py = Pz = 0
    B = V.Bunch6dT(M)
    assert len(B) == 3 and B.get_ngood() == 3
    B = V.Bunch6dT(MP, 1.0, 1.0, M[:, :6])
    assert B.get_ngood() == 3


def test_set_phase_space_refuses_and_keeps_the_bunch(capsys):
    B = V.Bunch6d(MP, 1e9, 1.0, rows(4, 6))
    before = B.get_phase_space("%x %xp %y %yp %t %Pc")
    V.Lattice().track(V.Bunch6d())  # a run starts the filter of repeated messages afresh
    capsys.readouterr()
    B.set_phase_space(spoiled(rows(4, 6), 2, 5, -1.0))
    err = capsys.readouterr().err
    assert "set_phase_space() requires finite numbers" in err and "row 2," in err
    np.testing.assert_array_equal(B.get_phase_space("%x %xp %y %yp %t %Pc"), before)

    T = V.Bunch6dT(MP, 1e9, 1.0, rows(4, 6))
    before = T.get_phase_space("%X %Px %Y %Py %Z %Pz")
    with pytest.raises(RuntimeError, match="row 1,"):
        T.set_phase_space(spoiled(rows(4, 6), 1, 2, nan))
    np.testing.assert_array_equal(T.get_phase_space("%X %Px %Y %Py %Z %Pz"), before)


def test_append_of_bad_rows_keeps_the_bunch():
    B = V.Bunch6d(rows(3, 8))
    with pytest.raises(RuntimeError, match="row 0,"):
        B.append(spoiled(rows(2, 8), 0, 5, 0.0))
    assert len(B) == 3


@pytest.mark.parametrize("make", [
    lambda: V.Bunch6d(nan, 1.0, 1.0, rows(2, 6)),
    lambda: V.Bunch6d(MP, inf, 1.0, rows(2, 6)),
    lambda: V.Bunch6dT(MP, 1.0, nan, rows(2, 6)),
    lambda: V.Bunch6d(rows(2, 8), nan),
])
def test_species_and_position_that_are_not_finite_are_refused(make):
    with pytest.raises(RuntimeError, match="requires a finite|requires finite"):
        make()
