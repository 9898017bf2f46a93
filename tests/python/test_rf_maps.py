"""Axisymmetric RF maps and accelerating structures from Python: on-crest
gain of a 1-D map against the transit-time integral, the paraxial expansion
and a 2-D map against the exact TM010 pillbox mode (SciPy's Bessel
functions), standing-wave cells against their closed form, the synchronous
travelling wave, smoothing, window and power rules, and argument errors."""
import numpy as np
import pytest
from scipy import special

import Vireloc as V

MP = 938.2720813
C = 299792458.0
C_MM = 2.99792458e11
F_RF = 1.3e9
K = 2 * np.pi * F_RF / C_MM  # rad/mm


def proton_bunch(Pc=1e6):
    return V.Bunch6d(MP, 1.0, 1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, Pc]]))


def bell_map(cls=V.RF_FieldMap_1d, n=201, length=0.6, E0=2e7):
    z = np.linspace(0.0, length * 1000.0, n)
    Ez = E0 * np.sin(np.pi * z / z[-1]) ** 2 * np.cos(K * (z - z[-1] / 2))
    return z, Ez, cls(Ez, length / (n - 1), -1, F_RF, 1)


@pytest.mark.parametrize("cls", [V.RF_FieldMap_1d, V.RF_FieldMap_1d_CINT])
def test_on_crest_gain_equals_the_transit_integral_and_phase_scan_follows_cos(cls):
    z, Ez, m = bell_map(cls)
    m.set_odeint_algorithm("rk4")
    m.set_nsteps(400)
    lat = V.Lattice()
    lat.append(m)
    P0 = 1e6
    beta = P0 / np.hypot(P0, MP)
    # Energy gain of a particle at (almost) constant velocity: |∫ Ez e^{i k z / beta} dz|.
    w = np.exp(1j * K * z / beta)
    expected = abs(np.trapezoid(Ez * w, z)) / 1e9  # MeV
    P = lat.autophase(proton_bunch(P0))
    gain = np.hypot(P, MP) - np.hypot(P0, MP)
    assert gain == pytest.approx(expected, rel=2e-3)

    def gain_at(deg):
        lat[0].set_phid(deg)
        P1 = lat.track(proton_bunch(P0)).get_phase_space("%Pc")[0, 0]
        return np.hypot(P1, MP) - np.hypot(P0, MP)

    for deg in (45.0, 120.0):
        assert gain_at(deg) + gain_at(-deg) == pytest.approx(2 * expected * np.cos(np.radians(deg)), abs=3e-3 * expected)


@pytest.mark.parametrize("cls", [V.RF_FieldMap_1d_CINT, V.RF_FieldMap_2d_CINT])
def test_maps_reproduce_the_tm010_pillbox_mode_near_the_axis(cls):
    # TM010 of a long cavity: Ez = E0 J0(k r), B_theta = i E0/c J1(k r), Er = 0.
    E0, nz, L = 1e7, 41, 0.2
    if cls is V.RF_FieldMap_1d_CINT:
        m = cls(np.full(nz, E0), L / (nz - 1), -1, F_RF, 1)
        radii = (0.0, 2.0, 5.0, 10.0)
        tol = 1e-4
    else:
        hr, nr = 1.0, 40  # mm
        r = np.arange(nr) * hr
        Ez = np.tile(E0 * special.j0(K * r), (nz, 1))
        Bt = np.tile(E0 / C * special.j1(K * r), (nz, 1))
        zero = np.zeros((nz, nr))
        m = cls(zero, Ez, Bt, zero, hr / 1000, L / (nz - 1), -1, F_RF, 1)
        radii = (0.0, 2.0, 10.0, 30.0)
        tol = 2e-4  # the B-spline approximates: about (k hr)^2 / 6
    m.set_t0(0.0)
    th = 0.7
    for rho in radii:
        x, y = rho * np.cos(th), rho * np.sin(th)
        E, B = m.get_field_complex(x, y, 100.0, 0.0)
        assert E[2].real == pytest.approx(E0 * special.j0(K * rho), abs=tol * E0)
        assert abs(E[0]) + abs(E[1]) == pytest.approx(0.0, abs=tol * E0)
        Bphi = -np.sin(th) * B[0] + np.cos(th) * B[1]
        # For the 2-D map Bx = +(y/r) Bt of the table times -i: the same azimuthal field.
        assert Bphi.real == pytest.approx(0.0, abs=1e-12)
        assert Bphi.imag == pytest.approx(E0 / C * special.j1(K * rho), abs=tol * E0 / C)
    # A quarter period later the real B is the azimuthal amplitude.
    E, B = m.get_field(0.0, 5.0, 100.0, np.pi / 2 / K)
    assert abs(B[0]) == pytest.approx(E0 / C * special.j1(K * 5.0), rel=1e-3)


