"""A photo-injector in a Volume against physics from outside the library:
electrons emitted at rest into a 1-D RF map gain the energy that SciPy's
integration of the on-axis motion gives, and a solenoid whose fringe reaches
the cathode leaves them the mechanical angular momentum of Busch's theorem."""
import numpy as np
import pytest
from scipy.integrate import solve_ivp

import Vireloc as V

ME = 0.51099895
F_RF = 2.998e9
K_RF = 2 * np.pi * F_RF / 299.792458e9  # rad/mm


def emitted(rows):
    """Electrons at rest on the cathode plane: rows of X, Y (mm) and emission time t0 (mm/c)."""
    rows = np.atleast_2d(rows)
    M = np.zeros((len(rows), 10))
    M[:, 0], M[:, 2], M[:, 9] = rows[:, 0], rows[:, 1], rows[:, 2]
    M[:, 5] = 1e-6  # MeV/c: just off the cathode
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    return V.Bunch6dT(M)


def gun_profile(hz=0.25):
    z = np.arange(0.0, 100.0 + hz / 2, hz)  # mm: a 0.6 cell, a full cell and the pipe
    Ez = 60e6 * np.where(z < 30.0, -np.cos(np.pi * z / 60.0),
                         np.where(z < 55.0, np.sin(np.pi * (z - 30.0) / 50.0), np.exp(-((z - 55.0) / 12.0) ** 2)))
    return z, Ez


def test_on_axis_energy_gain_of_an_rf_gun_matches_an_independent_integration():
    z, Ez = gun_profile()
    phi = np.radians(-40.0)
    gun = V.RF_FieldMap_1d(Ez.astype(complex), 0.25e-3, -1, F_RF, 1)  # linear, as np.interp
    gun.set_t0(0.0)
    gun.set_phi(phi)
    v = V.Volume()
    v.add(gun, 0, 0, 0)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 0.5
    v.odeint_epsabs = 1e-9
    v.verbosity = 0
    t0 = np.array([0.0, 5.0, 10.0, 15.0])  # four launch phases, 6 deg apart
    v.track(emitted(np.c_[np.zeros(4), np.zeros(4), t0]))
    K = v.get_bunch_at_s1().get_phase_space("%K")[:, 0]

    def rhs(t, y):
        field = np.interp(y[0], z, Ez, left=0.0, right=0.0) * np.cos(K_RF * t + phi)
        return [y[1] / np.hypot(ME, y[1]), -1e-9 * field]

    def leaves(t, y):
        return y[0] - z[-1]
    leaves.terminal = True
    expected = []
    for start in t0:
        sol = solve_ivp(rhs, (start, start + 1000.0), [0.0, 1e-6], events=leaves, rtol=1e-10, atol=1e-12,
                        max_step=0.25)
        expected.append(np.hypot(ME, sol.y[1, -1]) - ME)
    np.testing.assert_allclose(K, expected, rtol=1e-5, atol=1e-6)
    # Different phases, different energies, none above the field integral.
    assert np.ptp(K) > 1e-3
    assert np.all(K < 1e-6 * np.trapezoid(np.abs(Ez), z / 1000))


@pytest.mark.parametrize("B", [0.1, -0.25])
def test_solenoid_fringe_on_the_cathode_leaves_busch_angular_momentum(B):
    # A uniform accelerating field over 0.1 m, a solenoid from 0.05 m to 0.25 m;
    # the beam is recorded at 0.6 m, beyond both.
    push = V.ConstantField(0.1)
    push.set_static_Efield(0, 0, -20e6)
    sol = V.Solenoid(0.2, B, 0.04)
    v = V.Volume()
    v.add(push, 0, 0, 0)
    v.add(sol, 0, 0, 0.05)
    v.set_s1(0.6)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 0.2
    v.odeint_epsabs = 1e-10
    v.verbosity = 0
    r0 = np.array([0.5, 1.0, 1.5])  # mm
    angle = np.array([0.0, 2.0, 4.0])
    v.track(emitted(np.c_[r0 * np.cos(angle), r0 * np.sin(angle), np.zeros(3)]))
    x, Px, y, Py = v.get_bunch_at_s1().get_phase_space("%x %Px %y %Py").T
    B_cathode = np.ravel(sol.get_field(0, 0, -50.0, 0)[1])[2]
    B_exit = np.ravel(sol.get_field(0, 0, 550.0, 0)[1])[2]  # what is left of the fringe on s1
    assert abs(B_cathode) > 0.05 * abs(B)
    # Canonical angular momentum r P_theta + (Q / 2) B r^2 is conserved; P in MeV/c and
    # lengths in mm: 0.299792458 MeV/c per T mm. It starts as (Q / 2) B_c r0^2.
    L = x * Py - y * Px
    expected = -0.5 * 0.299792458 * (B_cathode * r0**2 - B_exit * (x**2 + y**2))
    # A_theta = B r / 2 is the paraxial potential: the fringe's r^2 terms stay below 1e-3 here.
    np.testing.assert_allclose(L, expected, rtol=1e-3)


def cathode_pulse(rise):
    """100 pC from a 0.6 mm radius in a 6 ps flat-top pulse with edges of rise (ns), 0.4 eV."""
    g = V.Bunch6dT_Generator()
    g.species, g.q_total, g.cathode, g.ref_ekin = "electron", 0.1, True, 0.0
    g.dist_z, g.lt, g.rt = "plateau", 6e-3, rise
    g.dist_x, g.lx = "radial-uniform", 0.6
    g.dist_pz = g.dist_px = g.dist_py = "isotropic"
    g.le = 0.4e-3  # keV
    return g


