"""Frozen space-charge fields from Python: a uniform sphere's field against
Coulomb's law, the field of the moving sphere, a witness passing the frozen
bunch in a Volume, and the errors of the sampling functions."""
import math

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
C = 299792458.0
K = 1e6 * 1.602176634e-19 / (4 * math.pi * 8.8541878128e-12)  # V/m at 1 mm from one elementary charge (CODATA 2018)


def bunch_t(rows, Q=1.0, N=1.0):
    """Bunch6dT of positrons from rows X Px Y Py Z Pz."""
    rows = np.atleast_2d(np.asarray(rows, dtype=float))
    M = np.zeros((len(rows), 10))
    M[:, :6] = rows
    M[:, 6], M[:, 7], M[:, 8] = ME, Q, N
    return V.Bunch6dT(M)


def sphere(Pz=0.0, n=16):
    """1e9 e on a cubic lattice inside a sphere of 1 mm."""
    g = (np.arange(-n, n + 1) + 0.5) / n
    X, Y, Z = (a.ravel() for a in np.meshgrid(g, g, g, indexing="ij"))
    keep = X * X + Y * Y + Z * Z <= 1.0
    rows = np.zeros((keep.sum(), 6))
    rows[:, 0], rows[:, 2], rows[:, 4], rows[:, 5] = X[keep], Y[keep], Z[keep], Pz
    return bunch_t(rows, N=1e9 / keep.sum())


@pytest.fixture(scope="module")
def at_rest():
    return V.SpaceCharge_Field(sphere(), 32, 32, 32)


def test_the_field_of_a_sphere_at_rest_is_coulombs_outside_and_linear_inside(at_rest):
    rng = np.random.default_rng(5)
    d = rng.normal(size=(50, 3))
    d /= np.linalg.norm(d, axis=1)[:, None]
    r = np.concatenate([np.full(25, 10.0), np.full(25, 0.5)])
    P = d * r[:, None]
    E, B = at_rest.get_field(P[:, 0], P[:, 1], P[:, 2], np.zeros(50))
    expected = np.where(r > 1, 1e9 * K / r**2, 1e9 * K * r)
    np.testing.assert_allclose(np.einsum("ij,ij->i", E, d)[:25], expected[:25], rtol=1e-3)
    np.testing.assert_allclose(np.einsum("ij,ij->i", E, d)[25:], expected[25:], rtol=3e-2)
    assert np.all(B == 0.0)


def test_charge_density_and_velocity_samples(at_rest):
    x = np.linspace(-1.2, 1.2, 41)
    X, Y, Z = (a.ravel() for a in np.meshgrid(x, x, x, indexing="ij"))
    Q = at_rest.get_Q(X, Y, Z)
    assert Q.shape == (X.size, 1)
    # Riemann sum over the box: the bunch's charge.
    assert abs(Q.sum() * (x[1] - x[0]) ** 3 / 1e9 - 1.0) < 2e-2
    assert at_rest.get_Q(0.0, 0.0, 5.0) == 0.0
    assert at_rest.get_Q(np.zeros(0), np.zeros(0), np.zeros(0)).shape == (0, 1)
    assert at_rest.get_V(X, Y, Z).shape == (X.size, 3)
    np.testing.assert_array_equal(at_rest.get_V(X, Y, Z), 0.0)
    with pytest.raises(RuntimeError, match=r"the vectors 'x', 'y', and 'z' must have the same number of elements\."):
        at_rest.get_V(np.zeros(3), np.zeros(3), np.zeros(2))


def test_a_moving_sphere_has_b_equal_to_beta_cross_e_over_c_outside_its_box():
    beta = 0.5
    f = V.SpaceCharge_Field(sphere(ME * beta / math.sqrt(1 - beta * beta)), 32, 32, 32, 1)
    P = np.array([[10.0, 0, 0], [0, -3, 2], [2, 2, 0], [0.1, 0.2, 30]])
    E, B = f.get_field(P[:, 0], P[:, 1], P[:, 2], np.zeros(4))
    assert abs(E[0, 0] / 1.6611e4 - 1) < 1e-3
    np.testing.assert_allclose(B, np.cross([0, 0, beta], E) / C, rtol=1e-9, atol=0)


def test_a_witness_passing_the_frozen_bunch_in_a_volume_gets_the_impulse_of_a_point_charge(at_rest):
    v = V.Volume()
    v.add(at_rest, 0.0, 0.0, 1.0)
    v.set_s0(0.0)
    v.set_s1(2.0)
    v.dt_mm = 0.1
    b, Pz = 10.0, 1000.0
    out = v.track(bunch_t([[b, 0, 0, 0, 0, Pz]], Q=-1.0))
    beta = Pz / math.hypot(Pz, ME)
    # 2 k Q q / (b v), over a path of +-1 m about the charge.
    kick = 2 * 1e9 * K / b**2 * (b / 1000) / beta * 1e-6 * (1000 / math.hypot(1000, b))
    Px = out.get_phase_space("%Px")[0, 0]
    assert abs(Px / -kick - 1) < 2e-3


@pytest.mark.parametrize(
    "cls, args, getter, value",
    [
        (V.SpaceCharge_Field, (), None, None),
        (V.SpaceCharge_Field_LongCylinder, (), "get_aperture", 0.001),
        (V.SpaceCharge_Field_LongCylinder, (1, 0.02), "get_aperture", 0.02),
        (V.SpaceCharge_Field_HorizontalPlates, (), "get_hgap", 0.001),
        (V.SpaceCharge_Field_HorizontalPlates, (1, 0.003), "get_hgap", 0.003),
    ],
)
def test_classes_keep_their_parameters_their_class_and_length_zero(cls, args, getter, value):
    f = cls(sphere(n=6), 8, 8, 8, *args)
    if getter:
        assert getattr(f, getter)() == value
    lattice = V.Lattice()
    lattice.append(f)
    assert type(lattice[0]) is cls and type(f.clone()) is cls
    f.set_length(3.0)
    assert f.get_length() == 0.0 and lattice.get_length() == 0.0
    E, B = f.get_field(0.3, 0.1, 0.2, 0.0)
    assert np.all(np.isfinite(E)) and np.linalg.norm(E) > 0


def test_bad_input_gives_python_errors():
    with pytest.raises(TypeError):
        V.SpaceCharge_Field(None, 8, 8, 8)
    with pytest.raises(RuntimeError, match="at least 8 nodes"):
        V.SpaceCharge_Field(sphere(n=4), 8, 5, 8)
    with pytest.raises(RuntimeError, match="pipe radius"):
        V.SpaceCharge_Field_LongCylinder(sphere(n=4), 8, 8, 8, 1, -1.0)
    spoiled = bunch_t([[0, 0, 0, 0, 0, 1], [1, 0, 0, 0, 0, 1]])  # a bunch refuses NaN rows: spoil it after
    spoiled[1].Px = math.nan
    with pytest.raises(RuntimeError, match="non-finite"):
        V.SpaceCharge_Field(spoiled, 8, 8, 8)
    empty = V.SpaceCharge_Field(V.Bunch6dT(), 0, 0, 0)
    E, B = empty.get_field(0.0, 0.0, 0.0, 0.0)
    assert np.all(E == 0) and np.all(B == 0)
