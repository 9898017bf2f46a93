"""The fixed-step split schemes, "leapfrog" and "yoshida4", reach their orders
(second and fourth) in electric and in magnetic fields, on the s-based road
(an element's own push) and on the time road (a Volume).

References that do not come from the code: the energy a uniform field gives
(Q E L, and on the time road its hyperbolic motion), energy conservation in a
static lens-shaped field (E = -grad phi of a closed form), and SciPy's DOP853
through each element's own get_field. The order is measured from the errors
at step counts a factor 2 apart."""
import math

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import Vireloc as V

ME = V.cvar.electronmass
C = 0.299792458  # MeV/c per T mm
ORDERS = {"leapfrog": 2, "yoshida4": 4}
SCHEMES = list(ORDERS)


def electron(row):
    return V.Bunch6d(ME, 1.0, -1.0, np.array([row], float))


def momentum(kinetic):
    return math.sqrt((kinetic + ME) ** 2 - ME**2)


def kinetic(Pc):
    return math.hypot(Pc, ME) - ME


def s_road(element, scheme, nsteps, row, columns="%x %xp %y %yp %Pc"):
    element.set_odeint_algorithm(scheme)
    element.set_nsteps(nsteps)
    out = element.track(electron(row))
    assert out.get_ngood() == 1
    return out.get_phase_space(columns)[0]


def t_road(element, scheme, dt_mm, row, columns="%x %xp %y %yp %Pc"):
    v = V.Volume()
    v.add(element, 0, 0, 0)
    v.odeint_algorithm = scheme
    v.dt_mm = dt_mm
    v.odeint_epsabs = 1e-12  # the landing on the exit plane
    out = v.track(electron(row))
    assert out.get_ngood() == 1
    return out.get_phase_space(columns)[0]


def measured_orders(errors):
    """log2 of the ratios of errors at steps halved one after the other."""
    e = np.abs(np.asarray(errors, float))
    return np.log2(e[:-1] / e[1:])


# ---- a uniform electric field: 0.5 MeV electrons through -10 MV/m over 0.1 m gain 1 MeV ----

K0, EZ, L_UNIFORM = 0.5, -10e6, 0.1
UNIFORM_ROW = [0.5, 1.0, 0.2, -2.0, 0.0, momentum(K0)]


def uniform_field():
    c = V.ConstantField(L_UNIFORM)
    c.set_static_Efield(0, 0, EZ)
    return c


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("nsteps", [10, 100, 1000])
def test_a_uniform_electric_field_gives_its_energy_exactly_along_s(scheme, nsteps):
    """The kicks solve the electric force along s exactly: the gain is Q Ez L at every
    step count (it was +2.7 keV, +284 eV, +28.5 eV at 10, 100, 1000 leapfrog steps).
    Measured within 3e-9 eV (rounding of MeV sums)."""
    Pc = s_road(uniform_field(), scheme, nsteps, UNIFORM_ROW, "%Pc")[0]
    assert (kinetic(Pc) - K0 - 1.0) * 1e6 == pytest.approx(0.0, abs=1e-7)


@pytest.mark.parametrize("scheme", SCHEMES)
def test_a_uniform_electric_field_gives_its_energy_at_the_order_in_time(scheme):
    """Landed on the exit plane (measured -0.92 eV leapfrog, -9.0e-5 eV yoshida4 at dt 1 mm/c)."""
    errors = [kinetic(t_road(uniform_field(), scheme, dt, UNIFORM_ROW, "%Pc")[0]) - K0 - 1.0 for dt in (4, 2, 1)]
    np.testing.assert_allclose(measured_orders(errors), ORDERS[scheme], atol=0.05)


# ---- a static lens: phi = V0 (f(z) - r^2 f''(z) / 4), f a Gaussian, 100 kV at its centre ----

