"""compute_force of every collective effect and space-charge engine in both
its forms: the one that returns [force, created particles] and the one that
fills the caller's array (one array per bunch for trains) and returns the
created particles. Both must give the same rows bit for bit; an array that
cannot take the rows in place is refused before the effect runs."""
import math

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895
N = 48
S_MM, DS_MM, DT_MM = 100.0, 10.0, 10.0
S_TABLE = np.linspace(0.0, 1e-2, 1001)


def phase_space(n=N, seed=3):
    r = np.random.default_rng(seed)
    return np.column_stack([r.normal(0, 0.5, n), r.normal(0, 0.1, n), r.normal(0, 0.5, n), r.normal(0, 0.1, n),
                            r.normal(0, 1.0, n), 5000.0 * (1 + r.normal(0, 1e-3, n))])


def electrons(n=N, seed=3):
    """s-based: x xp y yp t Pc (mm, mrad, mm/c, MeV/c)."""
    return V.Bunch6d(ME, 1e10, -1.0, phase_space(n, seed))


def electrons_t(n=N, seed=3):
    """Time-based: X Px Y Py Z Pz, spread along Z."""
    X = phase_space(n, seed)
    X[:, 1] *= 5.0
    X[:, 3] *= 5.0
    return V.Bunch6dT(ME, 1e10, -1.0, X)


def cavity():
    """One standing-wave cell at 1.3 GHz with a uniform field on its axis."""
    L = 299792458.0 / 1.3e9 / 2
    m = V.RF_FieldMap_1d(np.full(201, 30e6 + 0j), L / 200, -1, 1.3e9, 1)
    m.set_t0(0.0)
    m.set_phi(math.pi / 2)
    return m


class LinearKick(V.UserEffect):
    def compute_force(self, bunch, *args):
        if isinstance(bunch, V.Bunch6d):
            return [bunch.get_phase_space("%x %y %Pc") * [1e-3, -2e-3, 1e-6], V.Bunch6d()]
        return [bunch.get_phase_space("%X %Y %Pz") * [1e-3, -2e-3, 1e-6], V.Bunch6dT()]


def attached(element, effect):
    """The element's own copy of the effect, for effects that read their element."""
    element.add_collective_effect(effect)
    return element.get_collective_effects(), element


# One maker per effect class: (effect, what must stay alive with it). Every
# call makes a fresh effect, so that stateful effects start alike.
EFFECTS = {
    "BeamLoading": lambda: attached(cavity(), V.BeamLoading(30, 1.3e9, 2 * math.pi / 3, np.full(4, 1e4),
                                                            np.full(4, 5000.0), np.full(4, 0.01))),
    "BeamLoadingSW": lambda: attached(cavity(), V.BeamLoadingSW(cavity(), 1e4, 1000.0, 1, ME, -1.0, 0.5)),
    "EnergyStraggling": lambda: (V.EnergyStraggling("water"), None),
    "IncoherentSynchrotronRadiation": lambda: attached(V.SBend(1.0, 0.1, 5000.0),
                                                       V.IncoherentSynchrotronRadiation(True, True)),
    "IntraBeamScattering": lambda: (V.IntraBeamScattering(4, 4, 4, -1), None),
    "LongRangeWakefield": lambda: attached(V.Drift(1.0), V.LongRangeWakefield(
        np.array([[2.0, 0.7]]), np.array([[3.9, 5.6]]), np.array([[7e3, 2e4]]))),
    "MultipleCoulombScattering": lambda: (V.MultipleCoulombScattering("water"), None),
    "MultipoleKick": lambda: (V.MultipoleKick(np.array([0.1, 2.0, 30.0])), None),
    "ResistiveWallWake": lambda: (V.ResistiveWallWake(0.01, 5.8e7), None),
    "ShortRangeWakefield": lambda: (V.ShortRangeWakefield(0.004, 0.01, 0.0125), None),
    "StoppingPower": lambda: (V.StoppingPower("water"), None),
    "UserEffect": lambda: attached(V.Drift(1.0), LinearKick()),
    "Wakefield_1d": lambda: (V.Wakefield_1d(np.sqrt(S_TABLE), np.exp(-S_TABLE), 1e-5), None),
    "Wakefield_1d_CINT": lambda: (V.Wakefield_1d_CINT(np.sqrt(S_TABLE), np.exp(-S_TABLE), 1e-5), None),
}

