"""Static field maps from Python: a current loop (SciPy's elliptic integrals)
decomposed into potentials and rebuilt with div B ~ 0, a finite sheet
solenoid in the axisymmetric maps, the exact helix and hyperbolic motion in
uniform maps placed in a Volume and a Lattice, NumPy conversions and
argument errors."""
import functools

import numpy as np
import pytest
from scipy import special

import Vireloc as V

ME = 0.51099895
C = 299792458.0
MU0 = 4e-7 * np.pi


def loop_field(a, I, r, z):
    """Br, Bz (T) of a circular loop of radius a (m) and current I (A) in the
    plane z = 0, at radius r and height z (m); r = 0 on the axis."""
    r, z = np.broadcast_arrays(np.asarray(r, float), np.asarray(z, float))
    alpha2 = a * a + r * r + z * z - 2 * a * r
    beta2 = a * a + r * r + z * z + 2 * a * r
    beta = np.sqrt(beta2)
    m = 1.0 - alpha2 / beta2
    K, E = special.ellipk(m), special.ellipe(m)
    c = MU0 * I / np.pi
    Bz = c / (2 * alpha2 * beta) * ((a * a - r * r - z * z) * E + alpha2 * K)
    with np.errstate(invalid="ignore", divide="ignore"):
        Br = np.where(r > 0, c * z / (2 * alpha2 * beta * np.where(r > 0, r, 1.0)) * ((a * a + r * r + z * z) * E - alpha2 * K), 0.0)
    return Br, Bz


def loop_cartesian(a, I, zc, x, y, z):
    """Bx, By, Bz (T) of the loop centred on the z axis at zc, points in m."""
    r = np.hypot(x, y)
    Br, Bz = loop_field(a, I, r, z - zc)
    with np.errstate(invalid="ignore", divide="ignore"):
        cs = np.where(r > 0, x / np.where(r > 0, r, 1.0), 0.0)
        sn = np.where(r > 0, y / np.where(r > 0, r, 1.0), 0.0)
    return Br * cs, Br * sn, Bz


def loop_grid(n=(16, 16, 24), h=1e-3, a=0.02, I=2e4):
    x0 = y0 = -(n[0] - 1) * h / 2
    zc = (n[2] - 1) * h / 2
    x = x0 + h * np.arange(n[0])
    y = y0 + h * np.arange(n[1])
    z = h * np.arange(n[2])
    X, Y, Z = np.meshgrid(x, y, z, indexing="ij")
    return (x0, y0, h, zc), loop_cartesian(a, I, zc, X, Y, Z)


@pytest.mark.parametrize("cutoff, tol", [(1.0, 5e-4), (0.0, 1e-2)])
def test_map_of_a_current_loop_returns_its_field_without_divergence(cutoff, tol):
    (x0, y0, h, zc), B = loop_grid()
    m = V.Static_Magnetic_FieldMap(*B, x0, y0, h, h, h, -1, cutoff)
    Bmax = np.abs(B[2]).max()
    rng = np.random.default_rng(3)
    for p in rng.uniform([-4, -4, 5], [4, 4, 18], (20, 3)):  # mm, two nodes inside every face
        E_map, B_map = m.get_field(*p, 0.0)
        exact = loop_cartesian(0.02, 2e4, zc, *(p / 1000))
        np.testing.assert_allclose(B_map.ravel(), exact, atol=tol * Bmax)
        assert np.all(E_map == 0)
        # |div B| (T/mm) against the scale of its terms, |B| over the loop radius.
        assert abs(m.get_divB(*p)) < 2e-2 * Bmax / 20.0
    assert m.get_nsteps() == 23


def point_charge_field(x, y, z, zq):
    """Coulomb field (arbitrary scale) of a charge on the axis at zq, points in m."""
    r3 = np.sqrt(x * x + y * y + (z - zq) ** 2) ** 3
    return x / r3, y / r3, (z - zq) / r3


@pytest.mark.parametrize("point, tol", [((0.0, 0.0, 11.5), 1e-6), ((3.0, 2.0, 15.5), 1e-5), ((0.0, 0.0, 2.0), 5e-5),
                                        ((6.5, 0.0, 11.5), 1e-5), ((0.0, 0.0, 22.0), 1e-5)])
def test_electric_map_of_a_point_charge_below_the_box_keeps_its_field_up_to_the_faces(point, tol):
    n, h, zq = (16, 16, 24), 1e-3, -0.02
    x0 = y0 = -(n[0] - 1) * h / 2
    X, Y, Z = np.meshgrid(x0 + h * np.arange(n[0]), y0 + h * np.arange(n[1]), h * np.arange(n[2]), indexing="ij")
    m = V.Static_Electric_FieldMap(*point_charge_field(X, Y, Z, zq), x0, y0, h, h, h)
    exact = np.array(point_charge_field(*(np.array(point) / 1000.0), zq))
    E, B = m.get_field(*point, 0.0)
    assert np.abs(E.ravel() - exact).max() < tol * np.linalg.norm(exact)
    assert np.all(B == 0)


