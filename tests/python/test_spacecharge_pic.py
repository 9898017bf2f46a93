"""The free-space particle-in-cell engine: its settings at the Python
boundary, its refusals, and its fields against closed forms (a uniform
sphere, a relativistic Gaussian, the image of a charge in a cathode)."""
import math

import numpy as np
import pytest
from scipy.special import erf, wofz

import Vireloc as V

K_C = 1.602176634e-19 / (4 * math.pi * 8.8541878128e-12)  # e/(4 pi eps0), CODATA 2018: MeV/m between two elementary charges 1 mm apart
ME, MP = V.cvar.electronmass, V.cvar.protonmass
NAN_MIRROR = [math.nan, math.nan, math.nan, 1.0, 0.0, 0.0, 0.0]


def bunch_t(X, P, mass=ME, Q=-1.0, N=1.0):
    """Bunch6dT from positions X (n x 3, mm) and momenta P (n x 3, MeV/c)."""
    X = np.atleast_2d(X)
    M = np.zeros((len(X), 10))
    M[:, 0:6:2], M[:, 1:6:2] = X, np.broadcast_to(P, X.shape)
    M[:, 6], M[:, 7], M[:, 8] = mass, Q, N
    return V.Bunch6dT(M)


def ball(n, a, seed):
    """n points uniform in a ball of radius a (mm)."""
    rng = np.random.default_rng(seed)
    d = rng.normal(size=(n, 3))
    return d / np.linalg.norm(d, axis=1)[:, None] * (a * rng.random(n) ** (1 / 3))[:, None]


@pytest.fixture(scope="module")
def sphere():
    """2e5 protons at rest, uniform in a 1 mm ball, and their forces."""
    X = ball(200_000, 1.0, 1)
    return X, V.SpaceCharge_PIC_FreeSpace(32, 32, 32).compute_force(bunch_t(X, 0.0, MP, 1.0))


def test_new_engine_settings():
    e = V.SpaceCharge_PIC_FreeSpace()
    assert "16 x 16 x 16 nodes" in repr(e) and "16 x 16 x 16" in repr(V.SpaceCharge_PIC_FreeSpace(0, 0, 0))
    assert "32 x 8 x 16" in repr(V.SpaceCharge_PIC_FreeSpace(32, 8))
    np.testing.assert_array_equal(e.get_mirror(), [NAN_MIRROR])
    assert (e.get_smooth(), e.get_velocity_slices(), e.get_mirror_charge_tolerance()) == (0.0, 1, 0.01)
    assert isinstance(e, V.SpaceCharge)


def test_setters_and_copies(capsys):
    e = V.SpaceCharge_PIC_FreeSpace(8, 8, 8)
    e.set_velocity_slices(0)
    assert e.get_velocity_slices() == 1
    e.set_velocity_slices(3)
    e.set_mirror_charge_tolerance(-1)
    assert "mirror-charge tolerance must be finite and non-negative" in capsys.readouterr().err
    assert e.get_mirror_charge_tolerance() == 0.01
    e.set_mirror_charge_tolerance(-0.0)
    assert math.copysign(1, e.get_mirror_charge_tolerance()) == 1
    e.set_mirror_charge_tolerance(0.2)
    e.set_smooth(2)
    assert e.get_smooth() == 2
    e.set_mirror(0.1)
    np.testing.assert_array_equal(e.get_mirror(), [[0, 0, 100, 1, 0, 0, 0]])
    copy = V.SpaceCharge_PIC_FreeSpace(e)
    other = V.SpaceCharge_PIC_FreeSpace(4, 4, 4)
    assert other.__assign__(e) is other
    for c in (copy, other):
        assert "8 x 8 x 8 nodes" in repr(c)
        assert (c.get_smooth(), c.get_velocity_slices(), c.get_mirror_charge_tolerance()) == (2, 3, 0.2)
        np.testing.assert_array_equal(c.get_mirror(), e.get_mirror())