def photocathode_run(mesh, mirror, space_charge=True, n=2000):
    """100 pC from a 0.6 mm radius in a 6 ps flat-top pulse, 0.4 eV, in the
    76 MV/m of a gun at launch (a uniform field over the first 10 mm): the
    emitted charge is 13 % of epsilon0 E, so the field on the cathode stays
    accelerating. Returns the Volume after the run."""
    g = cathode_pulse(0.2e-3)
    push = V.ConstantField(0.01)
    push.set_static_Efield(0, 0, -76e6)
    v = V.Volume()
    v.add(push, 0, 0, 0)
    v.set_s1(0.01)
    v.odeint_algorithm = "rk4"
    v.dt_mm, v.odeint_epsabs = 0.05, 1e-6
    v.sc_dt_mm = 1.0 if space_charge else 0.0
    v.tt_dt_mm, v.tt_select = 0.2, "active"
    v.verbosity = 0
    engine = V.SpaceCharge_PIC_FreeSpace(mesh, mesh, mesh)
    if mirror:
        engine.set_mirror(0.0)
    saved = V.cvar.SC_engine
    V.cvar.SC_engine = engine
    try:
        v.track(V.Bunch6dT(g, n))
    finally:
        V.cvar.SC_engine = saved
    return v


@pytest.fixture(scope="module")
def without_space_charge():
    v = photocathode_run(16, True, False)
    return v.get_bunch_at_s1().get_phase_space("%Z %Pz %t")


@pytest.mark.parametrize("mesh, mirror", [(16, True), (32, True), (16, False)])
def test_no_electron_falls_back_onto_an_accelerating_cathode(mesh, mirror, without_space_charge, capsys):
    """Space charge kicks the electrons every emission period; one emitted
    just before a kick must not get a whole period's pull before the gun's
    field has acted on it: none is lost or crosses the cathode backwards,
    as without space charge, while the space charge does slow the bunch."""
    capsys.readouterr()
    v = photocathode_run(mesh, mirror)
    assert len(v.get_lost_particles()) == 0
    assert len(v.get_bunch_at_s0()) == 0
    out = v.get_bunch_at_s1()
    assert len(out) == 2000 and len(without_space_charge) == 2000
    # the arrival on s1 is later with space charge (the bunch's own field pulls it back)
    t = out.get_phase_space("%t")[:, 0]
    assert t.mean() > without_space_charge[:, 2].mean() + 1e-3
    # The first electron is not emitted at the first samples of the table:
    # no word about a lost reference particle.
    assert "first particle was lost" not in capsys.readouterr().err


def gun_from_cathode(sc_dt_mm, epsabs=None, n=1000, kind=V.RF_FieldMap_1d):
    """A 100 pC bunch from a cathode through the 1.6-cell gun (a map of kind)
    at 100 MV/m, phase -30 deg, with the default options except the
    tolerance (None: default) and the space-charge period (0: none; else a
    coarse mirror engine of the Volume's own). Returns the normalised
    emittance (mm mrad), bunch length (mm/c) and energy spread (keV) on s1 at
    0.1 m."""
    V.rng_set_seed(1)
    g = cathode_pulse(0.5e-3)
    z, Ez = gun_profile()
    gun = kind((Ez * 100.0 / 60.0).astype(complex), 0.25e-3, -1, F_RF, 1)
    gun.set_t0(0.0)
    gun.set_phi(np.radians(-30.0))
    v = V.Volume()
    v.add(gun, 0, 0, 0)
    v.set_s1(0.1)
    v.verbosity = 0
    if epsabs is not None:
        v.odeint_epsabs = epsabs
    if sc_dt_mm:
        engine = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
        engine.set_mirror(0.0)
        v.set_sc_engine(engine)
        v.sc_dt_mm = sc_dt_mm
    v.track(V.Bunch6dT(g, n))
    out = v.get_bunch_at_s1()
    assert len(out) == n
    X, Px, t, K = out.get_phase_space("%x %Px %t %K").T
    Px = Px / ME
    emittance = 1e3 * np.sqrt(np.var(X) * np.var(Px) - np.cov(X, Px, bias=True)[0, 1] ** 2)
    return np.array([emittance, np.std(t), 1e3 * np.std(K)])


# (map, space-charge period): the linear map through its nodes, with and
# without space charge, and the cubic one, whose field is smooth.
@pytest.mark.parametrize("kind, sc_dt_mm", [
    (V.RF_FieldMap_1d, 0.0), (V.RF_FieldMap_1d, 1.0), (V.RF_FieldMap_1d_CINT, 0.0),
])
def test_a_gun_at_the_default_tolerance_comes_within_two_percent_of_the_converged_run(kind, sc_dt_mm):
    """Electrons off a cathode have momenta of order 1e-3 MeV/c and transverse
    ones of a few 1e-4 MeV/c after the gun: the default tolerance must hold
    them. The converged run (1e-7) agrees with 1e-8 and with rk8pd at 1e-9
    within 2e-4."""
    default = gun_from_cathode(sc_dt_mm, kind=kind)
    converged = gun_from_cathode(sc_dt_mm, 1e-7, kind=kind)
    # Measured (seeded), emittance at the default 1e-6 (at 0.001): linear map
    # without space charge +0.015 % (+0.31 %), with -0.04 % (+0.25 %), cubic map
    # +0.004 % (+3.5 %). Bunch length and energy spread within 1e-5 (0.001: up
    # to 0.18 %). Before the steps were cut at the linear map's nodes, 0.001
    # gave +2.4 % there.
    np.testing.assert_allclose(default, converged, rtol=0.02)
