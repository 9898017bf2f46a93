"""Multiple scattering widths against the Highland formula: the Gaussian core
fitted to the angles behind compound and pure slabs and for a doubly charged
particle; the Wentzel width as a function of momentum against the same
formula evaluated here in 50-digit arithmetic; and the Highland log term,
which must not depend on how a slab is cut into kicks; the angles behind one
kick as its thickness grows, whose quantiles must change smoothly and whose
core must stay near Highland's; electrons, whose width at beta = 1 goes as
1 / p."""
import math

import mpmath
import numpy as np
import pytest

import Vireloc as V
import matter_laws as L

MMU, MP, MALPHA, ME = 105.6583745, 938.2720813, 3727.3794066, 0.51099895
X0 = {"water": 36.08, "air": 36.62 / 1.205 * 1000, "tungsten": 0.3504, "titanium": 3.56, "liquid_hydrogen": 890.4}


def beam(m, P, n, Q=1.0):
    X = np.zeros((n, 10))
    X[:, 5], X[:, 6], X[:, 7], X[:, 8], X[:, 9] = P, m, Q, 1.0, np.arange(1, n + 1)
    return V.Bunch6d(X)


def highland(m, P, Q, length_m, material, log_term=True):
    """theta_0 (mrad) of a slab: 13.6 MeV |Q| sqrt(x) (1 + 0.038 ln(Q^2 x / beta^2)) / (beta P)."""
    beta = P / math.hypot(m, P)
    x = 100 * length_m / X0[material]
    f = 1 + 0.038 * math.log(Q * Q * x / beta**2) if log_term else 1.0
    return 13.6 * abs(Q) * math.sqrt(x) * f / (beta * P) * 1000


core_width = L.core_width


def scattered(material, length_m, m, P, Q=1.0, n=100000):
    """Angles (mrad, both planes) behind an absorber that only scatters."""
    a = V.Absorber(length_m, material)
    a.disable_energy_straggling()
    a.disable_stopping_power()
    out = a.track(beam(m, P, n, Q))
    assert out.get_ngood() == n
    return out.get_phase_space("%xp %yp").ravel()


@pytest.mark.parametrize("material, length_m, m, P, Q, rel", [
    ("water", 0.01, MMU, 1000.0, 1, 0.10),
    ("water", 0.1, MP, math.sqrt(200.0 * (200.0 + 2 * MP)), 1, 0.10),  # 200 MeV protons
    ("air", 1.0, MMU, 1000.0, 1, 0.10),
    ("tungsten", 0.001, MALPHA, 4000.0, 2, 0.12),
    ("tungsten", 0.001, MALPHA, 4000.0, 1, 0.12),
])
def test_core_width_follows_highland(two_threads, material, length_m, m, P, Q, rel):
    width = core_width(scattered(material, length_m, m, P, Q))
    assert width == pytest.approx(highland(m, P, Q, length_m, material), rel=rel)


def wentzel_water(P, m, dS_mm):
    """The Wentzel width (MeV) of 1 cm of water, summed over H and O, at 50 digits."""
    mpmath.mp.dps = 50
    P, m, me = mpmath.mpf(P), mpmath.mpf(m), mpmath.mpf(ME)
    E = mpmath.sqrt(P * P + m * m)
    H, O = 2 * 1.008, 15.999
    chi2 = 0
    for Z, A, w in ((1, 1.008, H / (H + O)), (8, O, O / (H + O))):
        Z, A = mpmath.mpf(Z), mpmath.mpf(A)
        es = mpmath.mpf(52631.57894736843) / mpmath.cbrt(Z * A)
        L = 1 / (1 + es**2) + mpmath.log(1 + es**2) - mpmath.mpf(0.5) - mpmath.log(2)
        I = 16 * Z ** mpmath.mpf(0.9) / 10**6
        cos_s = (P * P - (E + me) * I) / (P * mpmath.sqrt((E - I) ** 2 - m * m))
        b = (me / m) / mpmath.acos(cos_s)
        Le = mpmath.log(1 + b * b) + 1 / (1 + b * b) - mpmath.mpf(0.5) - mpmath.log(2)
        chi2 += mpmath.mpf(w) / A * mpmath.mpf(0.6009306432765352) * (me * Z) ** 2 * (L + Le / Z)
    return float(mpmath.sqrt(mpmath.mpf(0.5) * dS_mm / 10 * chi2))


def test_wentzel_width_is_smooth_in_momentum(two_threads):
    """Muons through 1 cm of water with Gaussian angles: the same draws at
    every momentum, so the angles of the rows times P beta scale exactly with
    the width. A row turns the momentum by theta, |P| kept: its longitudinal
    part over its transverse one is -tan(theta / 2), whatever the duration."""
    m = V.MultipleCoulombScattering("water")
    m.disable_fruehwirth_model()
    momenta = np.geomspace(1e3, 1e7, 17)
    widths = []
    for P in momenta:
        V.rng_set_seed(77)
        F = V.CollectiveEffect.compute_force(m, beam(MMU, P, 4000), 0.0, 10.0)[0]
        across = np.hypot(F[:, 0], F[:, 1])
        theta = 2 * np.arctan(-F[:, 2] / across)
        widths.append(theta * F[:, 0] / across * P * P / math.hypot(MMU, P))  # MeV
    want = np.array([wentzel_water(P, MMU, 10.0) for P in momenta])
    ratio = np.array(widths) / np.array(widths)[0]
    np.testing.assert_allclose(ratio, (want / want[0])[:, None] * np.ones_like(ratio), rtol=1e-9)
    assert np.std(widths[0]) == pytest.approx(want[0], rel=0.03)


