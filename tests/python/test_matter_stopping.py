"""Energy loss in matter: electrons by the tables, everything else against
the Bethe formula written here with CODATA constants, the stop below the
formula's peak, the direction of the rows in both kinds of bunch, a proton
slowing down along a drift against an integration of dT/dx by SciPy, and the
materials as the constructors take them."""
import math
import re

import numpy as np
import pytest
from scipy import integrate

import Vireloc as V

ME, MP = 0.51099895, 938.2720813
NA, RE = 6.02214076e23, 2.8179403262e-13  # 1/mol, cm
K = 4 * math.pi * NA * RE**2 * ME  # MeV cm^2 / mol
WATER = dict(density=1.0, ZA=0.55509, I=79.7)
MATERIALS = {
    "water": WATER,
    "air": dict(density=0.001205, ZA=0.49919, I=85.7),
    "tungsten": dict(density=19.3, ZA=74 / 183.84, I=727.0),
    "beryllium": dict(density=1.848, ZA=0.44384, I=63.7),
    "liquid_hydrogen": dict(density=0.0708, ZA=1 / 1.008, I=21.8),
}


def bethe(m, Q, T, density, ZA, I):
    """dE/dx in MeV/m (negative), no density or shell correction."""
    E = T + m
    P2 = E * E - m * m
    b2, bg2, g, r = P2 / (E * E), P2 / (m * m), E / m, ME / m
    Tmax = 2 * ME * bg2 / (1 + 2 * g * r + r * r)
    L = 0.5 * np.log(2 * ME * bg2 * Tmax / (I * 1e-6) ** 2)
    return -100 * density * K * ZA * Q * Q / b2 * (L - b2)


def bunch(m, T, Q=1.0, xp=0.0, yp=0.0):
    """One particle per kinetic energy in T (MeV)."""
    T = np.atleast_1d(np.asarray(T, float))
    M = np.zeros((T.size, 10))
    M[:, 1], M[:, 3] = xp, yp
    M[:, 5] = np.sqrt((T + m) ** 2 - m * m)
    M[:, 6], M[:, 7], M[:, 8], M[:, 9] = m, Q, 1.0, np.arange(1, T.size + 1)
    return V.Bunch6d(M)


def rows(effect, b, dS=1e-15):
    """The rows of a short step: dE/dx where the particle is."""
    F, created = V.CollectiveEffect.compute_force(effect, b, 0.0, dS)
    assert created.size() == 0
    return F


@pytest.mark.parametrize("material, m, Q, T, want", [
    ("water", ME, -1, 1.0, -186.2),
    ("air", ME, -1, 1.0, -100 * 0.001205 * 1.674),
    ("water", ME, +1, 1.0, -186.2),                   # positrons share the table
    ("water", ME, -1, 1000 - 1e-9, -2919.0),          # the last table point
    ("water", ME, -1, 0.01 + 1e-12, -2256.0),         # the first
    ("water", ME * 1.0011, -1, 1.0, "bethe"),         # not an electron
    ("liquid_hydrogen", ME, -1, 1.0, "bethe"),        # no table there
    ("tungsten", ME, -1, 1.0, "bethe"),
])
def test_electron_rows(material, m, Q, T, want):
    F = rows(V.StoppingPower(material), bunch(m, T, Q))
    if want == "bethe":
        want = bethe(m, Q, T, **MATERIALS[material])
    np.testing.assert_allclose(F[0], [0.0, 0.0, want], rtol=1e-9)


X0_CM = {"water": 36.08, "air": 36.62 / 1.205 * 1000}
TABLE_ENDS = {"water": (22.56, 29.19), "air": (19.76, 29.13)}  # MeV cm^2/g at 10 keV and 1 GeV


@pytest.mark.parametrize("material", ["water", "air"])
def test_electrons_leave_the_tables_continuously(material):
    """Below 10 keV the Bethe formula scaled to the table; above 1 GeV the
    Bethe formula plus the radiative loss E/X0, joined to the table's end."""
    mat, X0 = MATERIALS[material], X0_CM[material]
    low, high = TABLE_ENDS[material]
    sp = V.StoppingPower(material)
    T = np.array([0.01 * (1 - 1e-9), 0.01, 1000.0, 1000.0 * (1 + 1e-9)])
    F = rows(sp, bunch(ME, T, -1))[:, 2]
    np.testing.assert_allclose(F, -100 * mat["density"] * np.array([low, low, high, high]), rtol=1e-6)
    # below: the formula's shape, scaled
    T = np.array([0.002, 0.005, 0.0099])
    scale = -100 * mat["density"] * low / bethe(ME, 1, 0.01, **mat)
    np.testing.assert_allclose(rows(sp, bunch(ME, T, -1))[:, 2], scale * bethe(ME, 1, T, **mat), rtol=1e-9)
    # above: tends to collision plus E/X0, without a step anywhere
    T = np.geomspace(1000.0, 1e5, 200)
    F = rows(sp, bunch(ME, T, -1))[:, 2]
    radiative = -100 * (T + ME) / X0
    assert np.all(np.diff(F) < 0) and np.all(np.abs(np.diff(F) / F[1:]) < 0.03)
    assert (F[-1] - bethe(ME, 1, T[-1], **mat)) / radiative[-1] == pytest.approx(1.0, abs=2e-4)


