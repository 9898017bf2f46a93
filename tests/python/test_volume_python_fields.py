"""Fields written in Python inside a Volume and behind a Lattice: sampled on
the calling thread only, whatever number_of_threads says, and giving their
own values through the vector queries."""
import threading

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895


@pytest.fixture
def eight_threads():
    saved = V.cvar.number_of_threads
    V.cvar.number_of_threads = 8
    yield
    V.cvar.number_of_threads = saved


class Uniform(V.UserField):
    """A uniform field that notes the threads it is called on."""

    def __init__(self, L, E=(0, 0, 0), B=(0, 0, 0)):
        super().__init__(L)
        self.E = np.asarray(E, dtype=float)
        self.B = np.asarray(B, dtype=float)
        self.threads = set()

    def get_field(self, x, y, z, t):
        self.threads.add(threading.get_ident())
        return (self.E, self.B)


def electrons_t(n=40, seed=2):
    rng = np.random.default_rng(seed)
    M = np.zeros((n, 10))
    M[:, 0], M[:, 2] = rng.normal(0, 1, n), rng.normal(0, 1, n)
    M[:, 1], M[:, 3] = rng.normal(0, 0.5, n), rng.normal(0, 0.5, n)
    M[:, 5] = 5.0 + rng.normal(0, 0.1, n)
    M[:, 6], M[:, 7], M[:, 8] = ME, -1.0, 1.0
    return V.Bunch6dT(M)


@pytest.mark.parametrize("container", ["lattice", "volume", "volume of a lattice"])
def test_vector_field_queries_return_the_python_field_at_eight_threads(container, eight_threads):
    B = (0.01, -0.02, 0.3)
    f = Uniform(0.5, E=(1e6, 0, -2e6), B=B)
    if container == "lattice":
        c = V.Lattice()
        c.append_ref(V.Drift(0.25))
        c.append_ref(f)
        inside = 250.0
    else:
        c = V.Volume()
        if container == "volume":
            c.add_ref(f, 0, 0, 0.25)
        else:
            line = V.Lattice()
            line.append_ref(V.Drift(0.25))
            line.append_ref(f)
            c.add_ref(line)
        inside = 250.0
    n = 1000
    z = np.arange(n) + 0.5  # mm: before, in and after the field, off its edges
    E, Bf = c.get_field(np.zeros(n), np.zeros(n), z, np.zeros(n))
    within = (z >= inside) & (z < inside + 500.0)
    np.testing.assert_array_equal(Bf[within], np.tile(B, (within.sum(), 1)))
    np.testing.assert_array_equal(E[within], np.tile((1e6, 0, -2e6), (within.sum(), 1)))
    np.testing.assert_array_equal(Bf[~within], 0.0)
    assert f.threads == {threading.get_ident()}


@pytest.mark.parametrize("nested", [False, True])
def test_volume_run_through_a_python_field_stays_on_the_calling_thread(nested, eight_threads):
    # The same run through the library's constant field is the reference, bit for bit.
    Bz, t_end = 0.2, 400.0
    f = Uniform(2.0, B=(0, 0, Bz))
    reference_field = V.ConstantField(2.0)
    reference_field.set_static_Bfield(0, 0, Bz)
    runs = {}
    for name, element in (("python", f), ("library", reference_field)):
        v = V.Volume()
        if nested:
            inner = V.Volume()
            inner.add_ref(element)
            v.add_ref(inner)
        else:
            v.add_ref(element)
        v.odeint_algorithm = "rk4"
        v.dt_mm = 2.0
        v.t_max_mm = t_end
        v.verbosity = 0
        runs[name] = v.track(electrons_t()).get_phase_space()
    assert f.threads == {threading.get_ident()}
    np.testing.assert_array_equal(runs["python"], runs["library"])


def test_volume_with_a_python_field_in_a_lattice_matches_the_library_field(eight_threads):
    Bz = 0.05
    M = np.zeros((30, 9))
    rng = np.random.default_rng(4)
    M[:, :4] = rng.normal(0, 1, (30, 4))
    M[:, 5], M[:, 6], M[:, 7], M[:, 8] = 20.0, ME, -1.0, 1.0
    bunch = V.Bunch6d(M, 0.0)
    out = {}
    for name in ("python", "library"):
        if name == "python":
            e = Uniform(0.5, B=(0, 0, Bz))
        else:
            e = V.ConstantField(0.5)
            e.set_static_Bfield(0, 0, Bz)
        v = V.Volume()
        v.add_ref(e)
        v.odeint_algorithm = "rk4"
        v.dt_mm = 1.0
        v.verbosity = 0
        line = V.Lattice()
        line.append(V.Drift(0.1))
        line.append_ref(v)
        out[name] = line.track(bunch).get_phase_space("%x %xp %y %yp %t %Pc")
        if name == "python":
            assert e.threads == {threading.get_ident()}
            assert not line.was_interrupted()
    np.testing.assert_array_equal(out["python"], out["library"])


class FailsOnce(V.UserField):
    """A uniform Bz whose third call raises."""

    def __init__(self, L):
        super().__init__(L)
        self.calls = 0

    def get_field(self, x, y, z, t):
        self.calls += 1
        if self.calls == 3:
            raise RuntimeError("the field failed")
        return (np.zeros(3), np.array([0.0, 0.0, 0.1]))


def test_a_failing_python_field_fails_the_call_and_leaves_no_stale_failure(capsys):
    f = FailsOnce(1.0)
    lattice = V.Lattice()
    lattice.append_ref(f)
    z = np.arange(5) + 0.5
    zeros = np.zeros(5)
    with pytest.raises(RuntimeError, match="the field failed"):
        lattice.get_field(zeros, zeros, z, zeros)
    np.testing.assert_array_equal(lattice.get_field(zeros, zeros, z, zeros)[1][:, 2], 0.1)

    v = V.Volume()
    v.add_ref(f)
    v.dt_mm = 5.0
    v.verbosity = 0
    f.calls = 0
    with pytest.raises(RuntimeError, match="the field failed"):
        v.track(electrons_t(4))
    f.calls = 10  # past the failing call: the next run is a plain one
    out = v.track(electrons_t(4))
    assert out.size() == 4 and np.all(out.get_phase_space("%Px") != electrons_t(4).get_phase_space("%Px"))

    line = V.Lattice()
    line.append_ref(v)
    M = np.zeros((4, 9))
    M[:, 5], M[:, 6], M[:, 7], M[:, 8] = 5.0, ME, -1.0, 1.0
    f.calls = 0
    with pytest.raises(RuntimeError, match="the field failed"):  # through the lattice too
        line.track(V.Bunch6d(M, 0.0))
    assert line.was_interrupted()
