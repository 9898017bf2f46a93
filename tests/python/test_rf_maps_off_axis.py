"""The 1-D RF maps off the axis on both roads, against SciPy's DOP853
through the element's own get_field: nine pi-mode cells at 1.3 GHz
(Ez = E0 sin(pi z / Lcell) on the axis), an electron of 5 MeV/c entering
2 mm off the axis. The linear map's slope dEz/dz, and so Er and B, jumps at
every node, where the s-based road's default steps (one per node interval)
begin and end: the road must still integrate the field it is given."""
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


def volume_xp(m):
    v = V.Volume()
    v.add(m, 0.0, 0.0, 0.0)
    v.set_s1(m.get_length())
    v.odeint_algorithm, v.dt_mm = "rk4", 0.1  # a well-set Volume: fixed steps well below the node spacing
    return v.track(V.Bunch6d(ME, 1.0, -1.0, np.array([[X0, 0, 0, 0, 0, P0]]))).get_phase_space("%xp")[0, 0]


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
    m, h = cavity(cls, hz)
    expected = reference_xp(m, h)
    assert abs(expected) > 0.2  # mrad: the focusing is well above the tolerance
    assert road(m) == pytest.approx(expected, rel=1e-2)