@pytest.mark.parametrize("kicks", [1, 10, 100, 1000])
def test_highland_log_term_does_not_depend_on_the_cut(two_threads, kicks):
    a = V.Absorber(0.01, "water")
    for switch in (a.disable_energy_straggling, a.disable_stopping_power, a.disable_wentzel_model,
                   a.disable_fruehwirth_model, a.enable_log_term):
        switch()
    a.set_cfx_nsteps(kicks)
    P, n = 1000.0, 40000 if kicks < 1000 else 10000
    want = highland(MMU, P, 1, 0.01, "water")
    assert want == pytest.approx(1.9675, abs=1e-4)
    xp = a.track(beam(MMU, P, n)).get_phase_space("%xp %yp")
    assert np.std(xp) == pytest.approx(want, rel=0.015)


def test_highland_log_term_of_an_effect_called_alone_is_that_of_its_step(two_threads):
    m = V.MultipleCoulombScattering("water")
    m.disable_wentzel_model()
    m.disable_fruehwirth_model()
    m.enable_log_term()
    P, n = 1000.0, 40000
    beta = P / math.hypot(MMU, P)
    for dS_mm in (1.0, 10.0):
        F = V.CollectiveEffect.compute_force(m, beam(MMU, P, n), 0.0, dS_mm)[0]
        theta = np.std(F[:, :2]) * dS_mm / 1000 / (beta * P) * 1000  # mrad
        assert theta == pytest.approx(highland(MMU, P, 1, dS_mm / 1000, "water"), rel=0.015)


def one_kick(material, x, m, P, Q=1.0, n=20000):
    """Angles (mrad, one plane) behind x radiation lengths crossed in one
    kick, from the same draws at every thickness."""
    e = V.MultipleCoulombScattering(material)
    dS = 10 * x * X0[material]  # mm
    V.rng_set_seed(11)
    F = V.CollectiveEffect.compute_force(e, beam(m, P, n, Q), 0.0, dS)[0]
    beta = P / math.hypot(m, P)
    return F[:, 0] * dS / (beta * P)


def highland_x(m, P, Q, x):
    beta = P / math.hypot(m, P)
    return 13.6 * abs(Q) * math.sqrt(x) * (1 + 0.038 * math.log(Q * Q * x / beta**2)) / (beta * P) * 1000



# thicknesses (X0) near which the fitted tail fraction of the core-and-tail
# model runs to infinity and then vanishes; in liquid hydrogen the Wentzel
# width of alphas itself is 0.86-0.94 of Highland's over this range
@pytest.mark.parametrize("material, m, P, Q, x_edge, low", [
    ("water", MMU, 1000.0, 1, 0.58, 0.85),
    ("titanium", MMU, 1000.0, 1, 1.0, 0.85),
    ("tungsten", MP, 10000.0, 1, 2.0, 0.85),
    ("liquid_hydrogen", MALPHA, 10000.0, 2, 0.1, 0.80),
])
def test_angles_change_smoothly_with_thickness(two_threads, material, m, P, Q, x_edge, low):
    for x in np.geomspace(x_edge / 2, 2 * x_edge, 9):
        a, b = (np.abs(one_kick(material, y, m, P, Q)) for y in (x, 1.01 * x))
        for q in (0.5, 0.9):
            assert np.quantile(b, q) / np.quantile(a, q) == pytest.approx(1.0, abs=0.03), (x, q)
        assert low <= core_width(one_kick(material, x, m, P, Q)) / highland_x(m, P, Q, x) <= 1.10, x


# Highland's formula takes the atomic electrons as scattering like the
# nucleus; a heavy particle is deflected by an electron by m_e / M at most, so
# in hydrogen the core lies below it (the small-angle transport solution with
# that limit: 0.91 of Highland at 1e-3 X0, 0.84 at 10 X0), and doubly charged
# alphas in thin tungsten lie at 0.85 of it
@pytest.mark.parametrize("material, m, P, Q, low", [
    ("water", MMU, 1000.0, 1, 0.85),
    ("water", MP, 1000.0, 1, 0.85),
    ("titanium", MMU, 10000.0, 1, 0.85),
    ("tungsten", MMU, 1000.0, 1, 0.85),
    ("tungsten", MP, 10000.0, 1, 0.85),
    ("tungsten", MALPHA, 4000.0, 2, 0.82),
    ("liquid_hydrogen", MMU, 1000.0, 1, 0.80),
])
def test_fitted_core_follows_highland_from_thin_to_thick(two_threads, material, m, P, Q, low):
    for x in np.geomspace(1e-3, 10, 9):
        ratio = core_width(one_kick(material, x, m, P, Q)) / highland_x(m, P, Q, x)
        assert low <= ratio <= 1.10, x


