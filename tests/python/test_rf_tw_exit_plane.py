"""A travelling-wave structure's field reaches its exit plane: the length in
m a structure gives back (1000.0000000000002 mm for 30 cells of 2 pi / 3 at
2.99792458 GHz) lands a few units of the last place past the window, which
must still read the field there. Checked at the phase of the peak on the
axis, where |Ez| is the amplitude, for several frequencies and cell counts,
and through the gain of a Lattice, which must not depend on the frequency
for the same cells."""
import math

import numpy as np
import pytest

import Vireloc as V

A = 2e7  # V/m
C_MM = 2.99792458e11  # mm/s
ME = 0.51099895


def structure(f, n):
    t = V.TW_Structure(A, 0, f, 2 * math.pi / 3, n)
    t.set_t0(0.0)
    return t


@pytest.mark.parametrize("f, n", [(2.99792458e9, 30), (2.99792458e9, 60), (3e9, 30), (1.3e9, 7), (11.9942e9, 84)])
def test_the_exit_plane_reads_the_field_at_its_peak(f, n):
    t = structure(f, n)
    L = t.get_length() * 1000.0
    w = 2 * math.pi * f / C_MM
    inside = L * (1 - 1e-12)
    # Ez(t) = Re(E e^{i w t}) on the axis: two samples a quarter period apart give the peak's time
    a = t.get_field(0.0, 0.0, inside, 0.0)[0][2, 0]
    b = t.get_field(0.0, 0.0, inside, 0.5 * math.pi / w)[0][2, 0]
    peak = math.atan2(-b, a) / w
    E_in = t.get_field(0.0, 0.0, inside, peak)[0][2, 0]
    assert abs(E_in) > 0.4 * A  # the peak (half the amplitude where the end field falls off)
    # (the code before this mend gave 0 on the plane at 2.99792458 GHz)
    assert t.get_field(0.0, 0.0, L, peak)[0][2, 0] == pytest.approx(E_in, rel=1e-9)
    assert t.get_field(0.0, 0.0, L * (1 + 1e-9), peak)[0][2, 0] == 0.0  # beyond it nothing


def relative_gain(f, n):
    tw = V.TW_Structure(A, 0, f, 2 * math.pi / 3, n)
    lat = V.Lattice()
    lat.append(tw)
    P0 = 1e5
    P = lat.autophase(V.Bunch6d(ME, 1.0, -1.0, np.array([[0, 0, 0, 0, 0, P0]])))
    return (np.hypot(P, ME) - np.hypot(P0, ME)) / (A * tw.get_length() / 1e6)


@pytest.mark.parametrize("n", [30, 60])
def test_the_lattice_gain_does_not_depend_on_the_frequency(n):
    # measured: equal to 1e-12 (before this mend 2.84e-5 and 1.42e-5 apart)
    assert relative_gain(2.99792458e9, n) == pytest.approx(relative_gain(3e9, n), abs=1e-9)