ENGINES = {
    "SpaceCharge_P2P": lambda: V.SpaceCharge_P2P(),
    "SpaceCharge_PIC_FreeSpace": lambda: V.SpaceCharge_PIC_FreeSpace(8, 8, 8),
    "SpaceCharge_PIC_LongCylinder": lambda: V.SpaceCharge_PIC_LongCylinder(8, 8, 8, 0.01),
    "SpaceCharge_PIC_HorizontalPlates": lambda: V.SpaceCharge_PIC_HorizontalPlates(8, 8, 8, 0.01),
}


def module_classes(base):
    return {name for name, c in vars(V).items()
            if isinstance(c, type) and issubclass(c, base) and c is not base and not name.endswith("_T")}


def test_the_tables_hold_every_effect_and_engine_of_the_module():
    assert module_classes(V.CollectiveEffect) == set(EFFECTS)
    assert module_classes(V.SpaceCharge) == set(ENGINES)


def same_particles(a, b):
    assert len(a) == len(b)
    if len(a):
        assert np.array_equal(a.get_phase_space(), b.get_phase_space())


def pair_and_in_place(make, bunch, *args):
    """The pair form on one fresh effect, the in-place form on another, each from the same seed."""
    first, keep1 = make()
    second, keep2 = make()
    V.rng_set_seed(11)
    F, created = first.compute_force(bunch, *args)
    G = np.full((len(bunch), 3), np.pi)
    V.rng_set_seed(11)
    made = second.compute_force(G, bunch, *args)
    return F, created, G, made


@pytest.mark.parametrize("name", sorted(EFFECTS))
@pytest.mark.parametrize("bunch, args", [(electrons, (S_MM, DS_MM)), (electrons_t, (DT_MM,))], ids=["s", "t"])
def test_in_place_rows_are_those_of_the_pair_form(name, bunch, args):
    B = bunch()
    F, created, G, made = pair_and_in_place(EFFECTS[name], B, *args)
    assert F.shape == (N, 3)
    assert np.array_equal(F, G)
    assert type(made) is type(B)
    same_particles(created, made)


def test_the_table_exercises_real_forces():
    """Most effects of the table give non-zero rows for its bunches, in both road kinds."""
    for bunch, args in ((electrons(), (S_MM, DS_MM)), (electrons_t(), (DT_MM,))):
        moving = 0
        for make in EFFECTS.values():
            effect, keep = make()
            V.rng_set_seed(11)
            moving += bool(np.any(effect.compute_force(bunch, *args)[0] != 0.0))
        assert moving >= 8


def test_photons_created_in_place_are_returned():
    # The classical mode gives one record per particle and kick.
    effect, keep = attached(V.SBend(1.0, 0.1, 5000.0), V.IncoherentSynchrotronRadiation(False, True))
    G = np.zeros((N, 3))
    photons = effect.compute_force(G, electrons(), S_MM, DS_MM)
    assert len(photons) == N and np.all(G[:, 2] < 0.0)


def trains():
    """s-based: three bunches of different sizes 1 ns apart; the same as time-based bunches."""
    beam = V.Beam(electrons(N, 1))
    beam.append(electrons(20, 2), 299.792458)
    beam.append(electrons(35, 3), 2 * 299.792458)
    beamT = V.BeamT(electrons_t(N, 1))
    beamT.append(electrons_t(20, 2))
    beamT.append(electrons_t(35, 3))
    return beam, beamT


@pytest.mark.parametrize("name", sorted(EFFECTS))
@pytest.mark.parametrize("road", ["s", "t"])
def test_trains_in_place_give_the_rows_of_the_pair_form(name, road):
    beam, beamT = trains()
    train, args = (beam, (S_MM, DS_MM)) if road == "s" else (beamT, (DT_MM,))
    first, keep1 = EFFECTS[name]()
    second, keep2 = EFFECTS[name]()
    V.rng_set_seed(5)
    forces, created = first.compute_force(train, *args)
    arrays = [np.full((len(b), 3), np.e) for b in train]
    V.rng_set_seed(5)
    made = second.compute_force(arrays, train, *args)
    assert len(forces) == len(arrays) == 3
    for F, G in zip(forces, arrays):
        assert np.array_equal(F, G)
    assert type(made) is type(created) and len(made) == len(created)
    for a, b in zip(created, made):
        same_particles(a, b)