@pytest.mark.parametrize(
    "args, rotation",
    [
        ((0, 0, 0, 0.3, 0, 0), (math.cos(0.15), 0, 0, math.sin(0.15))),
        ((0, 0, 0, 0, 0.3, 0), (math.cos(0.15), math.sin(0.15), 0, 0)),
        ((0, 0, 0, 0, 0, 0.3), (math.cos(0.15), 0, math.sin(0.15), 0)),
    ],
)
def test_mirror_angles(args, rotation):
    e = V.SpaceCharge_PIC_FreeSpace(4, 4, 4)
    e.set_mirror(*args)
    np.testing.assert_allclose(e.get_mirror()[0, 3:], rotation, rtol=0, atol=1e-16)


@pytest.mark.parametrize("form", [0.2, np.array([[0.2]]), (0.0, 0.0, 0.2)])
def test_mirror_forms_and_round_trip(form):
    e = V.SpaceCharge_PIC_FreeSpace(4, 4, 4)
    e.set_mirror(*form) if isinstance(form, tuple) else e.set_mirror(form)
    np.testing.assert_array_equal(e.get_mirror(), [[0, 0, 200, 1, 0, 0, 0]])
    e.set_mirror(1, 2, 3, 0.1, 0.2, 0.3)
    before = e.get_mirror()
    e.set_mirror(before)
    e.set_mirror(before.ravel())  # one row or one column of seven
    e.set_mirror(before.reshape(7, 1))
    np.testing.assert_array_equal(e.get_mirror(), before)


@pytest.mark.parametrize("bad", [np.zeros((1, 6)), np.zeros((2, 7)), np.zeros((0, 0))])
def test_mirror_matrix_of_another_shape_is_refused(bad, capsys):
    e = V.SpaceCharge_PIC_FreeSpace(4, 4, 4)
    e.set_mirror(0.5)
    with pytest.raises(RuntimeError, match="the cathode mirror takes one value"):
        e.set_mirror(bad)
    assert "error: the cathode mirror takes one value" in capsys.readouterr().err
    np.testing.assert_array_equal(e.get_mirror(), [[0, 0, 500, 1, 0, 0, 0]])


@pytest.mark.parametrize(
    "sizes, message",
    [((1, 16, 16), "at least 2 nodes"), ((16, 16, 1), "at least 2 nodes"), ((1 << 20, 1 << 20, 16), "are more than memory can hold")],
)
def test_impossible_meshes_are_refused(sizes, message):
    with pytest.raises((RuntimeError, ValueError), match=message):
        V.SpaceCharge_PIC_FreeSpace(*sizes)


def test_non_finite_particle_is_named():
    X = ball(100, 1.0, 2)
    b = bunch_t(X, (0, 0, 1.0))
    b[7].Px = math.nan
    with pytest.raises(RuntimeError, match="particle 7 has a non-finite"):
        V.SpaceCharge_PIC_FreeSpace(8, 8, 8).compute_force(b)


def test_few_or_coincident_particles_give_zero_rows():
    e = V.SpaceCharge_PIC_FreeSpace(8, 8, 8)
    assert e.compute_force(V.Bunch6dT()).shape == (0, 3)
    np.testing.assert_array_equal(e.compute_force(bunch_t([[0, 0, 1]], (0, 0, 1))), np.zeros((1, 3)))
    np.testing.assert_array_equal(e.compute_force(bunch_t(np.ones((5, 3)), (0, 0, 1))), np.zeros((5, 3)))
    b = bunch_t(ball(50, 1.0, 3), (0, 0, 1))
    b[4].t_lost = 0.0  # lost: its row stays zero
    F = e.compute_force(b)
    assert np.all(F[4] == 0) and np.all(np.abs(F[5]) > 0)