@pytest.mark.parametrize("material", ["liquid_hydrogen", "water", "tungsten"])
def test_electron_width_goes_as_one_over_p_at_beta_one(two_threads, material):
    """At beta = 1 the screening and the characteristic angle both go as 1 / p:
    the fitted core over Highland's width does not change with momentum."""
    ratio = [core_width(one_kick(material, 1e-2, ME, P, -1)) / highland_x(ME, P, 1, 1e-2)
             for P in (1e3, 1e4, 1e5, 1e6, 1e7)]
    assert max(ratio) / min(ratio) < 1.03
    assert 0.9 < min(ratio) and max(ratio) < 1.1


COPPER = (1.436, 29.0, 63.546, 8.96, 322.0)  # X0 (cm), Z, A, density, I: copper by its numbers


def thin_absorber(material, x, kicks):
    length_m = x * L.X0[material] / 100
    a = V.Absorber(length_m, *COPPER) if material == "copper" else V.Absorber(length_m, material)
    a.disable_energy_straggling()
    a.disable_stopping_power()
    a.set_cfx_nsteps(kicks)
    return a


# layers of 1e-5 to 0.1 X0 where Moliere's theory holds (B >= 4), beams of
# the four kinds; the electron windows of 50 um titanium and 100 um beryllium
@pytest.mark.parametrize("material, x, m, P, Q", [
    ("tungsten", 1e-3, MP, 1e4, 1),
    ("copper", 1e-3, MP, 1e4, 1),
    ("titanium", 1e-3, MP, 1e4, 1),
    ("water", 1e-3, MP, 1e4, 1),
    ("titanium", 2e-4, MP, 1e4, 1),
    ("water", 1e-4, MMU, 1e3, 1),
    ("beryllium", 1e-4, MMU, 1e3, 1),
    ("water", 1e-5, MALPHA, 4e3, 2),
    ("beryllium", 1e-5, MALPHA, 4e3, 2),
    ("copper", 1e-2, MALPHA, 4e3, 2),
    ("tungsten", 0.1, MMU, 1e3, 1),
    ("titanium", 0.005 / 3.56, ME, 10.0, -1),
    ("titanium", 0.005 / 3.56, ME, 1e3, -1),
    ("beryllium", 0.01 / 35.28, ME, 10.0, -1),
    ("beryllium", 0.01 / 35.28, ME, 1e3, -1),
    ("tungsten", 0.1, ME, 1e3, -1),
])
def test_thin_layers_scatter_as_moliere_says_whatever_the_kick_count(two_threads, material, x, m, P, Q):
    chi_c, B = L.moliere_parameters(material, x * L.X0[material], m, P, abs(Q))
    assert B >= 4.0
    want = L.moliere_core_width(chi_c, B) * 1000  # mrad
    ratios = []
    for kicks in (1, 3, 10, 30):
        out = thin_absorber(material, x, kicks).track(beam(m, P, 60000, Q))
        # a slow electron now and then turns by more than a radian and is lost
        assert out.get_ngood() >= 59970
        ratios.append(core_width(out.get_phase_space("%xp %yp").ravel()) / want)
    assert all(0.95 <= r <= 1.08 for r in ratios), ratios
    assert max(ratios) / min(ratios) <= 1.03, ratios


MC12 = 11174.862  # MeV, the 12C nucleus


def ion_median(material, x, m, P, Q, kicks):
    """Median |x'| over the Highland width with its log term, from the same seed."""
    V.rng_set_seed(3)
    a = V.Absorber(x * X0[material] / 100, material)
    a.disable_energy_straggling()
    a.disable_stopping_power()
    a.set_cfx_nsteps(kicks)
    t = np.abs(a.track(beam(m, P, 20000, Q)).get_phase_space("%xp").ravel())
    return np.median(t) / 0.6744897501960817 / highland_x(m, P, Q, x)


# where the old tail fit failed for ions (100 and 400 MeV/u carbon in
# tungsten, in one kick and in a default absorber; 10 GeV/c alphas in liquid
# hydrogen)
@pytest.mark.parametrize("material, x, T_u, m, Q, kicks", [
    ("tungsten", 0.2207, 100.0, MC12, 6, 1),
    ("tungsten", 2.2, 100.0, MC12, 6, 10),
    ("tungsten", 0.61, 400.0, MC12, 6, 1),
    ("liquid_hydrogen", 7.9, None, MALPHA, 2, 1),
])
def test_ion_widths_change_smoothly_with_thickness(two_threads, material, x, T_u, m, Q, kicks):
    P = 1e4 if T_u is None else math.sqrt(12 * T_u * (12 * T_u + 2 * m))
    medians = [ion_median(material, y, m, P, Q, kicks) for y in (x / 1.01, x, 1.01 * x)]
    assert max(medians) / min(medians) <= 1.03, medians