def test_a_tuple_of_arrays_serves_a_train_too():
    beam, _ = trains()
    effect = V.MultipoleKick(np.array([0.0, 3.0]))
    arrays = tuple(np.zeros((len(b), 3)) for b in beam)
    effect.compute_force(arrays, beam, S_MM, DS_MM)
    forces, _ = effect.compute_force(beam, S_MM, DS_MM)
    assert all(np.array_equal(F, G) for F, G in zip(forces, arrays))


def test_the_selector_forms_agree_and_lost_particles_keep_their_zero_rows():
    B = electrons()
    B[4].S_lost = 1.0  # lost: a row of the force all the same, zero
    effect = V.MultipoleKick(np.array([0.1, 2.0]))
    F, _ = effect.compute_force(B, S_MM, DS_MM, V.ParticleSelector())
    G = np.ones((N, 3))
    effect.compute_force(G, B, S_MM, DS_MM, V.ParticleSelector())
    assert np.array_equal(F, G) and np.all(G[4] == 0.0) and np.all(G[5] != 0.0)
    Bt = electrons_t()
    H = np.ones((N, 3))
    V.CollectiveEffect.compute_force(effect, H, Bt, DT_MM, V.ParticleSelector())  # the base class's form
    assert np.array_equal(H, effect.compute_force(Bt, DT_MM)[0])


@pytest.mark.parametrize("name", sorted(ENGINES))
def test_engines_fill_arrays_in_place_with_their_own_forces(name):
    engine = ENGINES[name]()
    for B in (electrons(), electrons_t()):
        G = np.full((N, 3), np.pi)
        assert engine.compute_force(G, B) is None
        assert np.array_equal(engine.compute_force(B), G)
    G = np.full((N, 3), np.pi)
    V.SpaceCharge.compute_force(engine, G, electrons(), V.ParticleSelector())
    assert np.array_equal(engine.compute_force(electrons()), G)


def read_only():
    a = np.zeros((N, 3))
    a.flags.writeable = False
    return a


BAD_ARRAYS = [
    ("None", lambda: None),
    ("a list of rows", lambda: [[0.0, 0.0, 0.0]] * N),
    ("a row short", lambda: np.zeros((N - 1, 3))),
    ("a row too many", lambda: np.zeros((N + 1, 3))),
    ("transposed", lambda: np.zeros((3, N))),
    ("flat", lambda: np.zeros(3 * N)),
    ("three dimensions", lambda: np.zeros((N, 3, 1))),
    ("float32", lambda: np.zeros((N, 3), np.float32)),
    ("int64", lambda: np.zeros((N, 3), np.int64)),
    ("complex", lambda: np.zeros((N, 3), complex)),
    ("big-endian", lambda: np.zeros((N, 3), ">f8")),
    ("column-major", lambda: np.zeros((N, 3), order="F")),
    ("every other column", lambda: np.zeros((N, 6))[:, ::2]),
    ("every other row", lambda: np.zeros((2 * N, 3))[::2]),
    ("read-only", read_only),
]


def untouched(a):
    """Snapshot of what a bad argument holds, to compare after the refusal."""
    return None if not isinstance(a, np.ndarray) else a.copy()


@pytest.mark.parametrize("what, bad", BAD_ARRAYS, ids=[b[0] for b in BAD_ARRAYS])
def test_arrays_that_cannot_take_the_rows_in_place_are_refused(what, bad):
    effect = V.MultipoleKick(np.array([0.1, 2.0]))
    engine = V.SpaceCharge_P2P()
    for call, bunch in ((lambda a, b: effect.compute_force(a, b, S_MM, DS_MM), electrons()),
                        (lambda a, b: effect.compute_force(a, b, S_MM, DS_MM, V.ParticleSelector()), electrons()),
                        (lambda a, b: effect.compute_force(a, b, DT_MM), electrons_t()),
                        (lambda a, b: engine.compute_force(a, b), electrons())):
        a = bad()
        if isinstance(a, np.ndarray) and a.flags.writeable:
            a[...] = 7
        before = untouched(a)
        with pytest.raises(ValueError, match=r"^compute_force: the force must be a writeable C-contiguous float64 "
                                             r"array of shape \(48, 3\)$"):
            call(a, bunch)
        if before is not None:
            assert np.array_equal(a, before)


