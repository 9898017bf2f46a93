"""Space charge between grounded plates and by direct pair sums: the image
focusing of the plates, and the pair engine against Coulomb's law, its
Lorentz contraction, momentum conservation and a Gaussian's field."""
import math

import numpy as np
import pytest
from scipy.special import erf, erfcx, j0, j1, jn_zeros

import Vireloc as V

K_C = 1.602176634e-19 / (4 * math.pi * 8.8541878128e-12)  # e/(4 pi eps0), CODATA 2018: MeV/m between two elementary charges 1 mm apart
ME, MP = V.cvar.electronmass, V.cvar.protonmass


def bunch_t(X, P, mass=MP, Q=1.0, N=1.0):
    X = np.atleast_2d(X)
    M = np.zeros((len(X), 10))
    M[:, 0:6:2], M[:, 1:6:2] = X, np.broadcast_to(P, X.shape)
    M[:, 6], M[:, 7], M[:, 8] = mass, Q, N
    return V.Bunch6dT(M)


@pytest.mark.parametrize("cls, base, setter, getter, word", [
    (V.SpaceCharge_PIC_LongCylinder, V.SpaceCharge_PIC_LongCylinder_T, "set_aperture", "get_aperture", "pipe radius"),
    (V.SpaceCharge_PIC_HorizontalPlates, V.SpaceCharge_PIC_HorizontalPlates_T, "set_half_gap", "get_half_gap", "half gap"),
])
def test_bounded_engine_parameters_in_metres(cls, base, setter, getter, word):
    e = cls(32, 32, 64, 0.02)
    assert getattr(e, getter)() == 0.02 and isinstance(e, base) and isinstance(e, V.SpaceCharge)
    assert "32 x 32 x 64 nodes" in repr(e) and getattr(cls(), getter)() == 1.0
    getattr(e, setter)(0.005)
    assert getattr(e, getter)() == 0.005
    for bad in (0.0, -1.0, math.inf, math.nan):
        with pytest.raises(RuntimeError, match=word):
            getattr(e, setter)(bad)
        with pytest.raises(RuntimeError, match=word):
            cls(8, 8, 8, bad)
    assert getattr(e, getter)() == 0.005
    # A copy as the template class keeps the subclass's boundary.
    b = bunch_t(long_beam(2000, 1.0, 40.0, 5), 0.0, N=1e6)
    np.testing.assert_array_equal(base(e).compute_force(b), e.compute_force(b))
    assert not np.array_equal(base(8, 8, 8).compute_force(b), cls(8, 8, 8, 0.005).compute_force(b))
    V.cvar.SC_engine, saved = e, V.cvar.SC_engine
    try:
        assert "32 x 32 x 64" in repr(V.cvar.SC_engine)
    finally:
        V.cvar.SC_engine = saved


def long_beam(n, a, L, seed):
    """n protons at rest, uniform in a round cylinder of radius a and length L (mm)."""
    rng = np.random.default_rng(seed)
    r, phi = a * np.sqrt(rng.random(n)), 2 * math.pi * rng.random(n)
    return np.column_stack([r * np.cos(phi), r * np.sin(phi), L * (rng.random(n) - 0.5)])


def test_pipe_leaves_a_centred_beam_its_free_space_field():
    """Gauss: inside a long uniform round beam F_r = 2 k_C lambda r / a^2,
    whatever the grounded pipe around it."""
    a, L, n = 1.0, 400.0, 100_000
    X = long_beam(n, a, L, 4)
    F = V.SpaceCharge_PIC_LongCylinder(32, 32, 64, 0.02).compute_force(bunch_t(X, 0.0, N=1e6))
    r = np.hypot(X[:, 0], X[:, 1])
    core = (np.abs(X[:, 2]) < L / 8) & (r > 0.2) & (r < 0.9)
    Fr = (F[core, 0] * X[core, 0] + F[core, 1] * X[core, 1]) / r[core]
    assert np.mean(Fr / r[core]) == pytest.approx(2 * K_C * (1e6 * n / L) / a**2, rel=0.03)


def test_plates_focus_a_long_beam_by_their_images():
    """A long round beam at rest between plates at +-g: the images add the
    slopes 4 k_C lambda (pi^2 / 48) / g^2 (-x, +y) to the free-space force."""
    g, a, L, n = 5.0, 1.0, 400.0, 100_000
    X = long_beam(n, a, L, 1)
    b = bunch_t(X, 0.0, N=1e6)
    plates = V.SpaceCharge_PIC_HorizontalPlates(32, 32, 64, g / 1000).compute_force(b)
    free = V.SpaceCharge_PIC_FreeSpace(32, 32, 64).compute_force(b)
    core = np.abs(X[:, 2]) < L / 8
    slope = 4 * K_C * (1e6 * n / L) * (math.pi**2 / 48) / g**2
    for axis, sign in ((0, -1), (1, +1)):
        fit = np.polyfit(X[core, axis], (plates - free)[core, axis], 1)[0]
        assert fit == pytest.approx(sign * slope, rel=0.10)


