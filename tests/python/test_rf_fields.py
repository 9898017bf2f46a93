"""RF elements from Python: pillbox cavities against SciPy's Bessel
functions, 3-D field maps given as NumPy arrays, autophased tracking on
crest, smoothing against SciPy's Gaussian filter, and argument errors."""
import numpy as np
import pytest
from scipy import ndimage, special

import Vireloc as V

MP = 938.2720813
C = 299792458.0
F_RF = 1.3e9
LAMBDA = C / F_RF


def proton_bunch(Pc=1e5):
    return V.Bunch6d(MP, 1.0, 1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, Pc]]))


def test_tm010_pillbox_against_scipy_bessel_functions():
    E0 = 1.5e7
    cav = V.Pillbox_Cavity(np.array([[E0]]), F_RF, LAMBDA / 2, 1)
    cav.set_t0(0.0)
    k = 2 * np.pi * F_RF / 2.99792458e11  # 1/mm
    R = special.jn_zeros(0, 1)[0] / k  # the wall where J0 first vanishes: 2.40483 c / (2 pi f)
    # The cavity takes the zero as 2.40483: 1.8e-6 above SciPy's; a radius 1 % off fails here.
    assert cav.get_aperture_x() * 1000.0 == pytest.approx(R, rel=1e-5)
    for rho in (0.0, 0.2 * R, 0.6 * R, 0.95 * R):
        x, y = rho * np.cos(0.4), rho * np.sin(0.4)
        E, B = cav.get_field_complex(x, y, 50.0, 0.0)
        assert E.shape == (3,) and E.dtype == np.complex128
        assert E[2] == pytest.approx(E0 * special.j0(k * rho), abs=2e-4 * E0)
        # B_phi = i (E0 / c) J1: a quarter period behind E, with Faraday's sign.
        Bphi = -np.sin(0.4) * B[0] + np.cos(0.4) * B[1]
        assert Bphi.real == 0.0
        assert Bphi.imag == pytest.approx(E0 / C * special.j1(k * rho), abs=2e-4 * E0 / C)
    E, B = cav.get_field(R * 1.001, 0.0, 50.0, 0.0)
    assert np.isnan(E).all() and np.isnan(B).all()
    E, B = cav.get_field(R * 0.999, 0.0, 50.0, 0.0)
    assert np.isfinite(E).all() and np.isfinite(B).all()
    assert cav.get_length() == pytest.approx(LAMBDA / 2)
    assert cav.get_cell_length() == pytest.approx(LAMBDA / 2)
    np.testing.assert_array_equal(cav.get_coefficients(), [[E0]])


def uniform_gap_map(E0, length, cls=V.RF_FieldMap, n=(3, 3, 41)):
    Ez = np.full(n, E0, dtype=complex)
    zero = np.zeros(n)
    h = 0.01
    return cls(zero, zero, Ez, zero, zero, zero, -h, -h, h, h, length / (n[2] - 1), -1, F_RF, 1)


@pytest.mark.parametrize("element", ["pillbox", "map", "map_cint"])
def test_autophased_lattice_gains_the_transit_time_energy(element):
    E0, ell = 2e7, LAMBDA / 2
    if element == "pillbox":
        el = V.Pillbox_Cavity(np.array([[E0]]), F_RF, ell, 1)
    else:
        el = uniform_gap_map(E0, ell, V.RF_FieldMap if element == "map" else V.RF_FieldMap_CINT)
    el.set_odeint_algorithm("rk4")
    el.set_nsteps(100)
    lat = V.Lattice()
    lat.append(el)
    P = lat.autophase(proton_bunch())
    gain = E0 * ell * (2 / np.pi) / 1e6  # transit-time factor of a half-wave gap at beta = 1
    assert P - 1e5 == pytest.approx(gain, rel=3e-4)
    # Phase offsets follow cos about the crest (found to T/1000: symmetric pairs).
    def gain_at(deg):
        lat[0].set_phid(deg)
        return lat.track(proton_bunch()).get_phase_space("%Pc")[0, 0] - 1e5

    assert gain_at(60.0) + gain_at(-60.0) == pytest.approx(gain, rel=3e-4)
    assert gain_at(90.0) + gain_at(-90.0) == pytest.approx(0.0, abs=1e-4 * gain)
    assert gain_at(180.0) == pytest.approx(-gain, rel=3e-4)


def test_field_map_accessors_and_units():
    m = uniform_gap_map(1e6, 0.2)
    assert m.get_nx() == 3 and m.get_nz() == 41
    assert m.get_hx() == pytest.approx(0.01)
    assert m.get_x0() == pytest.approx(-0.01) and m.get_x1() == pytest.approx(0.01)
    assert m.get_length() == pytest.approx(0.2)
    assert m.get_nsteps() == 40
    m.set_hx(0.001)
    assert m.get_hx() == pytest.approx(0.001) and m.get_x1() == pytest.approx(-0.008)
    m.set_phid(180)
    assert m.get_phid() == pytest.approx(180) and m.get_phi() == pytest.approx(np.pi)
    m.set_P_map(2.0)
    m.set_P_actual(8.0)
    assert (m.get_P_map(), m.get_P_actual()) == (2.0, 8.0)
    m.set_direction(-3)
    assert m.get_direction() == -1
    m.set_static_Bfield(0.1, 0.2, 0.3)
    np.testing.assert_allclose(np.ravel(m.get_static_Bfield()), [0.1, 0.2, 0.3])
    assert m.get_frequency() == pytest.approx(F_RF)
    assert m.get_period() == pytest.approx(2.99792458e11 / F_RF)
    # A clone comes back as its own class and keeps its settings.
    c = m.clone()
    assert isinstance(c, V.RF_FieldMap) and c.get_phid() == pytest.approx(180)


