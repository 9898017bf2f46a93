"""Statistics of beams with dispersion and chirp, each plane read as one
ellipse: alpha, beta and the betatron emittance of the beam at fixed energy
(the Schur complement of the energy row of NumPy's covariance), the plain rms
emittance beside them, the dispersions of a time-based bunch in their unit,
the longitudinal beta of a chirped bunch; the same in transport tables and
screens. Also the types of get_bunch_info and a Twiss bunch whose energy
spread reaches below the rest energy."""

import math

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
MP = 938.2720813


def twiss_s(D=0.5, Dp=0.1, spread=5.0):
    """1 mm mrad, beta 10 m, alpha 1 in x; y with the opposite dispersion."""
    w = V.Bunch6d_twiss()
    w.emitt_x, w.beta_x, w.alpha_x = 1.0, 10.0, 1.0
    w.emitt_y, w.beta_y, w.alpha_y = 0.5, 4.0, -0.5
    w.disp_x, w.disp_px, w.disp_y, w.disp_py = D, Dp, -0.3, -0.05
    w.sigma_t, w.sigma_pt = 1.0, spread
    return w


def betatron_numpy(B, m0):
    """alpha, beta (m), normalised betatron and plain emittances and the
    dispersions of both planes from the phase space of the good particles."""
    x, xp, y, yp, Pc = B.get_phase_space("%x %xp %y %yp %Pc").T
    P0 = B[0].Pc
    e = 1000 * np.hypot(m0, Pc) / P0
    Vm = np.cov(np.vstack([x, xp, y, yp, e]), ddof=1)
    out = {}
    for plane, (a, ap) in (("x", (0, 1)), ("y", (2, 3))):
        v = Vm[[a, ap], 4]
        C = Vm[np.ix_([a, ap], [a, ap])] - np.outer(v, v) / Vm[4, 4]
        eb = np.sqrt(np.linalg.det(C))
        out.update({"alpha_" + plane: -C[0, 1] / eb, "beta_" + plane: C[0, 0] / eb,
                    "emitt_%s_betatron" % plane: P0 / m0 * eb,
                    "emitt_" + plane: P0 / m0 * np.sqrt(np.linalg.det(Vm[np.ix_([a, ap], [a, ap])])),
                    "disp_" + plane: v[0] / Vm[4, 4], "disp_p" + plane: v[1] / Vm[4, 4]})
    return out


FIELDS = ["alpha_x", "beta_x", "emitt_x_betatron", "emitt_x", "disp_x", "disp_px",
          "alpha_y", "beta_y", "emitt_y_betatron", "emitt_y", "disp_y", "disp_py"]


def drifted_twiss(beta, alpha, s):
    gamma = (1 + alpha ** 2) / beta
    return beta - 2 * alpha * s + gamma * s * s, alpha - gamma * s


@pytest.mark.parametrize("mass, Pref", [(ME, 100.0), (MP, 1000.0)], ids=["electrons", "protons"])
def test_dispersive_beam_reports_one_ellipse_per_plane(mass, Pref):
    # Before the mend, the electrons reported alpha_x -242.41 here (-291.31
    # after 1 m), the protons -2.264; the dispersion-corrected alpha is 1.
    V.rng_set_seed(11)
    n = 40000  # above the size at which a record is sampled in windows
    w = twiss_s()
    B = V.Bunch6d(mass, 1e10, -1, Pref, w, n)
    info = B.get_info()
    ref = betatron_numpy(B, mass)
    for f in FIELDS:
        assert getattr(info, f) == pytest.approx(ref[f], rel=1e-9), f
    # The ellipse asked for, within sampling (5 standard errors; measured
    # |alpha_x - 1| about 0.006 at this seed).
    assert info.alpha_x == pytest.approx(1.0, abs=5 * math.sqrt(3 / n))
    assert info.beta_x == pytest.approx(10.0, rel=5 * math.sqrt(2 / n))
    assert info.emitt_x_betatron == pytest.approx(1.0, rel=5 * math.sqrt(2 / n))
    # beta times the geometric betatron emittance is sigma^2 less the
    # dispersive part; the plain emittance holds the dispersion too.
    sd = info.sigma_pt * Pref / B[0].Pc
    sig2 = info.beta_x * info.emitt_x_betatron * mass / B[0].Pc
    assert sig2 == pytest.approx(info.sigma_x ** 2 - (info.disp_x * sd) ** 2, rel=1e-3)
    assert info.emitt_x > 1.5 * info.emitt_x_betatron

    # Through drifts, sampled by the line's table and a screen at its end.
    for length in (1.0, 3.0):
        L = V.Lattice()
        L.append(V.Drift(length))
        L.append(V.Screen())
        L.set_tt_nsteps(-1)
        out = L.track(B)
        screen = L.get_screens()[0]  # the lattice's own copy
        ref = betatron_numpy(out, mass)
        row = L.get_transport_table(" ".join("%" + f for f in FIELDS))[-1]
        for f, table_value in zip(FIELDS, row):
            assert table_value == pytest.approx(ref[f], rel=1e-9), (length, f)
            assert getattr(out.get_info(), f) == pytest.approx(ref[f], rel=1e-9), (length, f)
            assert getattr(screen.get_bunch().get_info(), f) == pytest.approx(ref[f], rel=1e-9), (length, f)
        beta, alpha = drifted_twiss(10.0, 1.0, length)
        assert ref["alpha_x"] == pytest.approx(alpha, abs=5 * math.sqrt((1 + 2 * alpha ** 2) / n))
        assert ref["beta_x"] == pytest.approx(beta, rel=5 * math.sqrt(2 / n))
        assert ref["disp_x"] == pytest.approx(0.5 + 0.1 * length, abs=0.01)


