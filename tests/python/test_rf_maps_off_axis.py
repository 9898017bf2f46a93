"""The 1-D RF maps off the axis on both roads, against SciPy's DOP853
through the element's own get_field: nine pi-mode cells at 1.3 GHz
(Ez = E0 sin(pi z / Lcell) on the axis), an electron of 5 MeV/c entering
2 mm off the axis. The linear map's slope dEz/dz, and so Er and B, jumps at
every node, where the s-based road's default steps (one per node interval)
begin and end: the road must still integrate the field it is given, and so
must a Volume's adaptive codes, whose steps do not end on the nodes."""
import functools
import math

import numpy as np
import pytest
from scipy.integrate import solve_ivp

import Vireloc as V

ME = 0.51099895
F = 1.3e9
C = 299792458.0
LC = C / F * 1000.0 / 2  # mm
CELLS = 9
E0 = 20e6
P0, X0 = 5.0, 2.0


def cavity(cls, hz_wanted):
    n = int(round(CELLS * LC / hz_wanted))
    hz = CELLS * LC / n
    z = np.arange(n + 1) * hz
    m = cls(E0 * np.sin(np.pi * z / LC) + 0j, hz / 1000.0, -1, F, 1)
    m.set_t0(0.0)
    m.set_phi(0.3)
    return m, hz


def reference_xp(m, hz):
    L = m.get_length() * 1000.0

    def rhs(t, s):
        px, py, pz = s[3:]
        v = np.array([px, py, pz]) / math.sqrt(ME**2 + px * px + py * py + pz * pz)
        E, B = m.get_field(s[0], s[1], s[2], t)
        f = -(E[:, 0] + C * np.cross(v, B[:, 0])) / 1e9  # MeV/c per mm/c for an electron
        return [v[0], v[1], v[2], f[0], f[1], f[2]]

    end = lambda t, s: s[2] - L
    end.terminal, end.direction = True, 1
    s = solve_ivp(rhs, (0.0, 20 * L), [X0, 0, 0, 0, 0, P0], method="DOP853", events=end, rtol=1e-10, atol=1e-10,
                  max_step=hz / 4)
    y = s.y_events[0][0]
    return y[3] / y[5] * 1000.0  # mrad


def lattice_xp(m):
    lat = V.Lattice()
    lat.append(m)
    return lat.track(V.Bunch6d(ME, 1.0, -1.0, np.array([[X0, 0, 0, 0, 0, P0]]))).get_phase_space("%xp")[0, 0]


def volume_xp(m, algorithm="rk4", epsabs=None):
    v = V.Volume()
    v.add(m, 0.0, 0.0, 0.0)
    v.set_s1(m.get_length())
    v.odeint_algorithm, v.dt_mm = algorithm, 0.1  # adaptive: dt_mm is the first trial
    if epsabs is not None:
        v.odeint_epsabs = epsabs
    return v.track(V.Bunch6d(ME, 1.0, -1.0, np.array([[X0, 0, 0, 0, 0, P0]]))).get_phase_space("%xp")[0, 0]


@functools.lru_cache(maxsize=None)
def reference(cls, hz):
    """The reference angle of the map (cls, hz), worked out once per test process."""
    return reference_xp(*cavity(cls, hz))


# (map, node spacing in mm, road): measured within 3.2e-4 (linear, 5 mm),
# 7.7e-5 (linear, 2.5 mm), 1.1e-4 (linear, 1 mm), 2e-5 (cubic) of DOP853 on
# the s-based road at its default steps; the code before this mend was 26 %
# off at 2.5 mm and 11 % at 1 mm there.
@pytest.mark.parametrize("cls, hz, road", [
    (V.RF_FieldMap_1d, 5.0, lattice_xp),
    (V.RF_FieldMap_1d, 2.5, lattice_xp),
    (V.RF_FieldMap_1d, 1.0, lattice_xp),
    (V.RF_FieldMap_1d_CINT, 2.5, lattice_xp),
    (V.RF_FieldMap_1d, 2.5, volume_xp),
    (V.RF_FieldMap_1d_CINT, 2.5, volume_xp),
])
def test_the_angle_off_axis_is_that_of_the_field_given(cls, hz, road):
    m, _ = cavity(cls, hz)
    expected = reference(cls, hz)
    assert abs(expected) > 0.2  # mrad: the focusing is well above the tolerance
    assert road(m) == pytest.approx(expected, rel=1e-2)


# (algorithm, tolerance): the adaptive codes over the nodes of the linear map
# (2.5 mm). Measured within 3.4e-3 (rkf45 at 1e-6), 1e-4 for the others; before
# the steps were cut at the nodes: rk4 -3.4 % at the default 1e-6 and +3.3 % at
# 1e-5, rk8pd +7.9 % at 1e-5 and +3.4 % at 1e-3, rkf45 -4.0 % at 1e-6.
@pytest.mark.parametrize("algorithm, epsabs", [
    ("rk4", None), ("rk4", 1e-5), ("rk8pd", 1e-5), ("rk8pd", 1e-3), ("rkf45", 1e-6),
])
def test_the_adaptive_codes_integrate_the_linear_map_over_its_nodes(algorithm, epsabs):
    m, _ = cavity(V.RF_FieldMap_1d, 2.5)
    assert volume_xp(m, algorithm, epsabs) == pytest.approx(reference(V.RF_FieldMap_1d, 2.5), rel=1e-2)