def test_uniform_sphere_at_rest(sphere):
    X, F = sphere
    r = np.linalg.norm(X, axis=1)
    inner = (r > 0.2) & (r < 0.9)
    Fr = np.sum(F * X, axis=1)[inner] / r[inner]
    # Gauss: k_C N r / a^3 inside a uniform ball; measured -0.11 % (seed 1),
    # a Green's function 1 % too weak gives -1.1 %.
    assert np.mean(Fr / (K_C * len(X) * r[inner])) == pytest.approx(1.0, abs=0.005)


def line_field(x, y, sx, sy):
    """Transverse field of a unit Gaussian line density (per mm), in units
    of 2 k_C: the round form and the elliptic one (Bassetti-Erskine)."""
    if sx == sy:
        r2 = x * x + y * y
        f = (1 - np.exp(-r2 / (2 * sx * sx))) / r2
        return f * x, f * y
    s = np.sqrt(2 * (sx * sx - sy * sy))
    ax, ay = np.abs(x), np.abs(y)
    w = wofz((ax + 1j * ay) / s) - np.exp(-ax**2 / (2 * sx**2) - ay**2 / (2 * sy**2)) * wofz((ax * sy / sx + 1j * ay * sx / sy) / s)
    f = np.sqrt(np.pi) / s * w
    return np.sign(x) * f.imag, np.sign(y) * f.real


@pytest.mark.parametrize("sx, sy", [(0.5, 0.5), (0.6, 0.4)])
def test_relativistic_gaussian_matches_the_line_charge_field(sx, sy):
    gamma, sz, n, Q = 100.0, 5.0, 200_000, 1e-9 * V.cvar.C
    rng = np.random.default_rng(4)
    X = np.column_stack([rng.normal(0, sx, n), rng.normal(0, sy, n), rng.normal(0, sz, n)])
    b = bunch_t(X, (0, 0, ME * math.sqrt(gamma**2 - 1)), N=Q / n)
    # 128 nodes a side: the mesh error falls as h^2 (1 % at 64, 0.45 % at 96).
    F = V.SpaceCharge_PIC_FreeSpace(128, 128, 128).compute_force(b)
    # Lab force = rest-frame field / gamma of the line density Q / (sqrt(2 pi) gamma sz)
    lam = Q / (math.sqrt(2 * math.pi) * gamma * sz) * np.exp(-X[:, 2] ** 2 / (2 * sz * sz))
    fx, fy = line_field(X[:, 0], X[:, 1], sx, sy)
    ref = 2 * K_C * lam[:, None] * np.column_stack([fx, fy]) / gamma
    core = np.abs(X[:, 2]) < sz
    # Measured (seed 4): -0.25 % / +0.09 % round, -0.28 % / +0.04 % elliptic;
    # seeds 5 and 6 scatter to -0.54 %.
    for a in (0, 1):
        assert np.sum(F[core, a] * ref[core, a]) / np.sum(ref[core, a] ** 2) == pytest.approx(1.0, abs=0.006)
    if sx == sy:  # 1.129e-4 MeV/m at r = sigma in the centre
        assert 2 * K_C * Q / (math.sqrt(2 * math.pi) * gamma**2 * sz) * (1 - math.exp(-0.5)) / sx == pytest.approx(1.129e-4, rel=1e-3)


def test_image_charge_attracts_like_a_point_charge_at_twice_the_distance():
    X = ball(40_000, 0.3, 5) + (0, 0, 1.0)
    e = V.SpaceCharge_PIC_FreeSpace(32, 32, 32)
    e.set_mirror(0.0)
    F = e.compute_force(bunch_t(X, 0.0, N=1e8 / len(X)))
    assert np.mean(F[:, 2]) == pytest.approx(-K_C * 1e8 / 2.0**2, rel=0.005)  # measured +0.25 % (seed 5)
    assert abs(np.mean(F[:, 0])) < 1e-3 * abs(np.mean(F[:, 2]))
    # Behind the cathode: lost.
    X[0, 2] = -0.1
    F = e.compute_force(bunch_t(X, 0.0, N=1e8 / len(X)))
    assert np.isnan(F[0]).all() and np.isfinite(F[1:]).all()