V0, A_MM, ZC_MM, L_LENS = 1e5, 20.0, 100.0, 0.2
LENS_ROW = [3.0, 0.0, 1.0, 0.0, 0.0, momentum(0.5)]


class Lens(V.UserField):
    """The exact gradient of a closed-form potential, so that the energy of a
    particle plus Q phi is conserved along any path."""

    def get_field(self, x, y, z, t):
        u = (z - ZC_MM) / A_MM
        g = math.exp(-u * u)
        f1, f2, f3 = -2 * u / A_MM * g, (4 * u * u - 2) / A_MM**2 * g, (12 * u - 8 * u**3) / A_MM**3 * g
        r2 = x * x + y * y
        k = 1e3 * V0  # V/mm to V/m
        return (np.array([k * x / 2 * f2, k * y / 2 * f2, -k * (f1 - r2 / 4 * f3)]), np.zeros(3))

    @staticmethod
    def phi(x, y, z):
        u = (z - ZC_MM) / A_MM
        g = math.exp(-u * u)
        return V0 * (g - (x * x + y * y) / 4 * (4 * u * u - 2) / A_MM**2 * g)


def lens_energy_error(out):
    """Energy (eV) beyond what the potential gives between the two ends."""
    gain = 1e-6 * (Lens.phi(out[0], out[2], 1e3 * L_LENS) - Lens.phi(LENS_ROW[0], LENS_ROW[2], 0.0))  # Q = -1
    return (kinetic(out[4]) - 0.5 - gain) * 1e6


_lens_path = {}


def lens_reference():
    """DOP853 through Lens.get_field from z = 0 to 200 mm: x, xp, y, yp."""
    if "ref" not in _lens_path:
        lens = Lens(L_LENS)

        def rhs(z, u):
            x, y, px, py, pz = u
            E = np.ravel(lens.get_field(x, y, z, 0.0)[0])
            Etot = math.sqrt(ME**2 + px * px + py * py + pz * pz)
            k = -1e-9 * Etot / pz  # MeV/c per mm, Q = -1
            return [px / pz, py / pz, k * E[0], k * E[1], k * E[2]]

        P = LENS_ROW[5]
        s = solve_ivp(rhs, (0.0, 1e3 * L_LENS), [LENS_ROW[0], LENS_ROW[2], 0.0, 0.0, P], method="DOP853",
                      rtol=1e-13, atol=1e-13)
        x, y, px, py, pz = s.y[:, -1]
        _lens_path["ref"] = np.array([x, 1e3 * px / pz, y, 1e3 * py / pz])
    return _lens_path["ref"]


LENS_STEPS = {"s": [25, 50, 100, 200], "t": [8.0, 4.0, 2.0, 1.0]}


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("road", ["s", "t"])
def test_a_static_lens_keeps_energy_and_path_at_the_order(scheme, road):
    push = s_road if road == "s" else t_road
    outs = [push(Lens(L_LENS), scheme, n, LENS_ROW) for n in LENS_STEPS[road]]
    path = [np.max(np.abs(o[:4] - lens_reference())) for o in outs]
    np.testing.assert_allclose(measured_orders(path), ORDERS[scheme], atol=0.25)
    energy = [lens_energy_error(o) for o in outs]
    if road == "s":
        # along s the energy is not kept by the kicks (it was first order: +83 eV at
        # 300 steps through a 100 kV lens); measured orders 2.0-2.05 and 3.9-4.0
        np.testing.assert_allclose(measured_orders(energy), ORDERS[scheme], atol=0.25)
    else:
        # in time the split schemes keep it to 1e-5 eV (at most -1.1e-5 eV, leapfrog at 8 mm/c)
        assert np.max(np.abs(energy)) < 3e-5


# ---- a Coil: 1 MeV/c electrons from 4 mm off axis, turning through 0.2 T over 0.6 m ----

COIL_ROW = [4.0, 0.0, 0.0, 0.0, 0.0, 1.0]


