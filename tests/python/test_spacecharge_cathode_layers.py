"""Layers of charge on and just above a cathode plane (the particle-in-cell
engine with its mirror), as a photocathode makes them in its first
picoseconds: the image force against the closed form of two coaxial
uniform disks, smooth across the thicknesses where the solve changes its
road, the same on every call of one engine, and the boost into the bunch's
frame keeping every particle on its side of the cathode."""
import math

import numpy as np
import pytest
from scipy.special import j1

import Vireloc as V

ME = V.cvar.electronmass
QE = 1.602176634e-19
EPS0 = 8.8541878128e-12


def bunch_t(X, P=0.0, Q=-1.0, N=1.0):
    X = np.atleast_2d(np.asarray(X, dtype=float))
    M = np.zeros((len(X), 10))
    M[:, 0:6:2], M[:, 1:6:2] = X, np.broadcast_to(P, X.shape)
    M[:, 6], M[:, 7] = ME, Q
    M[:, 8] = N
    return V.Bunch6dT(M)


def disk(n, R, seed=1):
    rng = np.random.default_rng(seed)
    r, phi = R * np.sqrt(rng.random(n)), 2 * math.pi * rng.random(n)
    return np.column_stack([r * np.cos(phi), r * np.sin(phi), np.zeros(n)])


def electrons(X, charge=1e-9, P=0.0):
    return bunch_t(X, P, -1.0, charge / QE / len(X))


def pull(R, charge=1e-9):
    """e sigma / (2 epsilon0) in MeV/m of a charge (C) spread over a disk of radius R (mm)."""
    return charge / (math.pi * (R * 1e-3) ** 2) / (2 * EPS0) / 1e6


def image_disk_field(R, a, d):
    """Mean over r < a of the normal field of a uniform disk of radius R at the
    distance d, in units of sigma / (2 epsilon0): the Hankel form
    R int J1(kR) <J0(kr)>_{r<a} exp(-k d) dk, <J0(kr)>_{r<a} = 2 J1(ka) / (ka),
    summed with Simpson's rule up to where the rest is below 1e-4."""
    if d == 0:
        return 1.0
    x = np.linspace(1e-9, 4e4, 2_000_001)  # k R
    f = j1(x) * 2 * j1(x * a / R) / (x * a / R) * np.exp(-x * d / R)
    h = x[1] - x[0]
    return h / 3 * (f[0] + f[-1] + 4 * f[1:-1:2].sum() + 2 * f[2:-1:2].sum())


def mean_fz(engine, X, inner=None):
    F = engine.compute_force(electrons(X))
    if inner is None:
        return F[:, 2].mean()
    return F[np.hypot(X[:, 0], X[:, 1]) < inner, 2].mean()


def cathode_engine(n, slices=1, mirror=True):
    e = V.SpaceCharge_PIC_FreeSpace(n, n, n)
    if mirror:
        e.set_mirror(0.0)
    e.set_velocity_slices(slices)
    return e


@pytest.fixture(scope="module")
def small_disk():
    """1e5 electrons, 1 nC, uniform on a disk of 0.05 mm radius."""
    return disk(100_000, 0.05)


def test_closed_form_of_the_image_disk():
    # d -> 0: the image layer's sigma / 2 at every r < R; on the axis, 1 - d / sqrt(d^2 + R^2).
    assert image_disk_field(1.0, 0.8, 1e-4) == pytest.approx(1.0, abs=2e-4)
    assert image_disk_field(1.0, 1.0, 1e-4) == pytest.approx(1.0, abs=3e-3)
    for d in (1e-3, 0.1, 0.5):
        assert image_disk_field(0.05, 5e-6, d * 0.05) == pytest.approx(1 - d / math.hypot(d, 1), abs=2e-4)


@pytest.mark.parametrize("mesh", [16, 32])
def test_sheet_above_the_cathode_feels_its_image_at_every_height_in_a_cell(small_disk, mesh):
    """A flat sheet lifted by heights within one cell of its box along z,
    on both sides of the heights where the solve stops setting it onto the
    cathode: the mean image force over its inner part is that of the image
    disk at twice the height."""
    X = small_disk
    R = 0.05
    e = cathode_engine(mesh)
    cell = 0.1 * (X[:, 0].max() - X[:, 0].min()) / (mesh - 1) / 2  # half the flat road's bound on the layer with its images
    heights = cell * np.array([0.05, 0.3, 0.55, 0.8, 1.05, 1.3, 1.55, 1.8, 2.05, 2.6, 3.3, 4.4])
    errors = []
    for h in heights:
        Z = X.copy()
        Z[:, 2] = h
        exact = -pull(R) * image_disk_field(R, 0.8 * R, 2 * h)
        errors.append(mean_fz(e, Z, 0.8 * R) / exact - 1)
    np.testing.assert_allclose(errors, 0.0, atol=0.02, err_msg=f"heights {heights}")