def test_p2p_coulomb_pair_and_weights():
    e = V.SpaceCharge_P2P()
    assert e.get_Dmin() == 1e-9
    F = e.compute_force(bunch_t([[0, 0, 0], [1, 0, 0]], 0.0))
    np.testing.assert_allclose(F, [[-K_C, 0, 0], [K_C, 0, 0]], rtol=1e-12, atol=0)
    b = bunch_t([[0, 0, 0], [1, 0, 0]], 0.0)
    b[1].N = 1000.0
    np.testing.assert_allclose(e.compute_force(b), [[-1000 * K_C, 0, 0], [K_C, 0, 0]], rtol=1e-12, atol=0)
    b[0].Q = -1.0
    np.testing.assert_allclose(e.compute_force(b), [[1000 * K_C, 0, 0], [-K_C, 0, 0]], rtol=1e-12, atol=0)


@pytest.mark.parametrize("kind", ["time", "s"])
@pytest.mark.parametrize("offset, power", [((2.0, 0, 0), 1), ((0, 0, 2.0), 2)])
def test_p2p_co_moving_pair_is_lorentz_contracted(offset, power, kind):
    gamma, d = 5.0, 2.0
    P = ME * math.sqrt(gamma**2 - 1)
    if kind == "time":
        b = bunch_t([[0, 0, 0], offset], (0, 0, P), mass=ME, Q=-1.0)
    else:  # at one position S; one behind the other arrives d / (beta c) later
        beta = math.sqrt(1 - gamma**-2)
        M = np.array([[0, 0, 0, 0, 0, P], [offset[0], 0, 0, 0, -offset[2] / beta, P]])
        b = V.Bunch6d(ME, 2.0, -1.0, M)
    F = V.SpaceCharge_P2P().compute_force(b)
    axis = int(np.argmax(offset))
    assert F[1, axis] == pytest.approx(K_C / (gamma**power * d * d), rel=1e-12)
    assert F[0, axis] == pytest.approx(-F[1, axis], rel=1e-12)


def gaussian(n, seed):
    rng = np.random.default_rng(seed)
    return rng.normal(0, 1.0, size=(n, 3)), rng


def test_p2p_conserves_momentum_at_rest_and_does_not_depend_on_threads():
    X, rng = gaussian(2000, 2)
    N = rng.random(2000)
    b = V.Bunch6dT(np.column_stack([X[:, 0], np.zeros(2000), X[:, 1], np.zeros(2000), X[:, 2], np.zeros(2000),
                                    np.full(2000, MP), np.ones(2000), N]))
    saved = V.cvar.number_of_threads
    try:
        out = []
        for threads in (1, 3):
            V.cvar.number_of_threads = threads
            out.append(V.SpaceCharge_P2P().compute_force(b))
    finally:
        V.cvar.number_of_threads = saved
    np.testing.assert_array_equal(out[0], out[1])
    F = out[0]
    assert np.abs(N @ F).max() < 1e-12 * np.abs(N[:, None] * F).sum(axis=0).max()


def test_p2p_and_pic_give_the_field_of_a_gaussian():
    n, Q = 4000, 1e8
    X, _ = gaussian(n, 3)
    b = bunch_t(X, 0.0, N=Q / n)
    r = np.linalg.norm(X, axis=1)
    # Field of a spherical Gaussian of unit width.
    ref = K_C * Q / r**2 * (erf(r / math.sqrt(2)) - math.sqrt(2 / math.pi) * r * np.exp(-r * r / 2))
    shell = np.digitize(r, np.linspace(0, 2.5, 11)) - 1  # the pair forces are grainy: compare shell means
    ref_mean = np.array([ref[shell == k].mean() for k in range(10)])
    for engine in (V.SpaceCharge_P2P(), V.SpaceCharge_PIC_FreeSpace(32, 32, 32)):
        Fr = np.sum(engine.compute_force(b) * X, axis=1) / r
        mean = np.array([Fr[shell == k].mean() for k in range(10)])
        assert np.sqrt(np.mean((mean - ref_mean) ** 2)) < 0.10 * np.sqrt(np.mean(ref_mean**2))


def test_p2p_refuses_a_non_positive_distance_and_non_finite_particles(capsys):
    e = V.SpaceCharge_P2P()
    e.set_Dmin(0.5)
    for bad in (0.0, -1.0, math.nan, math.inf):
        with pytest.raises(RuntimeError, match="minimum pair distance must be positive and finite"):
            e.set_Dmin(bad)
    assert "error: the minimum pair distance" in capsys.readouterr().err
    assert e.get_Dmin() == 0.5
    # Inside Dmin the force grows linearly; at one place it vanishes.
    F = e.compute_force(bunch_t([[0, 0, 0], [0.1, 0, 0], [0.1, 0, 0]], 0.0))
    assert F[0, 0] == pytest.approx(-2 * K_C * 0.1 / 0.5**3, rel=1e-12)
    b = bunch_t([[0, 0, 0], [1, 0, 0]], 0.0)
    b[1].X = math.inf
    with pytest.raises(RuntimeError, match="particle 1 has a non-finite"):
        e.compute_force(b)


