"""Space-charge-limited emission from a photocathode (the particle-in-cell
engine with its mirror, given to a Volume as the global engine) against
references computed here from electrostatics alone (cathode_references):
the continuum model of the emitted charge sheets with their images, and a
direct sum over pairs with explicit images. 1 nC from a 0.5 mm radius in
3 ps into 72.5 MV/m: sigma / epsilon0 = 144 MV/m, so the cathode field is
used up halfway through the pulse and the rest of the charge falls back."""
import math

import numpy as np
import pytest

import Vireloc as V
import cathode_references as C

R = 0.5  # mm
E0 = 72.5  # MeV/m on an electron
PULSE = 3 * 0.299792458  # mm/c


def electrons(X, charge, P=1e-3):
    M = np.zeros((len(X), 10))
    M[:, 0:6:2] = X
    M[:, 5] = P
    M[:, 6], M[:, 7], M[:, 8] = C.ME, -1.0, charge / C.QE / len(X)
    return V.Bunch6dT(M)


def cathode_engine(mesh):
    e = V.SpaceCharge_PIC_FreeSpace(mesh, mesh, mesh)
    e.set_mirror(0.0)
    return e


@pytest.fixture(scope="module")
def snapshot():
    """The continuum gap at the end of the pulse: the sheets still in front of
    the cathode (heights, charges, emission times), and 1e4 electrons drawn
    from them uniformly on the disk (16384, of which the engine gets the first
    1e4), with their ages (mm/c)."""
    sheets = 400
    charge, t = 1e-9, PULSE
    _, z, _, lost = C.emission(charge, R, t, E0, sheets=sheets, dt=t / sheets / 2, t_end=t)
    born = (np.arange(sheets) + 0.5) * t / sheets
    z, born = z[~lost], born[~lost]
    q = np.full(len(z), charge / sheets)
    rng = np.random.default_rng(3)
    n = 16384
    r, phi = R * np.sqrt(rng.random(n)), 2 * math.pi * rng.random(n)
    k = rng.integers(0, len(z), n)
    X = np.column_stack([r * np.cos(phi), r * np.sin(phi), z[k]])
    return dict(z=z, q=q, X=X, age=t - born[k], charge=q.sum())


def test_disk_field_of_the_references():
    # Touching disks: the sheet's sigma / (2 epsilon0); far apart, point charges;
    # the mean over the disk below the on-axis value 1 - d / sqrt(d^2 + R^2).
    assert C.disk_mean_field(0.0, 1.0) == 1.0
    for d in (1e-4, 1e-2, 0.3, 1.0, 3.0):
        g = C.disk_mean_field(d, 1.0)
        assert 0 < g < 1 - d / math.hypot(d, 1.0)
    assert C.disk_mean_field(30.0, 1.0) == pytest.approx(0.5 / 30.0**2, rel=2e-3)
    assert C.disk_mean_field(50.0, 1.0) == pytest.approx(0.5 / 50.0**2, rel=1e-3)
    # One sheet: its image disk's pull at twice its height; of two, the upper
    # one is pushed up by the lower one and pulled less by the images.
    F = C.sheet_forces([0.01], [1e-10], R)
    assert F[0] == pytest.approx(-C.sheet_pull(1e-10, R) * C.disk_mean_field(0.02, R), rel=1e-12)
    F = C.sheet_forces([0.01, 0.02], [1e-10, 1e-10], R)
    assert F[0] < F[1] < 0


def test_rings_of_the_radially_resolved_continuum_add_up_to_the_disk():
    """One ring is the whole disk; rings of one surface density, taken
    together, give the disk's field, larger at the centre than at the edge;
    with one ring the radially resolved emission is the model of whole
    sheets; resolved in radius, the edge of the spot gives more charge than
    its centre."""
    grid = (1000.0, 50_001)  # coarse: within 1e-3 of the fine tables
    t, G = C.annulus_mean_tables([0.0, R], *grid)
    np.testing.assert_allclose(G[:, 0, 0], C.disk_mean_field(t * R, R), atol=1e-3)
    t, G = C.annulus_mean_tables(R * np.sqrt(np.arange(5) / 4), *grid)
    whole = G.sum(axis=2)  # the mean over each ring of the whole disk's field
    np.testing.assert_allclose(whole.mean(axis=1), C.disk_mean_field(t * R, R), atol=1e-3)
    assert np.all(np.diff(whole[(t > 1e-3) & (t < 1.0)], axis=1) < 0)
    born = (np.arange(40) + 0.5) * PULSE / 40
    sheets = C.emission(1e-9, R, PULSE, E0, born=born, dt=PULSE / 80, t_end=2.5 * PULSE)[0]
    one, _ = C.radial_emission(1e-9, R, born, E0, annuli=1, grid=grid)
    assert one == pytest.approx(sheets, rel=0.03)  # one sheet of 40 is 2.5 %
    _, share = C.radial_emission(1e-9, R, born, E0, annuli=4, grid=grid)
    assert share[-1] > share[0] + 0.05


