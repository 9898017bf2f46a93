"""Bounds on the steps a run takes: the Volume's step and period options,
the transport table a period asks for, the adaptive step budget shared by
the particles of an element's step, the step count of an undulator, and the
loss of particles whose coordinates stop being numbers."""
import math
import time

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
NAN, INF = float("nan"), float("inf")


def s_bunch(n, P=100.0, xp=None):
    M = np.zeros((n, 6))
    M[:, 5] = P
    if xp is not None:
        M[:, 1] = xp
    return V.Bunch6d(ME, 1.0, -1.0, M)


def field_volume(L=1.0):
    v = V.Volume()
    v.add(V.ConstantField(L), 0, 0, 0)
    return v


def bunch_t(n=3, Pz=10.0):
    M = np.zeros((n, 10))
    M[:, 0] = np.linspace(-1.0, 1.0, n)
    M[:, 5] = Pz
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    return V.Bunch6dT(M)


# ---- the Volume's options ----

BAD_OPTIONS = [("dt_mm", NAN), ("tt_dt_mm", -1.0), ("tt_dt_mm", NAN), ("tt_dt_mm", INF), ("sc_dt_mm", NAN),
               ("sc_dt_mm", -0.5), ("cfx_dt_mm", INF), ("cfx_dt_mm", -INF), ("wp_dt_mm", -2.0), ("wp_dt_mm", NAN)]


@pytest.mark.parametrize("name, value", BAD_OPTIONS)
@pytest.mark.parametrize("holder", [V.Volume, V.TrackingOptions])
def test_a_step_or_period_no_run_can_take_is_refused_and_changes_nothing(holder, name, value, capsys):
    o = holder()
    before = getattr(o, name)
    setattr(o, name, value)
    assert getattr(o, name) == before
    err = capsys.readouterr().err
    assert "TrackingOptions.%s: %s is not a" % (name, ("%g" % value).replace("inf", "inf")) in err
    assert "nothing is changed" in err


@pytest.mark.parametrize("name, value", [("dt_mm", -1.0), ("dt_mm", INF), ("dt_mm", -INF), ("dt_mm", 0.0),
                                         ("tt_dt_mm", 2.5), ("sc_dt_mm", 0.0), ("cfx_dt_mm", 1e-3),
                                         ("wp_dt_mm", 10.0)])
def test_the_steps_and_periods_a_run_can_take_are_kept(name, value, capsys):
    v = V.Volume()
    setattr(v, name, value)
    assert getattr(v, name) == value
    assert capsys.readouterr().err == ""


def test_a_table_period_too_short_for_memory_is_refused_before_tracking(capsys):
    v = field_volume()
    v.tt_dt_mm = 1e-9  # a crossing of 1 m needs 1e12 rows
    b = bunch_t()
    t = time.time()
    out = v.track(b)
    assert time.time() - t < 2.0
    np.testing.assert_array_equal(out.get_phase_space(), b.get_phase_space())
    assert np.size(v.get_transport_table("%t")) == 0
    err = capsys.readouterr().err
    assert "tt_dt_mm = 1e-09 mm/c asks for 1e+12 transport-table rows" in err
    assert "more than memory can hold" in err and "Tracking isn't performed." in err
    # A finite end time bounds the table instead of the crossing.
    v.t_max_mm = 1e-6
    v.track(b)
    assert capsys.readouterr().err == ""
    # In a lattice, the run stops.
    v.t_max_mm = INF
    L = V.Lattice()
    L.append_ref(v)
    L.track(s_bunch(3))
    assert L.was_interrupted()
    assert "transport-table rows" in capsys.readouterr().err


def test_a_period_and_a_table_that_fit_still_sample(capsys):
    v = field_volume(0.1)
    v.tt_dt_mm = 10.0
    v.track(bunch_t(Pz=1000.0))
    assert np.ravel(v.get_transport_table("%t")).size >= 10
    assert capsys.readouterr().err == ""


# ---- the adaptive step budget of an element's step ----

@pytest.mark.parametrize("algorithm", ["rk2", "rkf45"])
@pytest.mark.parametrize("threads", [1, 2])
def test_the_first_failed_particle_ends_the_step_of_the_others(algorithm, threads, capsys):
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = threads
    try:
        d = V.Drift(0.01)
        d.set_static_Efield(1e15, 0.0, 0.0)
        d.set_odeint_algorithm(algorithm)
        L = V.Lattice()
        L.append(d)
        t = time.time()
        # Each particle alone would take its own million steps: minutes for all.
        L.track(s_bunch(1000))
        elapsed = time.time() - t
    finally:
        V.cvar.number_of_threads = saved
    assert L.was_interrupted()
    err = capsys.readouterr().err
    assert "a particle took more adaptive steps than allowed" in err and "tracking is interrupted" in err
    assert elapsed < 10.0


def test_a_step_without_failure_gives_the_same_bits_at_any_thread_count():
    def run(threads):
        saved = V.cvar.number_of_threads
        V.cvar.number_of_threads = threads
        try:
            d = V.Drift(0.2)
            d.set_static_Efield(1e6, 0.0, 2e7)
            d.set_odeint_algorithm("rkf45")
            L = V.Lattice()
            L.append(d)
            return L.track(s_bunch(64, xp=np.linspace(-2, 2, 64))).get_phase_space()
        finally:
            V.cvar.number_of_threads = saved

    np.testing.assert_array_equal(run(1), run(3))


# ---- the undulator's step count ----

def test_an_undulator_whose_steps_do_not_fit_a_count_is_refused():
    with pytest.raises(RuntimeError, match=r"number of periods whose steps fit .*2e\+09 periods need 2e\+10"):
        V.Undulator(0.03, 1.0, 2e9)
    # Ten steps per period up to the largest count.
    assert V.Undulator(0.03, 1.0, 214748364.7).get_nsteps() == 2**31 - 1
    assert V.Undulator(0.03, 1.0, 12.5).get_nsteps() == 125


# ---- particles whose coordinates stop being numbers ----

@pytest.mark.parametrize("placed", ["aligned", "offset"])
@pytest.mark.parametrize("road", ["blocks", "steps"])
@pytest.mark.parametrize("element", ["SBend", "Drift"])
def test_a_particle_whose_coordinates_overflow_is_lost_where_its_step_began(element, road, placed):
    e = V.SBend(1.0, 0.1, -100.0) if element == "SBend" else V.Drift(1.0)
    e.set_length(1e308)
    if road == "steps":
        e.set_tt_nsteps(1)  # tracked step by step, not block by block
    L = V.Lattice()
    if placed == "offset":
        L.append(e, 0.001, 0.0, 0.0)
    else:
        L.append(e)
    out = L.track(s_bunch(9, xp=np.linspace(-1.0, 1.0, 9)))
    lost = L.get_lost_particles()
    assert out.get_ngood() == 0 and out.size() == 0
    assert lost.shape[0] == 9
    # At the element's entrance, not without a place; through an offset,
    # which cannot bring such a particle back to the line, at its exit.
    assert np.all(lost[:, 6] == (0.0 if placed == "aligned" else 1e308))


def test_a_long_finite_run_loses_nothing():
    L = V.Lattice()
    L.append(V.SBend(1e3, 0.1, -100.0))
    L.append(V.Drift(1e6))
    out = L.track(s_bunch(9, xp=np.linspace(-1.0, 1.0, 9)))
    assert out.get_ngood() == 9
    assert np.all(np.isfinite(out.get_phase_space()))
    assert math.isfinite(out.get_info().mean_x)