def test_uniform_magnetic_map_gives_the_helix_in_a_volume():
    Bz, P, Pz, t = 0.1, 10.0, 5.0, 300.0
    n = 9
    B = [np.zeros((n, n, n)), np.zeros((n, n, n)), np.full((n, n, n), Bz)]
    m = V.Static_Magnetic_FieldMap(*B, -0.8, -0.8, 0.2, 0.2, 0.2)
    v = V.Volume()
    v.add(m, 0, 0, 0)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 1.0
    v.t_max_mm = t
    out = v.track(V.Bunch6dT(np.array([[0, P, 0, 0, 10.0, Pz, ME, -1.0, 1.0, 0.0]])))
    X, Px, Y, Py, Z, Pz_out = out.get_phase_space()[0]
    E = np.sqrt(ME**2 + P**2 + Pz**2)
    w = -C * Bz / 1e9 / E
    r = P / E / w
    expected = [r * np.sin(w * t), P * np.cos(w * t), r * (np.cos(w * t) - 1), -P * np.sin(w * t), 10.0 + Pz / E * t, Pz]
    np.testing.assert_allclose([X, Px, Y, Py, Z, Pz_out], expected, atol=2e-3, rtol=2e-5)


def test_uniform_electric_map_gives_hyperbolic_motion_in_a_volume():
    Ez, Pz0, t = -20e6, 1.0, 100.0  # V/m pulls electrons along +z
    E = [np.zeros((5, 5, 11)), np.zeros((5, 5, 11)), np.full((5, 5, 11), Ez)]
    m = V.Static_Electric_FieldMap(*E, -0.01, -0.01, 0.005, 0.005, 0.1)
    assert m.get_length() == pytest.approx(1.0)
    v = V.Volume()
    v.add(m, 0, 0, 0)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 0.5
    v.odeint_epsabs = 1e-10
    v.t_max_mm = t
    out = v.track(V.Bunch6dT(np.array([[0, 0, 0, 0, 1.0, Pz0, ME, -1.0, 1.0, 0.0]])))
    Z, Pz = out.get_phase_space("%Z %Pz")[0]
    F = 20e6 / 1e9  # MeV/c per mm/c
    assert Pz == pytest.approx(Pz0 + F * t, rel=1e-10)
    assert Z == pytest.approx(1.0 + (np.hypot(ME, Pz0 + F * t) - np.hypot(ME, Pz0)) / F, rel=1e-8)


def test_uniform_magnetic_map_in_a_lattice_tracks_like_a_constant_field():
    B = (0.005, -0.02, 0.06)
    n = 6
    m = V.Static_Magnetic_FieldMap(*[np.full((n, n, n), b) for b in B], -0.1, -0.1, 0.04, 0.04, 0.1)
    c = V.ConstantField(m.get_length())
    c.set_static_Bfield(*B)
    bunch = V.Bunch6d(np.array([[1.0, 2.0, -1.0, 0.5, 0.0, 30.0, ME, -1.0, 1.0]]), 0.0)
    out = []
    assert m.get_length() == pytest.approx(0.5)
    for e in (m, c):
        e.set_odeint_algorithm("rk8pd")
        e.set_nsteps(20)
        lat = V.Lattice()
        lat.append(e)
        out.append(lat.track(bunch).get_phase_space("%x %xp %y %yp %t %Pc")[0])
    assert np.all(np.abs(out[0][[0, 2]]) < 90.0)  # still inside the grid
    np.testing.assert_allclose(out[0], out[1], rtol=1e-9, atol=1e-9)


@functools.lru_cache(maxsize=1)
def solenoid_tables(nz=301, nr=11, hz=2e-3, hr=2e-3, a=0.04, z1=0.15, z2=0.45, B0=1.5):
    """(Z, r) tables of Br and Bz (T) of a sheet solenoid, its loops summed by
    Gauss-Legendre quadrature, and its closed-form on-axis field."""
    xg, wg = np.polynomial.legendre.leggauss(200)
    zp = 0.5 * (z2 - z1) * xg + 0.5 * (z1 + z2)
    wp = 0.5 * (z2 - z1) * wg
    Z, R = np.meshgrid(hz * np.arange(nz), hr * np.arange(nr), indexing="ij")
    K = B0 / MU0  # A/m
    Br, Bz = np.zeros_like(Z), np.zeros_like(Z)
    for zq, wq in zip(zp, wp):
        br, bz = loop_field(a, K * wq, R, Z - zq)
        Br += br
        Bz += bz

    def on_axis(z):
        return 0.5 * B0 * ((z - z1) / np.hypot(z - z1, a) - (z - z2) / np.hypot(z - z2, a))

    def slope(z):
        return 0.5 * B0 * a * a * (np.hypot(z - z1, a) ** -3 - np.hypot(z - z2, a) ** -3)

    return Br, Bz, on_axis, slope


