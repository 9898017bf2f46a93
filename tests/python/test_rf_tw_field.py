"""Travelling-wave fields from structure profiles from Python: the argument
forms, the on-crest energy gain of an electron through a steady-state
constant-impedance structure in a Lattice against the closed form, the same
structure after its transient filling, and the refusals."""
import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
C = 299792458.0
F = 3e9
ADVANCE = 2 * np.pi / 3
D_MM = ADVANCE / (2 * np.pi * F / 2.99792458e11)
Q, RQ, VG = 12000.0, 6000.0, 0.015


def profiles():
    return np.array([Q]), np.array([RQ]), np.array([VG])


def electron(P0):
    return V.Bunch6d(ME, 1.0, -1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, P0]]))


def constant_impedance_gain(P, n_cells):
    # ∫ E0 exp(-alpha z) dz over the structure, MeV.
    omega = 2 * np.pi * F
    E0 = np.sqrt(omega * RQ * P / (C * VG))
    alpha = omega / (2 * VG * C * Q)
    L = n_cells * D_MM / 1000
    return E0 * (1 - np.exp(-alpha * L)) / alpha / 1e6


def autophased_gain(field, P0=1000.0):
    field.set_odeint_algorithm("rk4")
    lat = V.Lattice()
    lat.append(field)
    assert isinstance(lat[0], V.TW_Field)
    P = lat.autophase(electron(P0))
    return np.hypot(P, ME) - np.hypot(P0, ME)


def test_argument_forms():
    q, rq, vg = profiles()
    steady = V.TW_Field(1e6, q, rq, vg, F, ADVANCE, 10)
    assert steady.get_length() == pytest.approx(10 * D_MM / 1000)
    assert steady.get_Ez().dtype == np.complex128 and steady.get_Ez().shape == (1000,)
    fringed = V.TW_Field(1e6, q, rq, vg, F, ADVANCE, 10, 1.0)
    assert fringed.get_Ez().shape == (1000 + 2 * 98,)
    transient = V.TW_Field(np.full(5, 1e6), 500.0, 0.0, q, rq, vg, F, ADVANCE, 10)
    assert transient.get_length() == pytest.approx(10 * D_MM / 1000)
    assert isinstance(transient, V.RF_FieldMap_1d_CINT)
    assert isinstance(transient.clone(), V.TW_Field)
    E, B = V.TW_Field().get_field(0.0, 0.0, 0.0, 0.0)
    assert np.all(np.ravel(E) == 0)
    # Integer arrays are converted to doubles.
    V.TW_Field(1e6, np.array([12000]), np.array([6000]), vg, F, ADVANCE, 3)


@pytest.mark.parametrize("bad", [[12000.0], 12000.0, None])
def test_profiles_must_be_numpy_arrays(bad):
    q, rq, vg = profiles()
    with pytest.raises(TypeError, match="Expected a one-dimensional NumPy array"):
        V.TW_Field(1e6, bad, rq, vg, F, ADVANCE, 10)
    with pytest.raises(TypeError, match="Expected a one-dimensional NumPy array"):
        V.TW_Field(np.full(3, 1e6), 500.0, 0.0, q, rq, bad, F, ADVANCE, 10)
    # NumPy's own refusal of an array of the wrong shape is passed on.
    with pytest.raises(ValueError):
        V.TW_Field(1e6, np.ones((2, 2)), rq, vg, F, ADVANCE, 10)


@pytest.mark.parametrize("args", [
    (np.array([1e6, np.nan]), 500.0, 0.0),  # a NaN in the cache key
    (np.array([1e6]), 0.0, 0.0),            # no time step
    (np.array([-1e6]), 500.0, 0.0),         # negative power
])
def test_transient_refusals_name_the_class(args):
    q, rq, vg = profiles()
    with pytest.raises(RuntimeError, match=r"TW_Field\(\)"):
        V.TW_Field(*args, q, rq, vg, F, ADVANCE, 10)


def test_steady_structure_in_a_lattice_gains_the_closed_form_energy():
    P, n_cells = 20e6, 10
    gain = autophased_gain(V.TW_Field(P, *profiles(), F, ADVANCE, n_cells))
    assert gain == pytest.approx(constant_impedance_gain(P, n_cells), rel=1e-3)
    # No power, no gain (and no NaN).
    assert autophased_gain(V.TW_Field(0.0, *profiles(), F, ADVANCE, n_cells)) == pytest.approx(0.0, abs=1e-9)


def test_filled_transient_structure_gains_the_steady_energy():
    P, n_cells, dt = 20e6, 10, 500.0
    fill_time = n_cells * D_MM / VG  # mm/c
    pulse = np.full(int(3 * fill_time / dt) + 1, P)
    # The particle arrives when the structure is full, 1.5 fill times into the pulse.
    t = V.TW_Field(pulse, dt, 1.5 * fill_time, *profiles(), F, ADVANCE, n_cells)
    assert autophased_gain(t) == pytest.approx(constant_impedance_gain(P, n_cells), rel=2e-3)
    # Arriving before the pulse: the structure is empty.
    early = V.TW_Field(pulse, dt, -10.0 * D_MM, *profiles(), F, ADVANCE, n_cells)
    early.set_t0(0.0)
    E, B = early.get_field(1.0, 0.0, 5.0, 0.0)
    assert np.all(np.ravel(E) == 0)