def test_one_dimensional_window_power_phase_and_direction_rules():
    Ez = np.linspace(1.0, 2.0, 11) * 1e6
    m = V.RF_FieldMap_1d(Ez, 0.1, -1, F_RF, 5)
    assert m.get_direction() == 1 and m.get_nsteps() == 10 and m.get_length() == pytest.approx(1.0)
    m.set_z0(0.1)
    m.set_length(-1)
    assert m.get_z1() == pytest.approx(1.0) and m.get_length() == pytest.approx(0.9)
    m.set_z0(0.2)
    m.set_length(0.5)
    assert m.get_z1() == pytest.approx(0.7)
    m.set_t0(0.0)
    E, B = m.get_field_complex(0.0, 0.0, 0.0, 0.0)
    assert E[2] == pytest.approx(1.2e6) and E[0] == 0 and E[1] == 0
    assert np.all(m.get_field(0.0, 0.0, 500.1, 0.0)[0] == 0) and np.all(m.get_field(0.0, 0.0, -1e-9, 0.0)[0] == 0)
    m.set_static_Bfield(0.1, 0.2, 0.3)
    assert np.all(m.get_field(1.0, 1.0, 600.0, 0.0)[1] == 0)
    np.testing.assert_allclose(m.get_field(0.0, 0.0, 100.0, 0.0)[1].ravel(), [0.1, 0.2, 0.3])
    m.set_P_actual(4.0)
    assert m.get_field_complex(0.0, 0.0, 0.0, 0.0)[0][2] == pytest.approx(2.4e6)
    m.set_phid(90)
    a = m.get_field_complex(0.0, 0.0, 0.0, 0.0)[0][2]
    m.set_phi(np.pi / 2)
    assert m.get_field_complex(0.0, 0.0, 0.0, 0.0)[0][2] == a and a == pytest.approx(2.4e6j)
    m.set_P_map(-1.0)
    E, B = m.get_field(1.0, 0.0, 0.0, 0.0)
    assert np.isnan(E).all() and np.isnan(B).all()  # a lost particle, seen in every component
    for d, stored in ((-5, -1), (0, 0), (np.nan, -1), (2, 1)):
        m.set_direction(d)
        assert m.get_direction() == stored


def test_linear_expansion_off_axis_and_last_node_slope():
    Ez = np.array([0.0, 1.0, 3.0, 6.0]) * 1e6
    hz = 10.0  # mm
    m = V.RF_FieldMap_1d(Ez, hz / 1000, -1, F_RF, 1)
    m.set_t0(0.0)
    r = 3.0
    for z, val, slope in ((15.0, 2e6, 2e5), (30.0, 6e6, 3e5)):
        E, B = m.get_field_complex(r, 0.0, z, 0.0)
        assert E[2] == pytest.approx(val * (1 - K**2 * r**2 / 4))
        assert E[0] == pytest.approx(-(r / 2) * (1 - K**2 * r**2 / 8) * slope)
        assert B[1] == pytest.approx(1j * K / C * (r / 2 - K**2 * r**3 / 16) * val)


def test_smoothing_restarts_from_the_raw_table():
    rng = np.random.default_rng(3)
    Ez = 1e6 + 1e4 * rng.standard_normal(64)
    m = V.RF_FieldMap_1d_CINT(Ez.astype(complex), 0.01, -1, F_RF, 1)
    m.set_smooth(2)
    once = m.get_Ez()
    m.set_smooth(2)
    np.testing.assert_array_equal(m.get_Ez(), once)
    # Against a direct mirrored circular convolution with exp(-(d/sigma)^2).
    N = len(Ez)
    d = np.concatenate([Ez, Ez[::-1]])
    j = np.arange(2 * N)
    g = np.exp(-(np.minimum(j, 2 * N - j) / 2.0) ** 2)
    g /= g.sum()
    ref = np.fft.ifft(np.fft.fft(d) * np.fft.fft(g))[:N]
    np.testing.assert_allclose(once, ref, rtol=1e-12)
    assert np.std(once.real) < 0.5 * np.std(Ez)
    m.set_smooth(0)
    np.testing.assert_array_equal(m.get_Ez(), Ez)
    m.set_smooth(-3)
    p = Ez.copy()
    for _ in range(3):
        p[1:-1] = (p[:-2] + p[2:]) / 2
    np.testing.assert_allclose(m.get_Ez(), p, rtol=1e-15)
    m.set_smooth(-0.5)
    np.testing.assert_array_equal(m.get_Ez(), Ez)
    flat = V.RF_FieldMap_1d(np.full(20, 5.0 + 0j), 0.01, -1, F_RF, 1)
    flat.set_smooth(3.5)
    np.testing.assert_allclose(flat.get_Ez(), 5.0, rtol=1e-12)