def coil():
    return V.Coil(0.6, 0.2, 0.05)


_coil_path = {}


def coil_reference():
    """DOP853 through the Coil's own get_field from z = 0 to 600 mm: x, xp, y, yp."""
    if "ref" not in _coil_path:
        c = coil()

        def rhs(z, u):
            x, y, px, py, pz = u
            Bx, By, Bz = np.ravel(c.get_field(x, y, z, 0.0)[1])
            xp, yp = px / pz, py / pz
            return [xp, yp, -C * (yp * Bz - By), -C * (Bx - xp * Bz), -C * (xp * By - yp * Bx)]

        s = solve_ivp(rhs, (0.0, 600.0), [COIL_ROW[0], COIL_ROW[2], 0.0, 0.0, COIL_ROW[5]], method="DOP853",
                      rtol=1e-13, atol=1e-13)
        x, y, px, py, pz = s.y[:, -1]
        _coil_path["ref"] = np.array([x, 1e3 * px / pz, y, 1e3 * py / pz])
    return _coil_path["ref"]


COIL_STEPS = {("s", "leapfrog"): [300, 600, 1200], ("s", "yoshida4"): [400, 800, 1600],
              ("t", "leapfrog"): [4.0, 2.0, 1.0], ("t", "yoshida4"): [8.0, 4.0, 2.0]}


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("road", ["s", "t"])
def test_the_path_through_a_coil_is_at_the_order(scheme, road):
    """yoshida4 along s was second order here: its composition sampled the field at
    the ends of the element for its kicks beyond them (orders 2.9, 1.9 from 400 to 1600
    steps). Measured orders 2.000 (leapfrog), 3.999 and 3.996 (yoshida4) along s;
    1.999 and 3.90-3.92 in time. Errors 1.4e-3 mm (leapfrog, 1200 steps), 2.8e-9 mm
    (yoshida4, 1600)."""
    push = s_road if road == "s" else t_road
    outs = [push(coil(), scheme, n, COIL_ROW) for n in COIL_STEPS[(road, scheme)]]
    path = [np.max(np.abs(o[:4] - coil_reference())) for o in outs]
    np.testing.assert_allclose(measured_orders(path), ORDERS[scheme], atol=0.25)
    if road == "s":  # the magnetic kicks keep |P| bit for bit
        assert all(o[4] == COIL_ROW[5] for o in outs)


def lens_map():
    """The lens's potential on a 1 mm grid, 20 x 20 x 200 mm."""
    xs, zs = np.arange(-10.0, 10.5), np.arange(0.0, 200.5)
    X, Y, Z = np.meshgrid(xs, xs, zs, indexing="ij")
    u = (Z - ZC_MM) / A_MM
    g = np.exp(-u * u)
    phi = V0 * (g - (X**2 + Y**2) / 4 * (4 * u * u - 2) / A_MM**2 * g)
    return V.Static_Electric_FieldMap(phi, -0.01, -0.01, 1e-3, 1e-3, 1e-3)


@pytest.mark.parametrize("scheme", SCHEMES)
def test_an_electric_map_keeps_the_energy_at_its_default_steps(scheme):
    """One step per cell (200): the energy as the map's own tight rk8pd gives it, within
    7.9e-4 eV (leapfrog) and 2.4e-7 eV (yoshida4); it was +45 eV and +44 eV."""
    m = lens_map()
    m.set_odeint_algorithm("rk8pd")
    m.set_odeint_epsabs(1e-12)
    reference = kinetic(m.track(electron(LENS_ROW)).get_phase_space("%Pc")[0][0])
    m = lens_map()
    assert m.get_nsteps() == 200
    m.set_odeint_algorithm(scheme)
    out = m.track(electron(LENS_ROW))
    assert out.get_ngood() == 1
    assert (kinetic(out.get_phase_space("%Pc")[0][0]) - reference) * 1e6 == pytest.approx(0.0, abs=2e-3)