def thin_slab_means(X, mesh, thicknesses, mirror=True):
    """Mean Fz (mean |Fz| in free space, where the slab pushes both ways) of
    slabs of the disk X at the given thicknesses."""
    e = cathode_engine(mesh, mirror=mirror)
    u = np.random.default_rng(5).random(len(X))
    out = []
    for t in thicknesses:
        Z = X.copy()
        Z[:, 2] = t * u
        out.append(mean_fz(e, Z) if mirror else np.abs(e.compute_force(electrons(Z))[:, 2]).mean())
    return np.array(out)


@pytest.mark.parametrize("mesh", [16, 32])
@pytest.mark.parametrize("R", [1.0, 0.05])
def test_image_force_of_a_slab_goes_smoothly_across_the_roads(mesh, R):
    """A slab lying on the cathode, at neighbouring thicknesses around the
    box's least extent (5e-4 mm with the images) and around a tenth of a
    transverse cell, and at half the latter: neighbours within 0.5 %."""
    X = disk(30_000, R)
    span = X[:, 0].max() - X[:, 0].min()
    tenth = 0.1 * span / (mesh - 1) / 2
    for t in (5e-4, tenth, tenth / 2):
        F = thin_slab_means(X, mesh, [t * 0.998, t * 1.002])
        assert F[1] == pytest.approx(F[0], rel=5e-3), f"thickness {t}"
        assert F[0] == pytest.approx(-pull(R), rel=0.12)  # the disk's edge on the mesh takes up to 10 %


@pytest.mark.parametrize("mesh", [16, 32])
@pytest.mark.parametrize("R", [1.0, 0.05])
def test_normal_force_of_a_free_slab_goes_smoothly_across_the_roads(mesh, R):
    """Without the cathode: a slab at neighbouring thicknesses around the
    box's least extent (1e-3 mm), a tenth of a transverse cell and half of
    it: neighbours within 0.5 %, and the mean push out of the slab near that
    of a wide uniform slab, sigma / (4 epsilon0)."""
    X = disk(30_000, R)
    tenth = 0.1 * (X[:, 0].max() - X[:, 0].min()) / (mesh - 1)
    for t in (1e-3, tenth, tenth / 2):
        F = thin_slab_means(X, mesh, [t * 0.998, t * 1.002], mirror=False)
        assert F[1] == pytest.approx(F[0], rel=5e-3), f"thickness {t}"
        assert F[0] == pytest.approx(pull(R) / 2, rel=0.12)  # the disk's edge on the mesh takes up to 10 %


def layer_with_tilted_velocity(n=20_000, seed=3):
    """A cathode layer a few picoseconds old: electrons 1e-9 to 5e-7 mm in
    front of the plane, leaving it at about 0.02 MeV/c with a thermal
    transverse spread whose mean is not zero (the boost's velocity is
    tilted), and a few behind the plane, two of them without charge."""
    rng = np.random.default_rng(seed)
    X = disk(n, 0.6, seed)
    X[:, 2] = 10 ** rng.uniform(-9, np.log10(5e-7), n)
    P = np.column_stack([rng.normal(2e-4, 6e-4, n), rng.normal(-1e-4, 6e-4, n), rng.uniform(0.01, 0.03, n)])
    X[:4, 2] = [-1e-7, -2e-7, -3e-7, -4e-7]
    M = np.zeros((n, 10))
    M[:, 0:6:2], M[:, 1:6:2] = X, P
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1e-10 / QE / n
    M[:2, 8] = 0.0
    return V.Bunch6dT(M)


@pytest.mark.parametrize("slices", [1, 2, 4])
def test_boost_keeps_the_particles_in_front_of_the_cathode(slices):
    b = layer_with_tilted_velocity()
    F = cathode_engine(16, slices).compute_force(b)
    lost = np.isnan(F[:, 0])
    np.testing.assert_array_equal(np.flatnonzero(lost), [2, 3])  # behind the plane and charged
    assert np.all(np.isfinite(F[~lost]))
    assert np.all(F[4:, 2] < 0)  # every one in front is pulled back by the images


@pytest.mark.parametrize("slices", [2, 4])
def test_an_engine_gives_on_every_call_what_a_fresh_one_gives(slices):
    b = layer_with_tilted_velocity()
    e = cathode_engine(16, slices)
    first = e.compute_force(b)
    e.compute_force(layer_with_tilted_velocity(n=15_000, seed=9))  # something else in between
    second = e.compute_force(b)
    np.testing.assert_array_equal(second, first)
    np.testing.assert_array_equal(cathode_engine(16, slices).compute_force(b), first)


