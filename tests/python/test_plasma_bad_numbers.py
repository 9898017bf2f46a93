"""The plasma and the electron cooler refuse numbers that describe no fluid:
lengths, radii and densities that are not finite or negative, a mass that is
not positive, fields and time steps that are not finite. Each refusal raises
with the plasma's words and leaves every getter as it was."""
import math

import numpy as np
import pytest

import Vireloc as V

nan, inf = math.nan, math.inf
ARGS = (1.0, 0.01, 0.01, 1e13, 0.1)  # length, rx, ry (m), density (1/m^3), Vz (c)


def state(p):
    """Everything a user can read of the fluid."""
    return (p.get_length(), p.get_rx(), p.get_ry(), p.get_mass(), p.get_Q(), tuple(p.get_static_Bfield()),
            p.get_D_ele_r(), p.get_D_ele_l(), p.get_density_mesh().tobytes(), p.get_velocity(0.0, 0.0, 500.0).tobytes())


KINDS = {"Plasma": V.Plasma, "ElectronCooler": V.ElectronCooler}
CONSTRUCTOR_ARGS = [(k, i, v) for k in KINDS for i in range(4) for v in (nan, inf, -inf, -1.0)]


@pytest.mark.parametrize("kind, index, value", CONSTRUCTOR_ARGS)
def test_constructors_refuse_lengths_radii_and_densities_that_are_no_fluid(kind, index, value):
    args = list(ARGS)
    args[index] = value
    with pytest.raises(RuntimeError, match="must be finite and not negative"):
        KINDS[kind](*args)


SETTERS = [
    # (refused call, a word of the refusal)
    (lambda p: p.set_length(-1.0), "the length must be finite and not negative"),
    (lambda p: p.set_length(nan), "the length must be finite and not negative"),
    (lambda p: p.set_length(inf), "the length must be finite and not negative"),
    (lambda p: p.set_radii(nan, 0.01), "a radius must be finite and not negative"),
    (lambda p: p.set_radii(0.01, -0.01), "a radius must be finite and not negative"),
    (lambda p: p.set_mass(0.0), "the mass must be finite and greater than 0"),
    (lambda p: p.set_mass(-1.0), "the mass must be finite and greater than 0"),
    (lambda p: p.set_mass(nan), "the mass must be finite and greater than 0"),
    (lambda p: p.set_mass(inf), "the mass must be finite and greater than 0"),
    (lambda p: p.set_Q(nan), "the charge must be finite"),
    (lambda p: p.set_static_Bfield(0.0, nan, 0.0), "the static magnetic field must be finite"),
    (lambda p: p.set_static_Bfield(inf, 0.0, 0.0), "the static magnetic field must be finite"),
    (lambda p: p.set_plasma_mesh(4, 4, 4, nan, 0.0, 0.0, 0.1), "the density must be finite and not negative"),
    (lambda p: p.set_plasma_mesh(4, 4, 4, -1e13, 0.0, 0.0, 0.1), "the density must be finite and not negative"),
    (lambda p: p.set_plasma_mesh(4, np.array([[1e13, nan]]), *[np.zeros((1, 2))] * 3), "the density must be"),
    (lambda p: p.set_plasma_mesh(np.full((2, 2, 2), -1.0), *[np.zeros((2, 2, 2))] * 3), "the density must be"),
    (lambda p: p.apply_momentum_through_dt(np.zeros((4, 4, 4, 3)), nan), "the time step dt must be finite"),
    (lambda p: p.apply_momentum_through_dt(np.zeros((4, 4, 4, 3)), inf), "the time step dt must be finite"),
    (lambda p: p.advect(nan), "the time step dt must be finite"),
    (lambda p: p.set_nsteps(-1), "positive number of planes"),
]


@pytest.mark.parametrize("kind", list(KINDS))
@pytest.mark.parametrize("call, word", SETTERS)
def test_setters_refuse_and_change_nothing(kind, call, word):
    p = KINDS[kind](*ARGS)
    p.set_static_Bfield(0.0, 0.0, 0.1)
    before = state(p)
    with pytest.raises(RuntimeError, match=word):
        call(p)
    assert state(p) == before


def test_what_is_physical_stays_allowed():
    p = V.Plasma(0.0, 0.0, 0.0, 0.0, 0.0)  # the empty default
    p.set_Q(2.0)
    p.set_Q(-1.0)  # electrons, and any other charge
    p.set_static_Bfield(0.0, 0.0, 0.0)
    p.set_plasma_mesh(4, 4, 4, 0.0, 0.0, 0.0, 0.0)  # no fluid at all
    p.set_mass(V.cvar.protonmass)
    assert p.get_mass() == V.cvar.protonmass and p.get_Q() == -1.0
    q = V.Plasma(*ARGS)
    q.apply_momentum_through_dt(np.zeros((4, 4, 4, 3)), 0.0)
    np.testing.assert_allclose(q.get_density_mesh(), 1e13)


def test_a_refused_cooler_length_keeps_the_cooler_tracking_as_before(cooler_tables):
    # A cooler of -1 m once tracked the bunch to S = -1 m.
    cooler = V.ElectronCooler(*ARGS)
    with pytest.raises(RuntimeError):
        cooler.set_length(-1.0)
    lat = V.Lattice()
    lat.append(cooler)
    X = np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 1000.0, V.cvar.protonmass, 1.0]])
    assert lat.track(V.Bunch6d(X)).S == pytest.approx(1.0)