@pytest.mark.parametrize("cls", [V.Static_Magnetic_FieldMap_2d, V.Static_Magnetic_FieldMap_2d_CINT])
def test_sheet_solenoid_in_a_zr_map(cls):
    Br, Bz, on_axis, slope = solenoid_tables()
    m = cls(Br, Bz, 2e-3, 2e-3)
    assert (m.get_nz(), m.get_nr(), m.get_length()) == (301, 11, pytest.approx(0.6))
    for z in (0.101, 0.2, 0.3005, 0.449):
        E, B = m.get_field(0.0, 0.0, z * 1000, 0.0)
        assert B[2, 0] == pytest.approx(on_axis(z), abs=3e-4)
        x, y = 1.2, -0.9  # mm
        r = np.hypot(x, y)
        E, B = m.get_field(x, y, z * 1000, 0.0)
        Br_expected = -0.5 * r / 1000 * slope(z)
        assert np.hypot(B[0, 0], B[1, 0]) == pytest.approx(abs(Br_expected), rel=2e-2, abs=2e-5)
        assert B[0, 0] * x + B[1, 0] * y == pytest.approx(Br_expected * r, rel=2e-2, abs=2e-5)
        assert np.all(E == 0)
    # Beyond the last column only the static field acts.
    m.set_static_Bfield(0.0, 0.0, 0.25)
    assert m.get_field(25.0, 0.0, 300.0, 0.0)[1][2, 0] == 0.25


@pytest.mark.parametrize("cls", [V.Static_Magnetic_FieldMap_1d, V.Static_Magnetic_FieldMap_1d_CINT])
def test_sheet_solenoid_from_its_axis_matches_the_exact_field_off_the_axis(cls):
    hz, nz = 1e-3, 601
    Br, Bz, on_axis, slope = solenoid_tables()
    m = cls(on_axis(hz * np.arange(nz)), hz)
    assert m.get_hz() == pytest.approx(hz) and m.get_nz() == nz
    # Row 100 of the tables lies at Z = 0.2 m, column 5 at r = 10 mm.
    for row in (80, 100, 150, 224):
        E, B = m.get_field(10.0, 0.0, row * 2.0, 0.0)
        assert B[0, 0] == pytest.approx(Br[row, 5], abs=3e-3 * 1.5)
        # The linear instance has no curvature term: Bz(r) = Bz(0) there.
        expected_Bz = Bz[row, 5] if cls is V.Static_Magnetic_FieldMap_1d_CINT else Bz[row, 0]
        assert B[2, 0] == pytest.approx(expected_Bz, abs=3e-3 * 1.5)


def test_numpy_conversions_round_trip():
    rng = np.random.default_rng(5)
    Phi = rng.normal(size=(4, 5, 6))
    e = V.Static_Electric_FieldMap(Phi, 0.001, 0.002, 0.001, 0.001, 0.001)
    np.testing.assert_array_equal(e.get_Phi(), Phi)
    # Column-major, strided and integer arrays are read by their indices.
    np.testing.assert_array_equal(V.Static_Electric_FieldMap(np.asfortranarray(Phi)).get_Phi(), Phi)
    np.testing.assert_array_equal(V.Static_Electric_FieldMap(np.zeros((8, 5, 6))[::2] + Phi).get_Phi(), Phi)
    np.testing.assert_array_equal(V.Static_Electric_FieldMap(np.arange(24).reshape(2, 3, 4)).get_Phi(), np.arange(24).reshape(2, 3, 4))
    A = [rng.normal(size=(4, 5, 6)) for _ in range(4)]
    m = V.Static_Magnetic_FieldMap(*A, 0.0, 0.0, 0.001, 0.001, 0.001)
    for got, given in zip((m.get_Ax(), m.get_Ay(), m.get_Az(), m.get_PhiM()), A):
        np.testing.assert_allclose(got, given, rtol=1e-15)
    again = V.Static_Magnetic_FieldMap(m.get_Ax(), m.get_Ay(), m.get_Az(), m.get_PhiM(), 0.0, 0.0, 0.001, 0.001, 0.001)
    for p in ((1.0, 2.0, 3.0), (2.5, 0.5, 4.9)):
        np.testing.assert_array_equal(again.get_field(*p, 0.0)[1], m.get_field(*p, 0.0)[1])
    assert (e.get_x0(), e.get_y0(), e.get_x1(), e.get_y1()) == pytest.approx((0.001, 0.002, 0.004, 0.006))
    assert e.get_nx() == 4.0 and isinstance(e.get_nx(), float)
    assert isinstance(m.get_field(1.0, 1.0, 1.0, 0.0), tuple)