def forces_at_thread_counts(b, make_engine, again=False):
    """The forces of a fresh engine on b at 1, 2, 3 and 8 threads (with again,
    each engine's second call checked against its first)."""
    saved = V.cvar.number_of_threads
    try:
        out = []
        for threads in (1, 2, 3, 8):
            V.cvar.number_of_threads = threads
            e = make_engine()
            out.append(e.compute_force(b))
            if again:
                np.testing.assert_array_equal(e.compute_force(b), out[-1])
    finally:
        V.cvar.number_of_threads = saved
    return out


@pytest.mark.parametrize("mirror", [True, False])
@pytest.mark.parametrize("thickness", [0.6, 0.8, 1.2])  # in units of the flat road's bound
def test_layers_near_the_roads_do_not_depend_on_the_thread_count(thickness, mirror):
    X = disk(20_000, 0.05, 7)
    bound = 0.1 * (X[:, 0].max() - X[:, 0].min()) / 15 / (2 if mirror else 1)  # with the images, the layer spans twice its thickness
    X[:, 2] = thickness * bound * np.random.default_rng(8).random(len(X))
    b = electrons(X, 1e-10, (0.0, 0.0, 0.02))
    out = forces_at_thread_counts(b, lambda: cathode_engine(16, 2, mirror), again=True)
    for F in out[1:]:
        np.testing.assert_array_equal(F, out[0])


@pytest.mark.parametrize("young", [0.15, 1.0])
def test_cathode_layer_deposits_do_not_depend_on_the_thread_count(young):
    """Enough electrons (1.4e5) that the layer next to the cathode and its
    heights are deposited in several stretches at once: a bunch with 15 %
    of them in the layer, and one lying wholly in it, give the same bits at
    every thread count, and again on a second call (the bulk's box and the
    layer's take turns)."""
    n = 140_000
    rng = np.random.default_rng(12)
    X = disk(n, 0.5, 12)
    in_layer = rng.random(n) < young
    X[:, 2] = np.where(in_layer, 0.004 * rng.random(n), 0.05 + 0.25 * rng.random(n))
    out = forces_at_thread_counts(electrons(X, 1e-9, (0.0, 0.0, 0.02)), lambda: cathode_engine(16), again=True)
    assert np.all(np.isfinite(out[0]))
    for F in out[1:]:
        np.testing.assert_array_equal(F, out[0])


def sampled_disk(n, R, h, halton, seed):
    """n electrons on a disk of radius R at the height h: the radius and angle
    from the Halton sequence (as the bunch generator's default draws them)
    or from pseudo-random numbers."""
    U = np.asarray(V.qrand(n, 2, "halton")) if halton else np.random.default_rng(seed).random((n, 2))
    r, phi = R * np.sqrt(U[:, 0]), 2 * math.pi * U[:, 1]
    return np.column_stack([r * np.cos(phi), r * np.sin(phi), np.full(n, h)])


@pytest.mark.parametrize("mesh, agree, tol", [(16, 0.015, 0.07), (32, 0.015, 0.035), (64, 0.015, 0.025), (128, 0.035, 0.04)])
def test_image_pull_on_a_lifted_sheet_does_not_depend_on_the_sampling(mesh, agree, tol):
    """1 nC on a 0.25 mm disk 0.44 um above the cathode, 1e4 electrons: the
    mean pull with quasi-random (Halton) and pseudo-random positions agree
    and approach the image disk's closed form, down to 0.8 electrons per
    column at 128^3. Leaving every electron's own share of its columns out
    made the even Halton columns lose it: -245 against -275 MeV/m at 64^3,
    -256 against -282 at 128^3 when only the finest scatter of the columns
    told how even they were. Measured (Halton / mean of 3 pseudo-random):
    16^3 -265.5 / -267.6, 32^3 -274.8 / -275.9, 64^3 -276.8 / -279.8,
    128^3 -273.5 / -281.6 (closed form -283.3; the disk's edge on the mesh
    takes 1-6 %); pseudo-random means of 3 seeds scatter by about 0.3 %
    (0.6 % at 128^3), and what is left at 128^3 is the largest scales of the
    even sample, which its bunch's own shape hides."""
    R, h, n = 0.25, 0.44e-3, 10_000
    e = cathode_engine(mesh)
    exact = -pull(R) * image_disk_field(R, R, 2 * h)
    halton = mean_fz(e, sampled_disk(n, R, h, True, 0))
    pseudo = np.mean([mean_fz(e, sampled_disk(n, R, h, False, s)) for s in (1, 2, 3)])
    assert halton == pytest.approx(pseudo, rel=agree)
    assert pseudo == pytest.approx(exact, rel=tol)
    assert halton == pytest.approx(exact, rel=tol)