def test_electrons_of_5_gev_in_water_lose_mostly_by_radiation():
    F = rows(V.StoppingPower("water"), bunch(ME, 5000.0, -1))[0, 2]
    assert -F / 100 == pytest.approx(141.0, rel=0.01)  # MeV cm^2/g: collision 2.5 plus E/X0 138.6


def test_heavy_particles_follow_bethe():
    T = np.array([10.0, 100.0, 1000.0])
    F = rows(V.StoppingPower("water"), bunch(MP, T))
    np.testing.assert_allclose(F[:, 2], [-4545.34, -723.390, -219.866], atol=0.006)
    np.testing.assert_allclose(F[:, 2], bethe(MP, 1, T, **WATER), rtol=1e-9)
    for name, mat in MATERIALS.items():
        for m, Q in [(MP, 1), (105.6583745, -1), (3727.379, 2)]:
            np.testing.assert_allclose(rows(V.StoppingPower(name), bunch(m, T, Q))[:, 2], bethe(m, Q, T, **mat),
                                       rtol=1e-9)
    # a material from its numbers: aluminium, I = 10 Z eV
    al = V.StoppingPower(0.0, 13, 26.98, 2.699)
    np.testing.assert_allclose(rows(al, bunch(MP, T))[:, 2], bethe(MP, 1, T, 2.699, 13 / 26.98, 130.0), rtol=1e-9)


def test_particles_stop_below_the_peak_of_the_formula_or_within_the_step():
    sp = V.StoppingPower("water")
    # the formula peaks where its logarithm is 1: 0.0995 MeV for protons in water
    b = bunch(MP, [0.099, 0.1, 0.2, 1.0])
    b[3].Pc = 0.0  # at rest: a bunch is made of moving particles only, but one may stop
    F = rows(sp, b, dS=1e-9)
    assert np.isnan(F[0]).all() and np.isnan(F[3]).all()
    assert np.isfinite(F[1:3]).all() and (F[1:3, 2] < 0).all()
    # a particle comes to rest within the step when the step exceeds its
    # range down to the formula's peak, dE/dx integrated along the path
    T = 5.0
    reach_mm = 1000 * integrate.quad(lambda t: -1.0 / bethe(MP, 1, t, **WATER), 0.0995, T)[0]
    assert np.isfinite(rows(sp, bunch(MP, T), dS=reach_mm * (1 - 2e-3))).all()
    assert np.isnan(rows(sp, bunch(MP, T), dS=reach_mm * (1 + 2e-3))).all()


def test_rows_lie_along_the_motion_in_both_kinds_of_bunch():
    sp = V.StoppingPower("water")
    xp, yp, T = 30.0, -20.0, 50.0
    F = rows(sp, bunch(MP, T, 1, xp, yp))[0]
    np.testing.assert_allclose(F / np.linalg.norm(F), -np.array([xp, yp, 1000.0]) / math.hypot(xp, yp, 1000.0),
                               rtol=1e-12)
    np.testing.assert_allclose(np.linalg.norm(F), -bethe(MP, 1, T, **WATER), rtol=1e-9)
    # time-based: a particle moving towards -z is pushed towards +z
    P = math.sqrt((T + MP) ** 2 - MP**2)
    M = np.array([[0, 0.3 * P, 0, 0, 0, -math.sqrt(0.91) * P, MP, 1.0, 1.0, 0.0]])
    Ft, created = V.CollectiveEffect.compute_force(sp, V.Bunch6dT(M), 1e-12)
    np.testing.assert_allclose(Ft[0], -bethe(MP, 1, T, **WATER) * np.array([-0.3, 0, math.sqrt(0.91)]), rtol=1e-9)
    assert created.size() == 0


def test_zero_rows():
    b = bunch(MP, [10.0, 10.0, 10.0])
    b[1].mass = 0.0  # a photon
    b[2].lost_at(0.5)
    F = rows(V.StoppingPower("water"), b)
    assert F[0, 2] < 0 and (F[1:] == 0).all()
    assert (rows(V.StoppingPower(), b) == 0).all()  # X0 = 0 switches it off
    assert rows(V.StoppingPower("water"), V.Bunch6d(0)).shape == (0, 3)


def test_a_proton_slows_down_along_a_drift_as_dT_dx_says():
    L, T0 = 0.02, 100.0
    d = V.Drift(L)
    d.set_cfx_nsteps(200)  # the kicks integrate dT/dx to first order in their spacing
    d.add_collective_effect(V.StoppingPower("water"))
    assert type(d.get_collective_effects()) is V.StoppingPower
    out = d.track(bunch(MP, T0))
    T = math.hypot(out.get_phase_space("%Pc")[0, 0], MP) - MP
    ode = integrate.solve_ivp(lambda x, y: [bethe(MP, 1, y[0], **WATER)], (0, L), [T0], rtol=1e-11, atol=1e-11)
    assert abs(T - ode.y[0, -1]) < 1e-3 * (T0 - ode.y[0, -1])