def test_direct_sum_with_images_confirms_the_continuum_away_from_the_cathode(snapshot):
    """The electrons emitted more than 0.4 mm/c before the snapshot, 0.01 to
    0.06 mm from the cathode: the direct sum over pairs with explicit images
    (each electron carrying the snapshot's charge / count, and neither its
    own charge nor its own image) converges in the sample (8192 and 16384
    electrons within 0.5 %) and in the softening (-31.9, -32.9, -33.2 MeV/m
    at 5, 2.5, 1.25 um: halving it last moves the mean by 1 %, so its
    accuracy is about 0.5 %), towards the continuum sum (-33.5 MeV/m)."""
    X, age = snapshot["X"], snapshot["age"]
    ref = C.sheet_forces(snapshot["z"], snapshot["q"], R, on=X[:, 2])
    old = np.flatnonzero(age[:8192] > 0.4)[:600]
    means = {}
    for n in (8192, 16384):
        q = np.full(n, -snapshot["charge"] / C.QE / n)
        for soft in (0.0025, 0.00125):
            means[n, soft] = C.direct_images(X[:n], q, soft, old).mean()
    assert means[16384, 0.00125] == pytest.approx(means[8192, 0.00125], rel=0.005)
    assert means[16384, 0.00125] == pytest.approx(means[16384, 0.0025], rel=0.015)
    assert means[16384, 0.00125] == pytest.approx(ref[old].mean(), rel=0.015)


@pytest.mark.parametrize("mesh, young_tol", [(16, 0.10), (32, 0.05)])
def test_young_layer_and_older_bunch_feel_the_continuum_force(snapshot, mesh, young_tol):
    """The mean force on the electrons younger than 0.2 mm/c, within a few
    z cells of the cathode and of their images, and on those older than
    0.4 mm/c, against the continuum sum of the sheets with their images."""
    X, age = snapshot["X"][:10_000], snapshot["age"][:10_000]
    ref = C.sheet_forces(snapshot["z"], snapshot["q"], R, on=X[:, 2])
    F = cathode_engine(mesh).compute_force(electrons(X, snapshot["charge"]))[:, 2]
    young, old = age < 0.2, age > 0.4
    assert young.sum() > 1000
    assert F[young].mean() == pytest.approx(ref[young].mean(), rel=young_tol)
    assert F[old].mean() == pytest.approx(ref[old].mean(), rel=0.02)


@pytest.mark.parametrize("mesh", [16, 32, 64, 128])
def test_no_electron_is_turned_back_by_its_own_image(mesh):
    """The first 0.05 ps of the pulse: 17 pC of 1e4 electrons of 0.1 fC each
    within 1e-7 mm of the cathode, where 72.5 MV/m accelerate them. Each
    electron's own image alone would pull it back with up to 90 MeV/m in a
    cell of the 128^3 mesh; the layer's images pull with the layer's
    sigma / (2 epsilon0), 0.6 MeV/m."""
    n = 170
    rng = np.random.default_rng(11)
    r, phi = R * np.sqrt(rng.random(n)), 2 * math.pi * rng.random(n)
    X = np.column_stack([r * np.cos(phi), r * np.sin(phi), 1e-7 * rng.random(n)])
    F = cathode_engine(mesh).compute_force(electrons(X, n * 1e-13))[:, 2]
    assert F.max() < 1e-2  # nothing pushes them off the cathode
    assert F.min() > -0.5 * E0  # a neighbour in the same cell pulls with its image
    assert F.mean() == pytest.approx(-C.sheet_pull(n * 1e-13, R), rel=0.15)