def test_two_dimensional_forms_and_the_minus_i_rule():
    nz, nr = 6, 5
    one = np.ones((nz, nr))
    zero = np.zeros((nz, nr))
    m = V.RF_FieldMap_2d(zero, zero, 2 * one, zero, 0.001, 0.01, -1, F_RF, 1)
    m.set_t0(0.0)
    x, y = 1.0, 2.0
    r = np.hypot(x, y)
    assert m.get_field(x, y, 10.0, 0.0)[1][0, 0] == pytest.approx(0.0, abs=1e-15)
    B = m.get_field(x, y, 10.0, np.pi / 2 / K)[1]
    assert B[0, 0] == pytest.approx(2 * y / r) and B[1, 0] == pytest.approx(-2 * x / r)
    # One imaginary node anywhere switches the conversion off.
    Er = zero.astype(complex)
    Er[3, 3] = 1e-30j
    mc = V.RF_FieldMap_2d(Er, zero, 2 * one, zero, 0.001, 0.01, -1, F_RF, 1)
    mc.set_t0(0.0)
    assert mc.get_field(x, y, 10.0, 0.0)[1][0, 0] == pytest.approx(2 * y / r)
    # Magnetic only: a NaN in B makes E NaN too; electric only: B is the static field.
    Bt = one.copy()
    Bt[2, :] = np.nan
    mb = V.RF_FieldMap_2d(0.0, 0.0, Bt, zero, 0.001, 0.01, -1, 0.0, 0)
    assert np.isnan(mb.get_field(x, y, 20.0, 0.0)[0]).all()
    assert np.all(mb.get_field(x, y, 45.0, 0.0)[0] == 0)
    me = V.RF_FieldMap_2d(one, one, 0.0, 0.0, 0.001, 0.01, -1, 0.0, 0)
    me.set_static_Bfield(0.0, 0.0, 0.5)
    np.testing.assert_allclose(me.get_field(x, y, 10.0, 0.0)[1].ravel(), [0, 0, 0.5])
    # On the axis only the longitudinal components; beyond the last column only the static field.
    E, B = me.get_field(0.0, 0.0, 10.0, 0.0)
    assert E[0, 0] == 0 and E[1, 0] == 0 and E[2, 0] == pytest.approx(1.0)
    assert np.all(me.get_field(4.01, 0.0, 10.0, 0.0)[0] == 0)
    assert me.get_nz() == nz and me.get_nr() == nr and me.get_nsteps() == nz - 1
    assert me.get_length() == pytest.approx(0.05)
    d = V.RF_FieldMap_2d()
    E, B = d.get_field(0.0, 0.0, 0.0, 0.0)
    assert np.all(E == 0) and np.all(B == 0)


def test_tables_of_unequal_shapes_are_refused():
    a, b = np.ones((6, 5)), np.ones((6, 4))
    with pytest.raises(Exception, match="equal shapes"):
        V.RF_FieldMap_2d(a, a, a, b, 0.001, 0.01, -1, F_RF, 1)
    with pytest.raises(Exception, match="equal shapes"):
        V.RF_FieldMap_2d_CINT(b, a, 0.0, 0.0, 0.001, 0.01, -1, F_RF, 1)
    with pytest.raises(Exception):
        V.RF_FieldMap_1d(np.zeros(0, dtype=complex), 0.01, -1, F_RF, 1)
    with pytest.raises(TypeError):
        V.RF_FieldMap_1d(None, 0.01, -1, F_RF, 1)


F_S = 3e9


def sw_closed_form(a, d, r, z, k):
    """Ez, Er, B_theta/i of the standing-wave harmonics at r, z (mm)."""
    Ez = Er = Bt = 0.0
    for j, an in enumerate(a):
        kz = (j + 1) * np.pi / d
        if k >= kz:
            kr = np.sqrt(k * k - kz * kz)
            g, h = special.j0(kr * r), (special.j1(kr * r) / (kr * r) if kr * r > 0 else 0.5)
        else:
            kr = np.sqrt(kz * kz - k * k)
            g, h = special.i0(kr * r), (special.i1(kr * r) / (kr * r) if kr * r > 0 else 0.5)
        Ez += g * an * np.sin(kz * z)
        Er += -r * h * kz * an * np.cos(kz * z)
        Bt += r * h * k * an / C * np.sin(kz * z)
    return Ez, Er, Bt


