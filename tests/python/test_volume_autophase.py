"""Autophase of a Volume from Python: RF maps in a row put on crest (checked
against a fine manual phase scan of each map), Screen reference times from
the final run, the forms of the call and its messages."""
import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
F_RF = 1.3e9
K = 2 * np.pi * F_RF / 2.99792458e11  # rad/mm


def bell_map(length=0.3, E0=2e7, n=121):
    z = np.linspace(0.0, length * 1000.0, n)
    Ez = E0 * np.sin(np.pi * z / z[-1]) ** 2
    m = V.RF_FieldMap_1d_CINT(Ez, length / (n - 1), -1, F_RF, 1)
    return m


def proton_t(Pz):
    return V.Bunch6dT(MP, 1.0, 1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, Pz]]))


def line(n_maps=2, gap=0.05):
    v = V.Volume()
    z = 0.0
    for k in range(n_maps):
        m = bell_map()
        m.set_name("RF%d" % k)
        v.add(m, 0, 0, z)
        z += 0.3 + gap
    v.odeint_algorithm = "rk4"
    v.dt_mm = 5.0
    return v


def final_momentum(v, bunch):
    v.track(bunch)
    return v.get_bunch_at_s1().get_phase_space("%Pc")[0, 0]


def test_slow_protons_through_two_maps_land_on_the_crest_of_a_fine_scan():
    # At beta ~ 0.5 the arrival at the second map depends on the first one's gain.
    v = line(2)
    v[0].set_phid(20.0)
    v[1].set_phid(-15.0)
    P = v.autophase(proton_t(600.0))
    assert [m.get_phid() for m in v] == pytest.approx([20.0, -15.0])
    assert final_momentum(v, proton_t(600.0)) == pytest.approx(P, rel=1e-12)
    for m in v:
        m.set_phid(0.0)
    P_crest = final_momentum(v, proton_t(600.0))
    assert P_crest > P
    # Each map in turn, the other one on crest: phi = 0 is the best of the scan.
    for m in v:
        degrees = np.linspace(-3.0, 3.0, 31)
        scan = []
        for d in degrees:
            m.set_phid(d)
            scan.append(final_momentum(v, proton_t(600.0)))
        m.set_phid(0.0)
        assert abs(degrees[int(np.argmax(scan))]) <= 360.0 / 1000.0 + 0.2
        assert P_crest >= max(scan) - 1e-9 * P_crest
    # Nothing left to phase: a second call only makes the final run.
    assert v.autophase(proton_t(600.0)) == pytest.approx(P_crest, rel=1e-12)


def test_screens_take_their_times_from_the_final_run(capsys, monkeypatch):
    monkeypatch.setenv("COLUMNS", "40")
    v = line(1)
    v.add(V.Drift(0.2), 0, 0, 0.3)
    s = V.Screen()
    s.set_time_window(1.0)
    v.add_ref(s, 0, 0, 0.4)
    v.verbosity = 1
    b = proton_t(600.0)
    v.autophase(b)
    out = capsys.readouterr().out
    # A progress bar from 0 to 1, then a newline.
    assert "  0.0%" in out and out.endswith("100.0%\n")
    assert v.verbosity == 1
    # With the time window centred on the reference time the tracked particle is recorded.
    v.verbosity = 0
    v.track(b)
    t_screen = v.get_bunch_at_screens()[0].get_phase_space("%t")[0, 0]
    assert s.get_t0() == pytest.approx(t_screen, abs=1e-6)


def test_forms_of_the_call_and_the_failure_message(capsys):
    v = line(1)
    v.dt_mm = 0.0  # these options could not track
    opts = V.TrackingOptions()
    opts.dt_mm = 5.0
    opts.odeint_algorithm = "rk4"
    P = v.autophase(proton_t(600.0), opts)
    assert P > 600.0 and v.dt_mm == 0.0

    # The s-based forms convert the bunch on s0; the Particle form returns nothing.
    bunch = V.Bunch6d(MP, 1.0, 1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 600.0]]))
    for reference, result in ((bunch, P), (bunch[0], None)):
        w = line(1)
        out = w.autophase(reference)
        assert out is None if result is None else out == pytest.approx(result, rel=1e-9)
        assert not w[0].t0_is_unset()
        assert final_momentum(w, proton_t(600.0)) == pytest.approx(P, rel=1e-9)

    # A particle that never reaches s1: NaN and the message, t0 back to unset.
    w = line(1)
    w[0].set_aperture(0.001)
    capsys.readouterr()
    off_axis = V.Bunch6dT(MP, 1.0, 1.0, np.array([[5.0, 0.0, 0.0, 0.0, 0.0, 600.0]]))
    assert np.isnan(w.autophase(off_axis))
    assert "autophase failed to find an on-crest accelerating phase." in capsys.readouterr().err
    assert w[0].t0_is_unset()