def described(effect):
    """The numbers of the material as the repr shows them (%.6g)."""
    text = repr(effect)
    if "inert" in text:
        return "inert"
    return {k: float(v) for k, v in re.findall(r"(X0|Z|Z/A|density|I) = ([-+0-9.e]+)", text)}


@pytest.mark.parametrize("args, want", [
    (("air",), dict(X0=30390.0, Z=0.0, density=0.001205, I=85.7)),
    (("Air",), dict(X0=30390.0, Z=0.0, density=0.001205, I=85.7)),
    (("AIR",), dict(X0=30390.0, Z=0.0, density=0.001205, I=85.7)),
    (("water",), dict(X0=36.08, Z=0.0, density=1.0, I=79.7)),
    (("TITANIUM",), dict(X0=3.56, Z=22.0, density=4.54, I=233.0)),
    ((), "inert"),
    ((0, 0, 0, 0, -1), "inert"),
    ((0, 13, 26.98, 2.699), dict(X0=8.9897, Z=13.0, I=130.0)),       # Dahl's radiation length
    ((-1, 13, 26.98, 2.699, 166), dict(X0=8.9897, I=166.0)),         # a negative X0 is computed too
    ((-1, 0, 0, 1.0), "inert"),                                      # ... or 0 without Z
    ((0, 0, 0, 0, 0), "inert"),
    ((12.5, 13, 26.98, 2.699, 166), dict(X0=12.5, I=166.0)),
])
def test_materials(args, want):
    got = described(V.StoppingPower(*args))
    if want == "inert":
        assert got == "inert"
    else:
        for k, v in want.items():
            assert got[k] == pytest.approx(v, rel=1e-4), k


@pytest.mark.parametrize("args, text", [
    ((36.08, 0, 0, 1.0, 79.7), "Z/A = NaN"),      # X0 without Z and A: every particle would be lost
    ((10, 13, 0, 2.7), "Z/A = inf"),
    ((0, 13, 26.98, 2.699, 0), "I = 0"),
    ((0, 13, 26.98, -2.699), "density"),
    ((math.nan,), "X0 = NaN"),
    ((10, math.inf, 2, 1), "Z = inf"),
    (("air ",), "unknown material 'air '. Possible options are 'air', 'water', 'beryllium', 'lithium', "
                "'liquid_hydrogen', 'titanium', and 'tungsten'"),
    (("Vacuum",), "unknown material 'vacuum'"),
])
def test_materials_the_formulas_cannot_use_are_refused(args, text):
    with pytest.raises(RuntimeError, match=re.escape(text)):
        V.StoppingPower(*args)


def test_python_face():
    a, b = V.StoppingPower(), V.StoppingPower("tungsten")
    c = V.StoppingPower(b)
    assert described(c) == described(b)
    r = a.__assign__(b)
    assert r is a and described(a) == described(b)
    del b, c
    assert rows(r, bunch(MP, 10.0))[0, 2] < 0
    with pytest.raises(TypeError):
        V.StoppingPower(None)
    with pytest.raises(TypeError):
        a.__assign__(None)
    with pytest.raises(TypeError):
        V.StoppingPower("water", 1.0)


def test_rows_do_not_depend_on_the_thread_count():
    # electrons through the splines (one set per thread) and protons
    T = np.geomspace(0.2, 900.0, 4001)
    b = bunch(ME, T, -1)
    b.append(bunch(MP, T))
    sp = V.StoppingPower("air")
    saved = V.cvar.number_of_threads
    try:
        results = []
        for n in (1, 3, 8):
            V.cvar.number_of_threads = n
            results.append(rows(V.StoppingPower(sp), b))
    finally:
        V.cvar.number_of_threads = saved
    assert np.isfinite(results[0]).all()
    for r in results[1:]:
        np.testing.assert_array_equal(r, results[0])


@pytest.mark.parametrize("kicks, rel", [(None, 1e-3), (1, 3e-3), (3, 3e-3)])
def test_each_kick_loses_the_integral_of_the_stopping_power(kicks, rel):
    """200 MeV protons through 10 cm of water: the loss of the default kicks,
    and of one and of three, against the same formula integrated here."""
    T0, L = 200.0, 0.1
    want = T0 - integrate.solve_ivp(lambda s, T: [bethe(MP, 1, T[0], **WATER)], [0, L], [T0],
                                    rtol=1e-11, atol=1e-11).y[0, -1]
    assert want == pytest.approx(48.61, abs=0.01)
    a = V.Absorber(L, "water")
    a.disable_energy_straggling()
    a.disable_multiple_coulomb_scattering()
    if kicks:
        a.set_cfx_nsteps(kicks)
    P = a.track(bunch(MP, [T0] * 4)).get_phase_space("%Pc").ravel()
    assert T0 - (np.hypot(P, MP) - MP) == pytest.approx(np.full(4, want), rel=rel)
    # the effect called alone over the whole slab
    F = rows(V.StoppingPower("water"), bunch(MP, T0), dS=1000 * L)
    assert -F[0, 2] * L == pytest.approx(want, rel=1e-3)