def test_standing_wave_cells_against_the_closed_form():
    a = [1e7, -2e6, 5e5]
    d = 0.05  # m: harmonic 1 propagating at 3 GHz, 2 and 3 evanescent
    s = V.SW_Structure(np.array(a), F_S, d, 3)
    s.set_t0(0.0)
    k = 2 * np.pi * F_S / C_MM
    R = 114742739792.8778 / F_S
    assert s.get_length() == pytest.approx(0.15) and s.get_nsteps() == 30
    assert s.get_aperture_x() == pytest.approx(R / 1000)
    for r, z in ((0.0, 12.5), (5.0, 31.0), (20.0, 77.0), (0.9 * R, 140.0)):
        Ez, Er, Bt = sw_closed_form(a, 50.0, r, z, k)
        E, B = s.get_field_complex(r, 0.0, z, 0.0)
        # The table's B-spline approximates to about (k h)^2 / 6 of each harmonic.
        scale = max(abs(Ez), abs(Er), 1e7)
        assert E[2].real == pytest.approx(Ez, abs=2e-3 * scale)
        assert E[0].real == pytest.approx(Er, abs=2e-3 * scale)
        assert B[1].imag == pytest.approx(Bt, abs=2e-3 * scale / C)
    assert np.isfinite(s.get_field(R, 0.0, 10.0, 0.0)[0]).all()
    assert np.isnan(s.get_field(R * 1.0001, 0.0, 10.0, 0.0)[0]).all()
    assert np.all(s.get_field(1.0, 0.0, 150.01, 0.0)[0] == 0)
    # A negative count starts in the middle of a cell.
    h = V.SW_Structure(np.array(a), F_S, d, -2.5)
    h.set_t0(0.0)
    assert h.get_length() == pytest.approx(0.125)
    assert h.get_field(0.0, 0.0, 0.0, 0.0)[0][2, 0] == pytest.approx(sw_closed_form(a, 50.0, 0.0, 25.0, k)[0], rel=1e-6)


def test_structure_window_shifts_and_retabulates():
    s = V.SW_Structure(1e7, F_S, 0.05, 2)
    s.set_t0(0.0)
    s.set_z0(0.02)
    assert s.get_length() == pytest.approx(0.08)
    # Local z = 0 reads the structure at its own z0.
    assert s.get_field(0.0, 0.0, 0.0, 0.0)[0][2, 0] == pytest.approx(1e7 * np.sin(np.pi * 20 / 50), rel=5e-4)
    s.set_z0(0.5)
    assert s.get_z0() == 0
    s.set_z1(0.03)
    assert s.get_z1() == pytest.approx(0.03)
    s.set_z1(9.0)
    assert s.get_z1() == pytest.approx(0.1)
    s.set_cell_length(0.04)
    assert s.get_z1() == pytest.approx(0.08) and s.get_cell_length() == pytest.approx(0.04)
    assert s.get_field(0.0, 0.0, 20.0, 0.0)[0][2, 0] == pytest.approx(1e7, rel=5e-4)
    with pytest.raises(Exception, match="numbers"):
        V.SW_Structure(np.array([1.0, np.nan]), F_S, 0.05, 2)


def test_travelling_wave_synchronous_harmonic_is_independent_of_r_and_gains_linearly():
    a = 1e7
    t = V.TW_Structure(a, 0, F_S, 2 * np.pi / 3, 6)
    k = 2 * np.pi * F_S / C_MM
    assert t.get_cell_length() == pytest.approx(0.03331027, rel=1e-6)
    t.set_t0(0.0)
    # The field a particle at v = c sees (t = z) is constant: Re(-i a e^{-ikz} e^{ikz}) = 0 on
    # crest of phase 0, a at phase pi/2; and independent of r.
    t.set_phi(np.pi / 2)
    for z in (3.0, 50.0, 170.0):
        for r in (0.0, 5.0, 20.0):
            E = t.get_field(r, 0.0, z, z)[0]
            assert E[2, 0] == pytest.approx(a, rel=2e-4)
    # Tracking: the gain grows linearly with the length.
    def gain(n):
        tw = V.TW_Structure(a, 0, F_S, 2 * np.pi / 3, n)
        tw.set_odeint_algorithm("rk4")
        tw.set_nsteps(100 * n)
        lat = V.Lattice()
        lat.append(tw)
        P0 = 1e5
        P = lat.autophase(V.Bunch6d(0.51099895, 1.0, -1.0, np.array([[0, 0, 0, 0, 0, P0]])))
        return np.hypot(P, 0.51099895) - np.hypot(P0, 0.51099895), tw.get_length() * 1000
    g3, L3 = gain(3)
    g6, L6 = gain(6)
    assert g3 == pytest.approx(a * L3 / 1e9, rel=1e-3)
    assert g6 == pytest.approx(2 * g3, rel=1e-3)