def test_rotating_bunch_and_mirror_rotates_the_rows():
    """A bunch moving towards the cathode at beta 0.6: positions, momenta and
    mirror turned alike give the turned rows (velocities enter the boost
    and v x B along the mirror's axes)."""
    X = ball(20_000, 0.3, 6) * (1, 1, 2) + (0.2, 0.1, 1.0)
    P = np.array([0.05, -0.02, -0.6 / 0.8 * ME])
    origin = np.array([1.0, -2.0, 3.0])  # mm
    angles = (0.4, -0.3, 0.7)
    e0 = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
    e0.set_mirror(*(origin / 1000))
    F0 = e0.compute_force(bunch_t(X + origin, P, N=1e6))
    e1 = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
    e1.set_mirror(*(origin / 1000), *angles)
    q = e1.get_mirror()[0, 3:]
    w, v = q[0], q[1:]

    def turn(a):  # q a q*
        return a + 2 * w * np.cross(v, a) + 2 * np.cross(v, np.cross(v, a))

    F1 = e1.compute_force(bunch_t(turn(X) + origin, turn(P), N=1e6))
    np.testing.assert_allclose(F1, turn(F0), rtol=0, atol=1e-9 * np.abs(F0).max())
    assert np.abs(F0[:, 2]).max() > 0


def test_bunch6d_ignores_the_mirror():
    rng = np.random.default_rng(7)
    M = np.column_stack([rng.normal(0, 1, 5000), rng.normal(0, 1, 5000), rng.normal(0, 1, 5000), rng.normal(0, 1, 5000),
                         rng.normal(0, 3, 5000), np.full(5000, 10.0)])
    b = V.Bunch6d(ME, 1e9, -1.0, M)
    e = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
    before = e.compute_force(b)
    e.set_mirror(0.0)
    np.testing.assert_array_equal(e.compute_force(b), before)
    assert before.shape == (5000, 3) and np.abs(before).max() > 0


def test_results_do_not_depend_on_the_thread_count():
    """Neither the thread count an engine is built at nor the one it
    computes at changes a bit of the result."""
    b = bunch_t(ball(100_000, 1.0, 8) * (1, 2, 3), (0.01, 0, 2.0), N=1e3)
    saved = V.cvar.number_of_threads
    try:
        out = []
        for built, threads in ((1, 1), (3, 3), (4, 1), (1, 2)):
            V.cvar.number_of_threads = built
            e = V.SpaceCharge_PIC_FreeSpace(16, 15, 17)
            e.set_velocity_slices(2)
            V.cvar.number_of_threads = threads
            out.append(e.compute_force(b))
    finally:
        V.cvar.number_of_threads = saved
    for F in out[1:]:
        np.testing.assert_array_equal(F, out[0])


def test_start_up_engine_kicks_in_tracking():
    """Space-charge steps of a Lattice now use the start-up engine: a bunch
    through a drift with kicks grows more than without."""
    rng = np.random.default_rng(9)
    n = 20_000
    M = np.column_stack([rng.normal(0, 0.2, n), np.zeros(n), rng.normal(0, 0.2, n), np.zeros(n), rng.normal(0, 1.0, n), np.full(n, 1.0)])
    b = V.Bunch6d(ME, 1e9, -1.0, M)
    sizes = []
    saved = V.cvar.SC_engine
    try:
        for engine in (saved, None):
            V.cvar.SC_engine = engine
            d = V.Drift(0.1)
            d.set_sc_nsteps(5)
            line = V.Lattice()
            line.append(d)
            sizes.append(line.track(b).get_info().sigma_x)
    finally:
        V.cvar.SC_engine = saved
    assert sizes[0] > 1.05 * sizes[1]


