"""Thick sextupoles at their default integration keep phase-space volume:
the determinant of their map in canonical coordinates (x, Px, y, Py, t, E)
is 1, which a ring's many turns need."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
P0 = 100000.0  # MeV/c


def canonical(M):
    x, xp, y, yp, t, Pc = M.T
    k = Pc / np.sqrt(xp**2 + yp**2 + 1e6)
    return np.column_stack([x, xp * k, y, yp * k, t, np.hypot(Pc, MP)])


def canonical_jacobian(lat, z0):
    """Central differences in the library's coordinates, turned into the
    Jacobian between canonical coordinates by the chain rule."""
    steps = np.array([1e-3, 1e-5, 1e-3, 1e-5, 1.0, 1.0])
    Z = np.tile(np.asarray(z0, float), (13, 1))
    for j in range(6):
        Z[1 + 2 * j, j] += steps[j]
        Z[2 + 2 * j, j] -= steps[j]
    out = lat.track(V.Bunch6d(MP, 1.0, 1.0, Z)).get_phase_space("%x %xp %y %yp %t %Pc")
    assert len(out) == 13

    def differences(C):
        return np.column_stack([(C[1 + 2 * j] - C[2 + 2 * j]) / (2 * steps[j]) for j in range(6)])

    return differences(canonical(out)) @ np.linalg.inv(differences(canonical(Z)))


# (L m, K2 1/m^3, start x, xp, y, yp, t, Pc): before, with the adaptive rk2,
# det - 1 was -6.8e-10, -1.1e-8 and -2.9e-7.
CASES = [
    (0.3, 0.5, [1.0, 0.0, 1.0, 0.0, 0.0, P0]),
    (0.3, 2.0, [1.0, 0.05, 1.0, -0.05, 0.0, P0]),
    (0.5, -3.0, [5.0, 0.1, -2.0, 0.1, 0.0, 0.99 * P0]),
]


@pytest.mark.parametrize("L, K2, z0", CASES)
def test_thick_sextupole_at_its_defaults_keeps_phase_space_volume(L, K2, z0):
    s = V.Sextupole(L, P0, K2)
    assert s.get_odeint_algorithm() == "leapfrog"
    lat = V.Lattice()
    lat.append(s)
    # Measured within 4e-12 (the differences' own rounding).
    assert abs(np.linalg.det(canonical_jacobian(lat, z0)) - 1.0) < 1e-10