def test_structures_share_tables_by_key():
    a = V.SW_Structure(np.array([1e7, 1e6]), F_S, 0.05, 3)
    b = V.SW_Structure(np.array([1e7, 1e6]), F_S, 0.05, 3)
    np.testing.assert_array_equal(a.get_field(3.0, 1.0, 40.0, 1.0)[0], b.get_field(3.0, 1.0, 40.0, 1.0)[0])
    t0 = V.TW_Structure(1e7, 0, F_S, 2 * np.pi / 3, 3)
    t1 = V.TW_Structure(1e7, -1, F_S, 2 * np.pi / 3, 3)
    t0.set_t0(0.0)
    t1.set_t0(0.0)
    assert not np.allclose(t0.get_field(5.0, 0.0, 40.0, 0.0)[0], t1.get_field(5.0, 0.0, 40.0, 0.0)[0])
    d = V.SW_Structure()
    assert np.all(d.get_field(0.0, 0.0, 0.0, 0.0)[0] == 0)
    assert V.TW_Structure().get_length() == 0


def test_derived_rf_accessors():
    _, _, m = bell_map()
    m.set_frequency(1.3e9)
    assert m.get_frequency() == pytest.approx(1.3e9, rel=1e-15)
    assert m.get_period() == pytest.approx(230.6095830769231, rel=1e-14)
    m.set_phid(90)
    assert m.get_phid() == pytest.approx(90) and m.get_phi() == pytest.approx(np.pi / 2)
    s = V.SW_Structure(1e7, F_S, 0.05, 3)
    s.set_frequency(0.0)
    assert s.get_period() == np.inf and s.get_field(0.0, 0.0, 10.0, 5.0)[0][2, 0] != 0.0
    n = (21, 3, 5)
    zero = np.zeros(n)
    m3 = V.RF_FieldMap(zero, zero, zero + 1, zero, zero, zero, -0.01, -0.001, 0.001, 0.001, 0.01, -1, F_RF, 1)
    assert m3.get_x1() == pytest.approx(0.01) and m3.get_y1() == pytest.approx(0.001)


@pytest.mark.parametrize(
    "make, name",
    [
        (lambda: V.RF_FieldMap_1d(np.ones(5), 0.01, -1, F_RF, 1), "RF_FieldMap_1d()"),
        (lambda: V.RF_FieldMap_2d_CINT(np.ones((5, 4)), np.ones((5, 4)), 0.0, 0.0, 0.001, 0.01, -1, F_RF, 1),
         "RF_FieldMap_2d()"),
        (lambda: V.SW_Structure(1e7, F_S, 0.05, 2), "SW_Structure()"),
        (lambda: V.TW_Structure(1e7, 0, F_S, 2 * np.pi / 3, 2), "TW_Structure()"),
    ],
)
def test_unset_t0_warns_naming_the_class_and_a_static_field_does_not(make, name, capsys):
    el = make()
    capsys.readouterr()
    el.get_field(0.0, 0.0, 1.0, 0.0)
    assert ("the reference time 't0' is not set in %s. Set it or use autophase() to have Vireloc set it for you.\n"
            % name) in capsys.readouterr().err
    el.set_frequency(0.0)
    el.get_field(0.0, 0.0, 1.0, 0.0)
    assert "reference time" not in capsys.readouterr().err


@pytest.mark.parametrize("build, message", [
    (lambda: V.SW_Structure(1e7, 0.0, 0.05, 3), "positive, finite frequency"),
    (lambda: V.TW_Structure(1e7, 0, 0.0, 2 * np.pi / 3, 6), "positive, finite frequency"),
    (lambda: V.SW_Structure(1e7, -F_S, 0.05, 3), "positive, finite frequency"),
    (lambda: V.RF_FieldMap_1d(np.ones(11) + 0j, -1e-3, -1, F_S, 1), "positive, finite node spacing"),
    (lambda: V.RF_FieldMap_1d(np.ones(11) + 0j, 0.0, -1, F_S, 1), "positive, finite node spacing"),
    (lambda: V.SW_Structure(1e7, F_S, 0.05, 3e4), "cannot tabulate the field: 101 x 3030000 nodes"),
    (lambda: V.Pillbox_Cavity(np.ones((1, 1)), F_S, 0.05, 20), "cannot tabulate the field"),
])
def test_settings_without_a_field_are_refused(build, message):
    with pytest.raises(Exception, match=message):
        build()