def test_the_layer_hands_over_smoothly_to_the_mesh():
    """A slab on the cathode and the same slab lifted, at neighbouring
    heights and thicknesses around those where its particles leave the
    layer next to the cathode: the mean force changes by less than 1 %
    between neighbours."""
    n = 30_000
    rng = np.random.default_rng(2)
    r, phi = R * np.sqrt(rng.random(n)), 2 * math.pi * rng.random(n)
    u = rng.random(n)
    e = cathode_engine(32)
    ht = 2 * R / 31  # the transverse cell
    means = []
    for lift in (0.0, 0.2 * ht, 0.3 * ht, 0.45 * ht, 0.6 * ht):
        row = []
        for t in np.linspace(0.1, 0.8, 15) * ht:  # steps of 0.05 cells
            X = np.column_stack([r * np.cos(phi), r * np.sin(phi), lift + t * u])
            row.append(e.compute_force(electrons(X, 1e-9))[:, 2].mean())
        means.append(row)
    means = np.array(means)
    assert np.all(np.abs(np.diff(means, axis=1)) < 0.01 * np.abs(means[:, 1:]))


def on_axis_sheet_force(z, q, on):
    """Fz (MeV/m) on the axis at the heights `on` of uniform sheets of radius R
    at the heights z (charges q, C) with their images: the on-axis field of a
    disk, sigma / (2 epsilon0) (1 - d / sqrt(d^2 + R^2))."""
    f = lambda d: 1 - np.abs(d) / np.hypot(d, R)
    d, s = on[:, None] - z[None, :], on[:, None] + z[None, :]
    return C.sheet_pull(1.0, R) * ((np.sign(d) * f(d) - f(s)) @ q)


@pytest.fixture(scope="module")
def bulk_above_the_layer():
    """100 pC as 1e4 electrons over the disk 40 to 100 um above the cathode,
    spread evenly (a sunflower disk, heights by the golden ratio's cousin
    sqrt(2)) so that the field near the axis is the continuum's."""
    n = 10_000
    i = np.arange(n)
    r, phi = R * np.sqrt((i + 0.5) / n), i * math.pi * (3 - math.sqrt(5))
    return np.column_stack([r * np.cos(phi), r * np.sin(phi), 0.04 + 0.06 * ((i * math.sqrt(2)) % 1)])


@pytest.mark.parametrize("mesh", [16, 32, 64])
@pytest.mark.parametrize("count", [1, 2, 8])
def test_few_electrons_in_the_cathode_layer_feel_what_they_would_among_many(bulk_above_the_layer, mesh, count):
    """One, two or eight electrons near the axis (on a ring of 50 um) below an
    emitted bunch, at heights from 0.1 um to beyond the layer next to the
    cathode: each feels the bunch and its images, as in the continuum (on
    the axis), at every height. A layer of one or two electrons used to be
    solved as a dense sheet over a box of its own few cells: 1e4 to 1e8 MeV/m
    where the bunch pulls with 12 MeV/m. Largest error measured: 2.0 % (16^3,
    beyond the layer), 1.1 % (64^3)."""
    bulk = bulk_above_the_layer
    n = len(bulk)
    e = cathode_engine(mesh)
    heights = np.array([1e-4, 1e-3, 3e-3, 6e-3, 0.01, 0.015, 0.02, 0.03])
    a = 2 * math.pi * np.arange(count) / count
    F = []
    for h in heights:
        few = np.column_stack([0.05 * np.cos(a), 0.05 * np.sin(a), np.full(count, h)])
        F.append(e.compute_force(electrons(np.vstack([bulk, few]), 1e-10 * (n + count) / n))[n:, 2])
    F = np.array(F)
    ref = on_axis_sheet_force(bulk[:, 2], np.full(n, 1e-10 / n), heights)
    np.testing.assert_allclose(F, np.repeat(ref[:, None], count, axis=1), rtol=0.025)


def gun_electrons_at_s1(mesh, n, charge, nsteps):
    """The flat gap of gap_run: the kinetic energies (MeV) of the electrons
    that reach s1."""
    return gap_volume(mesh, n, charge, nsteps)[0].get_bunch_at_s1().get_phase_space("%K")[:, 0]


@pytest.mark.parametrize("n, nsteps", [(3000, 100), (1500, 30)])
def test_no_gun_electron_leaves_out_of_family(n, nsteps):
    """100 pC through the 0.3 mm gap of 72.5 MV/m (21.75 keV): every electron
    arrives with about that energy. The last emitted electron, alone in the
    layer next to the cathode, used to leave with 13 MeV (3000 electrons,
    100 emission steps). Largest measured: 22.25 keV."""
    K = gun_electrons_at_s1(32, n, 1e-10, nsteps)
    assert len(K) == n
    assert K.max() < 1.1 * E0 * 3e-4


