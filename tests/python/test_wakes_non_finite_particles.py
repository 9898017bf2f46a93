"""Every binned wake and beam-loading effect refuses a selected particle
whose position, momentum or charge is not finite: a RuntimeError names the
effect and the particle, the force array given is left as it was, and a
rejected (lost) particle takes no part at all."""
import math

import numpy as np
import pytest

import Vireloc as V

PC = 6241509.0744607635


def beam_loading():
    return V.BeamLoading(3, 2.99792458e9, 2 * math.pi / 3, np.full(2, 1e4), np.full(2, 5e3), np.full(2, 0.02))


TABLE = np.array([1.0, 0.5, 0.25])
EFFECTS = [
    ("ShortRangeWakefield", lambda: V.ShortRangeWakefield(3.5e-3, 7e-3, 8.33e-3), True),
    ("ResistiveWallWake", lambda: V.ResistiveWallWake(0.01, 5.8e7), True),
    ("Wakefield_1d", lambda: V.Wakefield_1d(TABLE, TABLE, 1e-3), True),
    ("Wakefield_1d_CINT", lambda: V.Wakefield_1d_CINT(TABLE, TABLE, 1e-3), True),
    ("LongRangeWakefield", lambda: V.LongRangeWakefield(np.ones((1, 1)), np.full((1, 1), 3.9), np.full((1, 1), 7e3),
                                                         0.0, 1.0), False),
    ("BeamLoading", beam_loading, True),
]
# (attribute of a Particle, of a ParticleT, bad value)
SPOILT = [("x", "X", math.nan), ("t", "Z", math.nan), ("t", "Z", -math.inf), ("xp", "Px", math.inf),
          ("Pc", "Pz", math.nan), ("Q", "Q", math.nan), ("N", "N", math.inf)]


def bunch6d(n=6):
    X = np.zeros((n, 6))
    X[:, 0] = 0.1 * np.arange(n)
    X[:, 4] = 0.3 * np.arange(n)
    X[:, 5] = 1000.0
    return V.Bunch6d(938.272, 1e7, 1.0, X)


def bunch6dT(n=6):
    M = np.zeros((n, 10))
    M[:, 0] = 0.1 * np.arange(n)
    M[:, 4] = -0.3 * np.arange(n)
    M[:, 5] = 1000.0
    M[:, 6], M[:, 7], M[:, 8] = 938.272, 1.0, 1e7
    return V.Bunch6dT(M)


def refused(call, who, index):
    with pytest.raises(RuntimeError, match="%s: particle %s has a non-finite position, momentum or charge"
                       % (who, r"\d+" if index is None else index)):
        call()


@pytest.mark.parametrize("name, make, time_based", EFFECTS, ids=[e[0] for e in EFFECTS])
@pytest.mark.parametrize("s_attr, t_attr, bad", SPOILT, ids=["%s=%s" % (s[0], s[2]) for s in SPOILT])
def test_a_particle_that_is_not_finite_is_refused(name, make, time_based, s_attr, t_attr, bad):
    effect = make()
    b = bunch6d()
    setattr(b[2], s_attr, bad)
    setattr(b[4], s_attr, bad)
    F = np.full((6, 3), 7.0)
    refused(lambda: effect.compute_force(F, b, 0.0, 0.0), name, 2)
    assert np.all(F == 7.0)
    lone = bunch6d(1)
    setattr(lone[0], s_attr, bad)
    refused(lambda: make().compute_force(lone, 0.0, 0.0), name, 0)
    beam = V.Beam(bunch6d())
    beam.append(b, 1000.0)  # (which may order its particles anew)
    refused(lambda: make().compute_force(beam, 0.0, 0.0), name, None)
    if time_based:
        bt = bunch6dT()
        setattr(bt[3], t_attr, bad)
        refused(lambda: make().compute_force(bt, 0.0), name, 3)


@pytest.mark.parametrize("name, make, time_based", EFFECTS, ids=[e[0] for e in EFFECTS])
def test_a_lost_particle_that_is_not_finite_takes_no_part(name, make, time_based):
    good, bad = bunch6d(), bunch6d()
    for b in (good, bad):
        b[2].S_lost = 0.0
    bad[2].x = bad[2].t = math.nan
    F = make().compute_force(good, 0.0, 0.0)[0]
    assert np.all(np.isfinite(F))
    np.testing.assert_array_equal(make().compute_force(bad, 0.0, 0.0)[0], F)