def image_fy(W, S, g, pairs=32):
    """Vertical force (MeV/m) at the points W of the plates' images of unit
    charges at S: pairs of alternating point images at y +- 2 n g."""
    F = np.zeros(len(W))
    d = W[:, None, :] - S[None, :, :]
    for n in range(1, pairs + 1):
        for s in (1.0, -1.0):
            dy = d[:, :, 1] - s * 2 * n * g
            F += (-1.0) ** n * np.sum(dy / (d[:, :, 0] ** 2 + dy**2 + d[:, :, 2] ** 2) ** 1.5, axis=1)
    return K_C * F


@pytest.mark.parametrize("cell_over_gap", [8.7, 4.3, 2.1, 1.1, 0.3])
def test_plate_images_hold_for_cells_longer_than_the_gap(cell_over_gap):
    """A thin beam between plates at +-g whose mesh cells are up to nine
    half gaps long: the images' vertical force (plates minus free space on
    the same mesh) against the direct sum over the particles' images."""
    g, n, Nz = 1.0, 12_000, 32
    L = cell_over_gap * g * (Nz - 1)
    rng = np.random.default_rng(7)
    X = np.column_stack([rng.normal(0, 0.1, n), rng.normal(0, 0.1, n), L * ((np.arange(n) + 0.5) / n - 0.5)])
    b = bunch_t(X, 0.0)
    dF = V.SpaceCharge_PIC_HorizontalPlates(16, 16, Nz, g / 1000).compute_force(b) - V.SpaceCharge_PIC_FreeSpace(16, 16, Nz).compute_force(b)
    w = rng.choice(n, 60, replace=False)
    exact = image_fy(X[w], X, g)
    assert np.sum(dF[w, 1] * exact) / np.sum(exact**2) == pytest.approx(1.0, abs=0.03)


def pipe_radial_force(rho, z, sigma, R, charges, terms=120):
    """Radial force (MeV/m) on a unit charge at (rho, z) of `charges` unit
    charges at rest in a round Gaussian of rms sigma in all three directions,
    cut at the radius R of a grounded pipe around it: the Fourier-Bessel
    series of the pipe, sum over k of a_k J0(j_k r / R) with the z
    convolution of exp(-j_k |z| / R) R / (2 j_k) done in closed form."""
    r = np.linspace(0.0, R, 4001)
    density = np.exp(-r**2 / (2 * sigma**2))
    density /= np.trapezoid(density * 2 * math.pi * r, r)  # per mm^2, over the cut
    F = np.zeros_like(rho)
    for j in jn_zeros(0, terms):
        kappa = j / R
        a = 2 * np.trapezoid(density * j0(kappa * r) * r, r) / (R * j1(j)) ** 2
        u, v = kappa * sigma / math.sqrt(2), z / (math.sqrt(2) * sigma)
        along = np.exp(-v**2) * (erfcx(u - v) + erfcx(u + v)) / (4 * kappa)
        F += a * kappa * j1(kappa * rho) * along
    return 4 * math.pi * K_C * charges * F


@pytest.mark.parametrize("R_over_sigma, whole, near_wall", [(3, 0.717, 0.386), (5, 0.987, 0.751), (10, 0.992, None)])
def test_pipe_radial_force_of_a_short_gaussian_against_the_bessel_series(R_over_sigma, whole, near_wall):
    """The pipe is centred on each source, not on the beam: for a bunch as
    long as it is wide its images are too weak where the beam fills the
    pipe. The ratio of the engine's radial force (64^3 nodes, 1e5 particles
    at rest) to the series, least squares over 800 particles and over 400
    beyond 0.6 R. Seeds 11-13 give 0.706-0.717 (0.373-0.393 beyond 0.6 R)
    at R = 3 sigma, 0.981-0.987 at 5 sigma, 0.985-0.992 at 10 sigma, where
    the free-space engine's own mesh error is about 1 %."""
    sigma, R = 1.0, R_over_sigma * 1.0
    rng = np.random.default_rng(11)
    X = rng.normal(0.0, sigma, (120_000, 3))
    X = X[np.hypot(X[:, 0], X[:, 1]) < R][:100_000]  # the charge inside the pipe
    F = V.SpaceCharge_PIC_LongCylinder(64, 64, 64, R / 1000).compute_force(bunch_t(X, 0.0, N=1e6))
    rho_all = np.hypot(X[:, 0], X[:, 1])

    def ratio(w):
        rho = rho_all[w]
        exact = pipe_radial_force(rho, X[w, 2], sigma, R, 1e6 * len(X))
        Fr = (F[w, 0] * X[w, 0] + F[w, 1] * X[w, 1]) / rho
        return np.sum(Fr * exact) / np.sum(exact**2)

    assert ratio(rng.choice(len(X), 800, replace=False)) == pytest.approx(whole, abs=0.012)
    if near_wall:
        far = np.flatnonzero(rho_all > 0.6 * R)
        assert ratio(rng.choice(far, 400, replace=False)) == pytest.approx(near_wall, abs=0.05)