def slab_image_force(R, h, t, charge=1e-9, m=48):
    """Mean Fz (MeV/m) on a uniform slab of radius R over [h, h + t] above the
    cathode: its own field averages to zero, its image's is the mean of the
    disk field over both heights (Gauss-Legendre)."""
    if t == 0:
        return -C.sheet_pull(charge, R) * C.disk_mean_field(2 * h, R)
    x, w = np.polynomial.legendre.leggauss(m)
    z, w = h + t * (x + 1) / 2, w / 2
    return -C.sheet_pull(charge, R) * (w @ C.disk_mean_field(z[:, None] + z[None, :], R) @ w)


@pytest.fixture(scope="module")
def quarter_mm_disk():
    n = 200_000
    rng = np.random.default_rng(1)
    r, phi = 0.25 * np.sqrt(rng.random(n)), 2 * math.pi * rng.random(n)
    return np.column_stack([r * np.cos(phi), r * np.sin(phi), np.zeros(n)]), rng.random(n)


@pytest.mark.parametrize("lift", [0.4e-3, 0.45e-3, 0.5e-3])
@pytest.mark.parametrize("cells", [0.0, 0.25, 0.5, 1.0])
def test_slabs_just_above_the_cathode_against_the_closed_form(quarter_mm_disk, lift, cells):
    """1 nC on a 0.25 mm disk at 64^3, lifted 0.4 to 0.5 um, as a sheet or a
    slab of a quarter, a half or one transverse cell: the mean force within
    2 % of the image slab's closed form."""
    X, u = quarter_mm_disk
    t = cells * 0.5 / 63
    Z = X.copy()
    Z[:, 2] = lift + t * u
    F = cathode_engine(64).compute_force(electrons(Z, 1e-9))[:, 2].mean()
    assert F == pytest.approx(slab_image_force(0.25, lift, t), rel=0.02)


def gap_volume(mesh, n, charge, nsteps=100, seed=1):
    """The flat gap (72.5 MV/m, s1 at 0.3 mm) with the mirror engine as the
    global one, tracked; the volume and the emission times."""
    V.rng_set_seed(seed)
    g = V.Bunch6dT_Generator()
    g.species, g.q_total, g.cathode, g.ref_ekin = "electron", charge * 1e9, True, 0.0
    g.dist_z, g.lt, g.rt = "plateau", 3e-3, 0.2e-3
    g.dist_x, g.lx = "radial-uniform", R
    g.dist_pz = g.dist_px = g.dist_py = "isotropic"
    g.le = 0.5e-3
    push = V.ConstantField(0.0103)
    push.set_static_Efield(0, 0, -E0 * 1e6)
    v = V.Volume()
    v.add(push, 0, 0, 0)
    v.set_s1(0.0003)
    v.odeint_algorithm = "rk4"
    v.dt_mm, v.odeint_epsabs = 0.01, 1e-6
    v.sc_dt_mm, v.emission_nsteps = 0.05, nsteps
    v.verbosity = 0
    saved = V.cvar.SC_engine
    V.cvar.SC_engine = cathode_engine(mesh)
    try:
        b = V.Bunch6dT(g, n)
        t0 = np.sort([b[i].t0 for i in range(len(b))])
        v.track(b)
    finally:
        V.cvar.SC_engine = saved
    return v, t0


def gap_run(mesh, n, charge=1e-9, seed=1):
    """The charge that reaches s1 (C), the particles lost and the emission times."""
    v, t0 = gap_volume(mesh, n, charge, seed=seed)
    return len(v.get_bunch_at_s1()) * charge / n, len(v.get_lost_particles()), t0


@pytest.fixture(scope="module")
def continuum_gap():
    """The continuum model's extracted charge for the generator's pulse
    (400 sheets at the quantiles of its emission times): 597 pC."""
    _, _, t0 = gap_run(16, 10_000, charge=1e-12)  # the emission times only
    sheets = 400
    born = np.quantile(t0, (np.arange(sheets) + 0.5) / sheets) - t0[0]
    span = t0[-1] - t0[0]
    return C.emission(1e-9, R, span, E0, born=born, dt=span / sheets / 2, t_end=2.5 * span)[0]


@pytest.mark.parametrize("mesh", [16, 32])
def test_space_charge_limited_gap_extracts_the_continuum_charge(mesh, continuum_gap):
    assert continuum_gap == pytest.approx(5.97e-10, rel=0.01)
    Q, lost, _ = gap_run(mesh, 10_000)
    assert lost > 3000  # the second half of the pulse falls back
    assert Q == pytest.approx(continuum_gap, rel=0.10)