def test_a_refused_call_leaves_a_stateful_effect_as_it_was():
    effect, keep = EFFECTS["BeamLoadingSW"]()
    fresh, keep2 = EFFECTS["BeamLoadingSW"]()
    for what, bad in BAD_ARRAYS[:5]:
        with pytest.raises(ValueError):
            effect.compute_force(bad(), electrons_t(), DT_MM)
    assert np.array_equal(effect.compute_force(electrons_t(), DT_MM)[0], fresh.compute_force(electrons_t(), DT_MM)[0])


BAD_LISTS = [
    ("None", lambda arrays: None),
    ("one array", lambda arrays: arrays[0]),
    ("a bunch short", lambda arrays: arrays[:2]),
    ("a bunch too many", lambda arrays: arrays + [np.zeros((5, 3))]),
    ("the shapes in another order", lambda arrays: arrays[::-1]),
    ("one of float32", lambda arrays: arrays[:2] + [arrays[2].astype(np.float32)]),
    ("a generator", lambda arrays: (a for a in arrays)),
]


@pytest.mark.parametrize("what, bad", BAD_LISTS, ids=[b[0] for b in BAD_LISTS])
def test_lists_that_do_not_fit_the_train_are_refused_before_any_bunch_is_written(what, bad):
    beam, beamT = trains()
    effect = V.MultipoleKick(np.array([0.1, 2.0]))
    for train, args in ((beam, (S_MM, DS_MM)), (beamT, (DT_MM,))):
        arrays = [np.full((len(b), 3), 7.0) for b in train]
        with pytest.raises(ValueError, match=r"\(48, 3\)|\(35, 3\)"):
            effect.compute_force(bad(arrays), train, *args)
        assert all(np.all(a == 7.0) for a in arrays)


def test_refusals_name_the_shapes_of_the_train():
    beam, _ = trains()
    effect = V.MultipoleKick(np.array([0.1]))
    with pytest.raises(ValueError, match=r"list of 3 .* one per bunch, of shapes \(48, 3\), \(20, 3\), \(35, 3\)$"):
        effect.compute_force([], beam, S_MM, DS_MM)
    with pytest.raises(ValueError, match=r"^compute_force: force 1 of the list must be .* of shape \(20, 3\)$"):
        effect.compute_force([np.zeros((48, 3)), np.zeros((48, 3)), np.zeros((35, 3))], beam, S_MM, DS_MM)


def test_empty_bunches_and_trains_take_empty_arrays():
    effect = V.MultipoleKick(np.array([0.1]))
    assert len(effect.compute_force(np.zeros((0, 3)), V.Bunch6d(), S_MM, DS_MM)) == 0
    assert len(effect.compute_force([], V.Beam(), S_MM, DS_MM)) == 0
    with pytest.raises(ValueError, match=r"shape \(0, 3\)"):
        effect.compute_force(np.zeros((0, 2)), V.Bunch6d(), S_MM, DS_MM)


def test_a_failing_effect_leaves_the_array_as_it_was():
    orphan = V.LongRangeWakefield(np.array([[2.0]]), np.array([[3.9]]), np.array([[7e3]]))  # reads its element
    G = np.full((N, 3), 7.0)
    with pytest.raises(RuntimeError, match="no longer exists"):
        orphan.compute_force(G, electrons(), S_MM, DS_MM)
    assert np.all(G == 7.0)


def test_rows_do_not_depend_on_the_thread_count():
    B = electrons(5000)
    effect = V.MultipoleKick(np.array([0.1, 2.0, 30.0]))
    saved = V.cvar.number_of_threads
    try:
        results = []
        for threads in (1, 3):
            V.cvar.number_of_threads = threads
            G = np.zeros((len(B), 3))
            effect.compute_force(G, B, S_MM, DS_MM)
            results.append(G)
    finally:
        V.cvar.number_of_threads = saved
    assert np.array_equal(*results)