def test_time_based_dispersions_in_metres():
    # Before the mend: 1199.63, -408.48, 803.74 (1000 times the unit of help).
    V.rng_set_seed(3)
    n = 20000
    w = V.Bunch6dT_twiss()
    w.emitt_x, w.beta_x, w.emitt_y, w.beta_y = 1.0, 10.0, 1.0, 5.0
    w.alpha_x, w.alpha_y = 0.5, -1.0
    w.disp_x, w.disp_px, w.disp_y, w.disp_py, w.disp_z = 1.2, 0.2, -0.4, 0.1, 0.8
    w.sigma_z, w.sigma_pz = 1.0, 2.0
    B = V.Bunch6dT(ME, 1e10, -1, 50.0, w, n)
    X, Px, Y, Py, Z, Pz = B.get_phase_space("%X %Px %Y %Py %Z %Pz").T
    T = np.cov(np.vstack([X, Px, Y, Py, Z, Pz]), ddof=1)
    info = B.get_info()
    for name, k, want in (("disp_x", 0, 1.2), ("disp_y", 2, -0.4), ("disp_z", 4, 0.8)):
        got = getattr(info, name)
        assert got == pytest.approx(Pz.mean() * T[k, 5] / T[5, 5] / 1000, rel=1e-9), name  # mm per permille
        assert got == pytest.approx(want, abs=0.02), name  # sampling: about 0.005 here
    for plane, (a, ap) in (("x", (0, 1)), ("y", (2, 3))):
        v = T[[a, ap], 5]
        C = T[np.ix_([a, ap], [a, ap])] - np.outer(v, v) / T[5, 5]
        e = np.sqrt(np.linalg.det(C))
        assert getattr(info, "alpha_" + plane) == pytest.approx(-C[0, 1] / e, rel=1e-9)
        assert getattr(info, "emitt_%s_betatron" % plane) == pytest.approx(1000 * e / ME, rel=1e-9)
    assert info.alpha_x == pytest.approx(0.5, abs=5 * math.sqrt(1.5 / n))
    assert info.alpha_y == pytest.approx(-1.0, abs=5 * math.sqrt(3 / n))


@pytest.mark.parametrize("kind", ["s", "t"])
def test_chirped_bunch_longitudinal_beta(kind):
    # Before the mend both kinds reported beta_z 1.995 = beta / (1 + alpha^2).
    V.rng_set_seed(5)
    n = 20000
    w = V.Bunch6d_twiss() if kind == "s" else V.Bunch6dT_twiss()
    w.emitt_x = w.emitt_y = 1.0
    w.beta_x = w.beta_y = 5.0
    w.emitt_z, w.beta_z, w.alpha_z = 50.0, 4.0, 1.0
    B = (V.Bunch6d if kind == "s" else V.Bunch6dT)(ME, 1e10, -1, 80.0, w, n)
    if kind == "s":
        z, Pc = B.get_phase_space("%t %Pc").T
        d = 1000 * np.hypot(ME, Pc) / B[0].Pc
        unit = 1.0
    else:
        z, d = B.get_phase_space("%Z %Pz").T
        unit = 1000 / 80.0  # Pz to permille of the reference momentum
    Vz = np.cov(np.vstack([z, d * unit]), ddof=1)
    ez = np.sqrt(np.linalg.det(Vz))
    info = B.get_info()
    assert info.beta_z == pytest.approx(Vz[0, 0] / ez, rel=1e-9)
    assert info.alpha_z == pytest.approx(-Vz[0, 1] / ez, rel=1e-9)
    assert info.beta_z == pytest.approx(4.0, rel=5 * math.sqrt(2 / n))
    assert info.alpha_z == pytest.approx(1.0, abs=5 * math.sqrt(3 / n))


@pytest.mark.parametrize("record", ["s", "t"])
def test_get_bunch_info_gives_a_list_of_floats(record):
    B = V.Bunch6d(ME, 1e10, -1, 100.0, twiss_s(), 100)
    info = B.get_info() if record == "s" else V.Bunch6dT(B).get_info()
    values = info.get_bunch_info("%emitt_x 2 %emitt_x_betatron %N")
    assert type(values) is list and all(type(v) is float for v in values)
    assert [f"{v:.3f}" for v in values][1] == "2.000"
    assert values == [info.emitt_x, 2.0, info.emitt_x_betatron, info.transmission]
    assert type(info.get_bunch_info()) is list and len(info.get_bunch_info()) == 5
    assert info.get_bunch_info("") == []


def test_twiss_bunch_below_the_rest_energy_loses_those_particles(capfd):
    # 30 MeV/c protons carry 0.479 MeV of kinetic energy: an energy spread of
    # 10 permille of 30 MeV/c reaches the rest energy at -1.597 sigma, for
    # 5.5 % of the particles. Before the mend they stayed good with Pc NaN.
    V.rng_set_seed(8)
    n = 10000
    w = twiss_s(D=0.0, Dp=0.0, spread=10.0)
    capfd.readouterr()
    B = V.Bunch6d(MP, 1e10, 1, 30.0, w, n)
    err = capfd.readouterr().err
    lost = B.get_nlost()
    assert lost + B.get_ngood() == n
    expected = (n - 1) * 0.5 * math.erfc(0.4791 * 1000 / 30 / 10 / math.sqrt(2))
    assert abs(lost - expected) < 5 * math.sqrt(expected)
    assert "%d of the %d particles" % (lost, n) in err and "rest energy" in err
    assert np.all(np.isfinite(B.get_phase_space("%Pc")))
    info = B.get_info()
    assert info.transmission == pytest.approx(B.get_ngood() * 1e10 / n)
    assert math.isfinite(info.sigma_P) and math.isfinite(info.emitt_x)