def test_kicks_meeting_between_elements_act_as_one_kick_of_their_summed_weight():
    """Ten drifts of one kick step each meet at every inner end with an
    exit and an entrance kick of half a drift each: the run agrees with the
    lattice's own kicks at the same ends (one kick of a whole drift at each)
    far closer than the kicks' effect on the velocities between two force
    computations would allow."""
    rng = np.random.default_rng(10)
    n = 20_000
    M = np.column_stack([rng.normal(0, 0.3, n), rng.normal(0, 1, n), rng.normal(0, 0.3, n), rng.normal(0, 1, n),
                         rng.normal(0, 1.0, n), np.full(n, 5.0)])
    b = V.Bunch6d(ME, 2e9, -1.0, M)
    saved = V.cvar.SC_engine
    try:
        V.cvar.SC_engine = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
        runs = []
        for own_kicks in (True, False):
            line = V.Lattice()
            for _ in range(10):
                d = V.Drift(0.02)
                d.set_sc_nsteps(1 if own_kicks else 0)
                line.append(d)
            if not own_kicks:
                line.set_sc_nsteps(10)
            runs.append(line.track(b).get_phase_space("%xp %yp"))
        free = V.Lattice()
        free.append(V.Drift(0.2))
        drifted = free.track(b).get_phase_space("%xp %yp")
    finally:
        V.cvar.SC_engine = saved
    kick = np.abs(runs[1] - drifted).max()
    assert kick > 0.5  # mrad
    np.testing.assert_allclose(runs[0], runs[1], rtol=0, atol=1e-7 * kick)


def test_wrong_arguments_raise():
    e = V.SpaceCharge_PIC_FreeSpace(4, 4, 4)
    with pytest.raises(TypeError):
        e.compute_force(None)
    with pytest.raises(TypeError):
        e.__assign__(None)
    with pytest.raises(TypeError):
        V.SpaceCharge_PIC_FreeSpace.set_smooth(None, 1.0)
    with pytest.raises((TypeError, ValueError)):
        e.set_mirror("z")
    with pytest.raises((TypeError, OverflowError)):
        V.SpaceCharge_PIC_FreeSpace(-1)


@pytest.mark.parametrize("make", [lambda: V.SpaceCharge_P2P(), lambda: V.SpaceCharge_PIC_FreeSpace(16, 16, 16)], ids=["P2P", "PIC 16"])
def test_element_keeps_its_own_engine_in_a_lattice(make):
    """An element given its own engine keeps it when a line copies it
    (append) as when the line refers to it (append_ref) or it tracks
    alone; the global engine gives other kicks."""
    rng = np.random.default_rng(11)
    n = 400
    M = np.column_stack([rng.normal(0, 0.05, n), np.zeros(n), rng.normal(0, 0.05, n), np.zeros(n), rng.normal(0, 0.05, n), np.full(n, 1.0)])
    b = V.Bunch6d(ME, 1e8, -1.0, M)
    d = V.Drift(0.05)
    d.set_sc_nsteps(2)
    d.set_sc_engine(make())
    rows = []
    for how in ("append", "append_ref"):
        line = V.Lattice()
        getattr(line, how)(d)
        rows.append(line.track(b).get_phase_space("%x %xp %y %yp %t %P"))
    rows.append(d.track(b).get_phase_space("%x %xp %y %yp %t %P"))
    for got in rows[1:]:
        np.testing.assert_array_equal(got, rows[0])
    d.set_sc_engine(None)
    line = V.Lattice()
    line.append(d)
    globally = line.track(b).get_phase_space("%x %xp %y %yp %t %P")
    free = V.Lattice()
    free.append(V.Drift(0.05))
    kick = np.abs(rows[0][:, 1] - free.track(b).get_phase_space("%xp")[:, 0]).max()
    assert kick > 0.1  # mrad
    assert np.abs(rows[0][:, 1] - globally[:, 1]).max() > 1e-3 * kick
