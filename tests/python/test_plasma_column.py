"""A plasma column as its help describes it: a uniform fluid fills its
ellipse (charge and field of the ellipse, rim cells by their share inside),
the charge on the mesh is the charge asked (half cells on the faces), the
maps reach beyond the column, and a fluid at rest stays at rest. References:
Gauss's law for long columns, the exact potential of a finite uniform
cylinder by quadrature (SciPy)."""
import math

import numpy as np
import pytest
import scipy.constants as sc
from scipy import integrate

import Vireloc as V

N0 = 1e13  # per m^3
RHO = -N0 * sc.e  # C/m^3 of an electron column


def column(nodes, rx=0.01, ry=0.01, L=1.0):
    p = V.Plasma(L, rx, ry, N0, 0.0)
    p.set_plasma_mesh(*nodes, N0, 0, 0, 0)
    return p


def Ex(E, x, y=0.0, z=500.0):
    return E.get_field(x, y, z, 0)[0][0, 0]


def test_a_round_column_has_the_field_of_a_round_column_inside_and_outside():
    """Gauss's law, 1 m long, r 10 mm: rho r / 2 eps0 inside, rho a^2 / 2 eps0 r
    outside (before: +2.5 % at 0.5 a, +7.9 % at 0.9 a, 0 beyond the box)."""
    E = column((33, 33, 65)).get_self_fields()[0]
    a = 10.0
    # measured within 0.07 % at each radius
    for r, rel in [(5.0, 0.003), (9.0, 0.003), (15.0, 0.003), (19.0, 0.003)]:
        gauss = RHO * 1e-3 / (2 * sc.epsilon_0) * (r if r < a else a * a / r)
        assert Ex(E, r) == pytest.approx(gauss, rel=rel), r
        # the same along the other axis and the diagonal: round
        assert E.get_field(0, r, 500, 0)[0][1, 0] == pytest.approx(gauss, rel=rel), r
        d = r / math.sqrt(2)
        assert math.hypot(*E.get_field(d, d, 500, 0)[0][:2, 0]) == pytest.approx(abs(gauss), rel=rel), r
    # the maps reach twice the half axes
    assert E.get_Phi().shape == (65, 65, 65)
    assert E.get_x0() == pytest.approx(-0.02) and E.get_y0() == pytest.approx(-0.02)


def test_an_elliptic_column_has_the_field_of_a_uniform_elliptic_cylinder():
    """Inside a long uniform elliptic cylinder Ex = rho x ry / (eps0 (rx + ry)),
    Ey = rho y rx / (eps0 (rx + ry))."""
    rx, ry = 10.0, 5.0
    E = column((41, 21, 65), 0.01, 0.005).get_self_fields()[0]
    for x, y in [(4.0, 0.0), (0.0, 2.0), (3.0, 2.0)]:
        f = E.get_field(x, y, 500, 0)[0][:, 0]
        k = RHO * 1e-3 / (sc.epsilon_0 * (rx + ry))
        if x:
            assert f[0] == pytest.approx(k * x * ry, rel=0.002)  # measured 3e-4
        if y:
            assert f[1] == pytest.approx(k * y * rx, rel=0.002)


def cylinder_centre_potential(a, L):
    """The exact potential (V) at the centre of a uniform cylinder of radius a
    and length L (mm), zero at infinity."""
    def on_axis(z):
        return math.sqrt(a * a + z * z) - abs(z)
    value, _ = integrate.quad(on_axis, -L / 2, L / 2)
    return RHO / (2 * sc.epsilon_0) * value * 1e-6  # mm^2 -> m^2