def test_argument_errors_and_shape_mismatches_leave_maps_unchanged(capsys):
    # Overloaded constructors name their forms when no form takes the arguments.
    with pytest.raises(TypeError, match="Static_Electric_FieldMap"):
        V.Static_Electric_FieldMap("1.0")
    with pytest.raises(ValueError):
        V.Static_Magnetic_FieldMap(np.zeros((4, 4)))
    with pytest.raises(TypeError):
        V.Static_Electric_FieldMap(np.zeros((4, 4, 4), dtype=complex))
    with pytest.raises(TypeError, match="expected a sequence of numbers"):
        V.Static_Magnetic_FieldMap_1d(["1.0", 2.0], 0.01)
    with pytest.raises(TypeError):
        V.Static_Magnetic_FieldMap_2d(None, np.zeros((3, 3)), 0.01, 0.01)
    a, b = np.ones((4, 4, 4)), np.ones((4, 4, 5))
    with pytest.raises(RuntimeError, match="equal dimensions"):
        V.Static_Magnetic_FieldMap(a, b, a, 0, 0, 1, 1, 1)
    with pytest.raises(RuntimeError, match="equal dimensions"):
        V.Static_Magnetic_FieldMap(a, a, a, b)
    with pytest.raises(RuntimeError, match="equal dimensions"):
        V.Static_Electric_FieldMap(a, a, b, 0, 0, 1, 1, 1)
    with pytest.raises(RuntimeError, match="equal shapes"):
        V.Static_Magnetic_FieldMap_2d(np.zeros((5, 3)), np.zeros((5, 4)), 0.01, 0.01)
    m = V.Static_Magnetic_FieldMap(a, a, a, 0, 0, 0.001, 0.001, 0.001)
    with pytest.raises(TypeError, match="in method 'Static_Magnetic_FieldMap_set_Bx_By_Bz', argument 2 of type 'Mesh3d'"):
        m.set_Bx_By_Bz(a, a, a)
    e = V.Static_Electric_FieldMap(a, a, a, 0, 0, 0.001, 0.001, 0.001)
    capsys.readouterr()
    e.set_Ex_Ey_Ez(a, b, a)
    assert "error: Static_Electric_FieldMap::set_Ex_Ey_Ez() requires three field meshes of equal dimensions" in capsys.readouterr().err
    assert e.get_field(1.0, 1.0, 1.0, 0.0)[0].ravel() == pytest.approx([1.0, 1.0, 1.0])
    assert e.get_nz() == 4.0
    with pytest.raises(TypeError):
        V.Static_Electric_FieldMap.get_field(None, 0.0, 0.0, 0.0, 0.0)


def test_defaults_and_accessors_in_metres():
    e = V.Static_Electric_FieldMap()
    assert (e.get_nx(), e.get_hx(), e.get_length()) == (4.0, 1.0, 3.0)
    m = V.Static_Magnetic_FieldMap(np.zeros((4, 4, 11)), np.zeros((4, 4, 11)), np.full((4, 4, 11), 0.2), 0, 0, 0.001, 0.001, 0.1)
    assert m.get_nsteps() == 10 and m.get_length() == pytest.approx(1.0)
    m.set_z0(0.1)
    assert m.get_length() == pytest.approx(0.9)
    m.set_hz(0.2)
    assert m.get_hz() == pytest.approx(0.2) and m.get_length() == pytest.approx(0.9)
    one = V.Static_Magnetic_FieldMap_1d(np.ones(11), 0.1)
    one.set_static_Bfield(0.1, 0.2, 0.3)
    assert np.ravel(one.get_static_Bfield()) == pytest.approx([0.1, 0.2, 0.3])
    assert one.get_field(0.0, 0.0, 500.0, 0.0)[1].ravel() == pytest.approx([0.1, 0.2, 1.3])
    one.set_smooth(2)
    assert one.get_field(0.0, 0.0, 0.0, 0.0)[1][2, 0] < 1.3
    one.set_smooth(0)
    assert one.get_field(0.0, 0.0, 0.0, 0.0)[1][2, 0] == pytest.approx(1.3)
    lat = V.Lattice()
    lat.append(one)
    assert isinstance(lat[0], V.Static_Magnetic_FieldMap_1d) and lat.get_length() == pytest.approx(1.0)
    empty = V.Static_Magnetic_FieldMap_1d_CINT(np.array([]), 0.01)
    assert (empty.get_nz(), empty.get_length()) == (0.0, 0.0)
    assert np.all(empty.get_field(0.0, 0.0, 0.0, 0.0)[1] == 0)
    two = V.Static_Magnetic_FieldMap_2d_CINT()
    assert (two.get_nr(), two.get_nz(), two.get_hr(), two.get_length()) == (4.0, 4.0, 0.0, 0.0)