def test_field_map_argument_errors():
    good = np.zeros((2, 2, 2))
    with pytest.raises(TypeError, match="RF_FieldMap"):
        V.RF_FieldMap(good, good, good, good, [[[0.0]]], good, 0, 0, 1, 1, 1, -1, 0, 0)
    with pytest.raises(RuntimeError, match="equal dimensions"):
        V.RF_FieldMap(good, good, np.zeros((2, 2, 3)), 0, 0, 0, 0, 0, 1, 1, 1, -1, 0, 0)
    with pytest.raises(AttributeError, match="No constructor defined"):
        V.RF_Field()
    with pytest.raises(AttributeError):
        V.RF_FieldMap().frequencyy = 1.0


def test_smoothing_matches_scipy_gaussian_filter_and_removes_noise():
    rng = np.random.default_rng(7)
    shape = (12, 10, 14)
    i, j, k = np.meshgrid(*[np.arange(n) for n in shape], indexing="ij")
    smooth = 1e6 * np.cos(0.15 * i) * np.cos(0.1 * j) * (1.0 + 0.02 * k)
    noisy = smooth + 2e4 * rng.standard_normal(shape) + 1j * 1e4 * rng.standard_normal(shape)
    zero = np.zeros(shape)
    m = V.RF_FieldMap(zero, noisy, zero, 0, 0, 0, 0, 0, 0.001, 0.001, 0.001, -1, 0, 0)
    sigma = 1.5
    m.set_smooth(sigma)
    got = np.array([[[m.get_field_complex(a, b, c, 0.0)[0][1] for c in range(shape[2])]
                     for b in range(shape[1])] for a in range(shape[0])])
    # exp(-(i/sigma)^2) is a Gaussian of standard deviation sigma/sqrt(2), on
    # mirror images of the map, over offsets up to one map size less one.
    radius = [n - 1 for n in shape]
    expected = (ndimage.gaussian_filter(noisy.real, sigma / np.sqrt(2), mode="reflect", radius=radius)
                + 1j * ndimage.gaussian_filter(noisy.imag, sigma / np.sqrt(2), mode="reflect", radius=radius))
    np.testing.assert_allclose(got, expected, rtol=0, atol=1e-6 * 1e6)
    # The noise is mostly gone and the smooth field is kept.
    interior = (slice(3, -3),) * 3
    assert np.std((got - smooth)[interior]) < 0.3 * np.std((noisy - smooth)[interior])
    assert np.max(np.abs(got.real - smooth)[interior]) < 0.03 * 1e6


def test_smoothing_leaves_cylindrical_and_missing_parts_alone():
    shape = (4, 5, 6)
    rng = np.random.default_rng(1)
    B = rng.standard_normal(shape)
    zero = np.zeros(shape)
    m = V.RF_FieldMap(1, 2, 3, B, zero, zero, 0, 0, 0.001, 0.001, 0.001, -1, 0, 0)
    before = m.get_field(1.0, 1.0, 1.0, 0.0)
    m.set_cylindrical(True)
    m.set_smooth(2.0)
    m.set_cylindrical(False)
    after = m.get_field(1.0, 1.0, 1.0, 0.0)
    np.testing.assert_allclose(after[1], before[1], rtol=1e-12)
    m.set_smooth(1.0)
    E, Bs = m.get_field(1.0, 1.0, 1.0, 0.0)
    assert not np.allclose(Bs, before[1])
    np.testing.assert_array_equal(E, 0.0)


def test_pillbox_geometry_setters_in_metres_and_shared_tables():
    a = np.array([[1e6, 3e5]])
    cav = V.Pillbox_Cavity(a, F_RF, 0.1, 2)
    assert cav.get_nsteps() == 20
    assert cav.get_z1() == pytest.approx(0.2)
    cav.set_cell_length(0.05)
    assert cav.get_cell_length() == pytest.approx(0.05)
    assert cav.get_z1() == pytest.approx(0.1) and cav.get_length() == pytest.approx(0.1)
    cav.set_t0(0.0)
    # Ez = a0 + a1 cos(pi z / l) on the axis, over the new cell length.
    assert cav.get_field(0.0, 0.0, 50.0, 0.0)[0][2, 0] == pytest.approx(1e6 - 3e5, rel=5e-4)
    cav.set_z0(-1.0)
    assert cav.get_z0() == 0.0
    cav.set_static_Bfield(0.0, 0.0, 0.5)
    assert cav.get_field(1.0, 1.0, 10.0, 0.0)[1][2, 0] == 0.5
    # An unset t0 is taken from the earliest particle when tracking starts.
    fresh = V.Pillbox_Cavity(a, F_RF, 0.1, 1)
    X = np.array([[0.0, 0.0, 0.0, 0.0, 5.0, 100.0], [0.0, 0.0, 0.0, 0.0, -3.0, 100.0]])
    fresh.track(V.Bunch6d(MP, 1.0, 1.0, X))
    assert fresh.t0_is_set() and fresh.get_t0() == pytest.approx(-3.0)