# measured: 0.9984 and 0.9996 of the exact one (4^3: 0.859, 9^3: 0.991)
@pytest.mark.parametrize("nodes, rel", [((17, 17, 33), 0.005), ((33, 33, 65), 0.002)])
def test_the_centre_potential_is_the_exact_cylinders(nodes, rel):
    """before: 1.122 and 1.060 times the exact one (a square box with full
    cells on its faces)."""
    p = column(nodes, L=0.1)
    E = p.get_self_fields()[0]
    phi = E.get_Phi()
    centre = phi[phi.shape[0] // 2, phi.shape[1] // 2, phi.shape[2] // 2]
    assert centre == pytest.approx(cylinder_centre_potential(10.0, 100.0), rel=rel)


def test_a_column_from_arrays_keeps_the_density_given():
    """A square prism given by its own density arrays: its field is the
    square's (the box is filled as asked), its density mesh unchanged."""
    n = 33
    d = np.full((n, n, 65), N0)
    zero = np.zeros_like(d)
    p = V.Plasma(1, 0.01, 0.01)
    p.set_plasma_mesh(d, zero, zero, zero)
    np.testing.assert_array_equal(p.get_density_mesh(), d)
    E = p.get_self_fields()[0]
    # the field of a long uniform square prism of side 2a: the 2-D Coulomb
    # integral, its inner integral over x in closed form
    a = 10e-3
    def ex(x, y):
        f = lambda v: 0.5 * (math.log((x + a) ** 2 + (y - v) ** 2) - math.log((x - a) ** 2 + (y - v) ** 2))
        val, _ = integrate.quad(f, -a, a, points=[y])
        return RHO / (2 * math.pi * sc.epsilon_0) * val
    assert Ex(E, 5.0) == pytest.approx(ex(5e-3, 0.0), rel=0.01)
    assert Ex(E, 15.0) == pytest.approx(ex(15e-3, 0.0), rel=0.02)


def gaussian_column(nodes=(21, 21, 11), sigma_nodes=3.0, vz=0.0):
    nx, ny, nz = nodes
    i = np.arange(nx) - (nx - 1) / 2
    j = np.arange(ny) - (ny - 1) / 2
    profile = np.exp(-(i[:, None] ** 2 + j[None, :] ** 2) / (2 * sigma_nodes**2))
    d = np.repeat((N0 * profile)[:, :, None], nz, axis=2)
    zero = np.zeros_like(d)
    p = V.Plasma(1, 0.01, 0.01)
    p.set_plasma_mesh(d, zero, zero, zero + vz)
    return p, d


def test_a_fluid_at_rest_stays_at_rest():
    """before: the peak of a Gaussian column fell to 0.98374 in 10 steps and
    0.866 in 100; a 3-D blob of sigma 3 nodes kept 0.623 of its peak."""
    p, d = gaussian_column()
    for _ in range(100):
        p.apply_momentum_through_dt(np.zeros(d.shape + (3,)), 50.0)
    np.testing.assert_array_equal(p.get_density_mesh(), d)
    n = 21
    g = np.arange(n) - 10
    blob = N0 * np.exp(-(g[:, None, None] ** 2 + g[None, :, None] ** 2 + g[None, None, :] ** 2) / 18.0)
    zero = np.zeros_like(blob)
    q = V.Plasma(0.02, 0.01, 0.01)
    q.set_plasma_mesh(blob, zero, zero, zero)
    for _ in range(10):
        q.apply_momentum_through_dt(np.zeros(blob.shape + (3,)), 0.0)
    np.testing.assert_array_equal(q.get_density_mesh(), blob)


def test_a_moving_fluid_is_carried_by_its_displacement():
    """Uniform motion along x by whole spacings moves the profile exactly;
    by fractions of a spacing it keeps its peak and charge (the limited cubic
    does not smear as the smoothing spline did)."""
    nodes, hx = (41, 21, 5), 20.0 / 40  # mm
    vx = 0.1
    # measured: the peak keeps 0.959 after 20 steps of 0.3 spacings (before 0.574)
    for fraction, steps, peak_kept in [(1.0, 6, 1.0), (0.3, 20, 0.93)]:
        p, d = gaussian_column(nodes)
        zero = np.zeros_like(d)
        p.set_plasma_mesh(d, zero + vx, zero, zero)
        dt = fraction * hx / vx  # mm/c
        for _ in range(steps):
            p.apply_momentum_through_dt(np.zeros(d.shape + (3,)), dt)
        after = p.get_density_mesh()
        shift = fraction * steps  # spacings
        if fraction == 1.0:
            np.testing.assert_allclose(after[int(shift):], d[:-int(shift)], rtol=1e-12)
        centre = np.sum(after[:, 10, 2] * np.arange(41)) / np.sum(after[:, 10, 2])
        assert centre == pytest.approx(20 + shift, abs=0.05)
        assert after.sum() == pytest.approx(d.sum(), rel=0.015)  # measured 0.993 (before 0.979)
        assert after.max() >= peak_kept * d.max() * (1 - 1e-12)
        assert after.min() >= 0.0


def test_a_moving_fluid_keeps_its_velocity_when_its_mass_changes():
    """before: 0.1 c became 5.5e-5 c after set_mass(1e3 * m_e)."""
    p = V.Plasma(1, 0.01, 0.01, N0, 0.1)
    p.set_mass(938.272)
    assert p.get_velocity(0, 0, 500)[2, 0] == pytest.approx(0.1, rel=1e-12)
    assert p.get_mass() == 938.272


def test_a_uniform_column_is_empty_outside_its_ellipse():
    p = V.Plasma(1, 0.01, 0.01, N0, 0.0)
    assert p.get_density(0, 0, 500) == pytest.approx(N0)
    assert not p.is_point_inside_area(9.0, 9.0)
    assert p.get_density(9.0, 9.0, 500) == 0.0  # before: 1e13 at a corner of the box


@pytest.mark.parametrize("nodes", [(2, 2, 2), (2, 5, 5), (5, 5, 2)])
def test_a_mesh_that_cannot_hold_a_field_is_refused(nodes):
    """before: a 2 x 2 x 2 mesh gave zero field with a potential of 2e3 V."""
    p = column(nodes)
    with pytest.raises(RuntimeError, match="at least three nodes along each axis"):
        p.get_self_fields()


def test_the_readme_figures_of_the_plasma():
    """The README: a uniform column of 1e14 m^-3 electrons has 905 V/m at 1 mm
    from its axis (Gauss's law); the default 4 x 4 x 4 mesh gives a long
    column's field 25 % low at half its radius; the centre potential is
    2.4 % low on 5 x 5 x 9 nodes and 0.6 % on 9 x 9 x 17."""
    p = V.Plasma(1, 0.01, 0.01, 1e14, 0.0)
    p.set_plasma_mesh(33, 33, 65, 1e14, 0, 0, 0)
    assert -Ex(p.get_self_fields()[0], 1.0) == pytest.approx(905, abs=1)
    coarse = V.Plasma(1, 0.01, 0.01, N0, 0.0).get_self_fields()[0]
    assert Ex(coarse, 5.0) / (RHO * 5e-3 / (2 * sc.epsilon_0)) == pytest.approx(0.75, abs=0.01)
    exact = cylinder_centre_potential(10.0, 100.0)
    for n, ratio in [(5, 0.976), (9, 0.994)]:
        phi = column((n, n, 2 * n - 1), L=0.1).get_self_fields()[0].get_Phi()
        centre = phi[phi.shape[0] // 2, phi.shape[1] // 2, phi.shape[2] // 2]
        assert centre / exact == pytest.approx(ratio, abs=0.002), n
