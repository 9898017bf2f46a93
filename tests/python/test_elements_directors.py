"""Elements, fields, effects and visitors written in Python: their physics
against closed forms and the library's own elements, threads, errors and
the lifetime of the Python objects that the library keeps."""
import gc
import re
import sys
import threading
import weakref

import numpy as np
import pytest

import Vireloc as V

ME = 0.51099895  # MeV/c^2
MP = 938.2720813


@pytest.fixture
def threads():
    saved = V.cvar.number_of_threads
    yield
    V.cvar.number_of_threads = saved


def phase_space(n=64, Pc=100.0, seed=5):
    rng = np.random.default_rng(seed)
    X = np.empty((n, 6))
    X[:, 0] = rng.normal(0.0, 1.0, n)   # mm
    X[:, 1] = rng.normal(0.0, 2.0, n)   # mrad
    X[:, 2] = rng.normal(0.0, 1.0, n)
    X[:, 3] = rng.normal(0.0, 2.0, n)
    X[:, 4] = 0.0
    X[:, 5] = Pc * (1.0 + 0.01 * rng.normal(size=n))
    return X


def electrons(n=64, Pc=100.0):
    return V.Bunch6d(ME, 1e9, -1.0, phase_space(n, Pc))


def line(*elements):
    lat = V.Lattice()
    for e in elements:
        lat.append(e)
    return lat


class PyDrift(V.UserElement):
    """A drift written in NumPy: straight lines, time of flight path / beta."""

    def __init__(self, L):
        super().__init__(L)
        self.L = L

    def _move(self, bunch, L):
        X = bunch.get_phase_space("%x %xp %y %yp %t %Pc")
        X[:, 0] += X[:, 1] * L
        X[:, 2] += X[:, 3] * L
        path = 1000.0 * abs(L) * np.sqrt(1.0 + (X[:, 1] / 1000.0) ** 2 + (X[:, 3] / 1000.0) ** 2)  # mm
        X[:, 4] += np.sign(L) * path * np.hypot(ME, X[:, 5]) / X[:, 5]
        bunch.set_phase_space(X)

    def track(self, bunch):
        self._move(bunch, self.L)

    def btrack(self, bunch):
        self._move(bunch, -self.L)


class FieldFree(V.UserField):
    def get_field(self, x, y, z, t):
        return (np.zeros(3), np.zeros(3))


class Uniform(V.UserField):
    def __init__(self, L, B):
        super().__init__(L)
        self.B = np.asarray(B, dtype=float)
        self.threads = set()

    def get_field(self, x, y, z, t):
        self.threads.add(threading.get_ident())
        return (np.zeros(3), self.B)


def test_python_drifts_as_element_and_as_field_give_the_library_drift():
    B = electrons()
    reference = line(V.Drift(2.0)).track(B).get_phase_space("%x %xp %y %yp %t %Pc")
    as_element = line(PyDrift(2.0)).track(B)
    assert as_element.S == pytest.approx(2.0)
    np.testing.assert_allclose(as_element.get_phase_space("%x %xp %y %yp %t %Pc"), reference, rtol=1e-13, atol=1e-12)
    as_field = line(FieldFree(2.0)).track(B).get_phase_space("%x %xp %y %yp %t %Pc")
    np.testing.assert_allclose(as_field, reference, rtol=1e-12, atol=1e-9)
    # backwards through the Python element undoes it
    lat = line(PyDrift(2.0))
    back = lat.btrack(lat.track(B))
    np.testing.assert_allclose(back.get_phase_space("%x %xp %y %yp %t %Pc"), B.get_phase_space("%x %xp %y %yp %t %Pc"),
                               atol=1e-9)
    assert back.S == pytest.approx(0.0)


def test_python_uniform_field_gives_the_exact_helix_at_eight_threads(threads):
    # Electrons in B = (0, By, 0): circles in the x-z plane of radius
    # rho = P / (c |q| B); the direction angle theta grows as z / rho.
    L, By = 0.5, 0.2
    X = phase_space(48, Pc=50.0)
    X[:, 3] = 0.0
    X[:, 2] = 0.0
    B = V.Bunch6d(ME, 1e9, -1.0, X)
    results = {}
    for n in (1, 8):
        V.cvar.number_of_threads = n
        field = Uniform(L, (0.0, By, 0.0))
        field.set_odeint_algorithm("rk4")
        field.set_nsteps(200)
        results[n] = line(field).track(B).get_phase_space("%x %xp %y %yp %t %Pc")
        # the stored clone calls this very object, always on this thread
        assert field.threads == {threading.get_ident()}
    np.testing.assert_array_equal(results[8], results[1])

    P = X[:, 5]
    rho = 1000.0 * P / (299.792458 * By)  # mm
    theta0 = np.arctan(X[:, 1] / 1000.0)
    theta = np.arcsin(np.sin(theta0) + 1000.0 * L / rho)
    x = X[:, 0] + rho * (np.cos(theta0) - np.cos(theta))
    t = rho * (theta - theta0) * np.hypot(ME, P) / P
    out = results[8]
    np.testing.assert_allclose(out[:, 0], x, rtol=0, atol=1e-6)
    np.testing.assert_allclose(out[:, 1], 1000.0 * np.tan(theta), rtol=1e-9)
    np.testing.assert_allclose(out[:, 4], t, rtol=0, atol=1e-6)
    np.testing.assert_allclose(out[:, 5], P, rtol=1e-12)


@pytest.mark.parametrize("form", [
    lambda B: B.astype(">f8"),               # other byte order
    lambda B: np.repeat(B, 2)[::2],          # strided view
    lambda B: list(B),                       # a list of numbers
    lambda B: (B * 10).astype(int) / 10,     # computed on the fly
])
def test_field_vectors_in_any_numeric_form_give_the_same_field(form):
    B0 = np.array([0.0, 0.2, 0.1])

    class Form(V.UserField):
        def get_field(self, x, y, z, t):
            return [np.zeros(3), form(B0)]  # a list of two items is a pair too

    B = electrons(8)
    reference = Uniform(0.3, B0)
    np.testing.assert_array_equal(line(Form(0.3)).track(B).get_phase_space(), line(reference).track(B).get_phase_space())


class ConstantForce(V.UserEffect):
    def __init__(self, F):
        super().__init__()
        self.F = np.asarray(F, dtype=float)
        self.kicks = []

    def compute_force(self, bunch, S, dS):
        self.kicks.append((S, dS))
        return np.tile(self.F, (bunch.size(), 1))


def test_python_effect_with_a_constant_force_integrates_to_the_element_length():
    # 10 GeV electrons: the time of flight over dS is dS (to 1e-9), so the
    # momentum gained is Fz times the length.
    L, Fz, kicks = 2.0, 10.0, 7
    effect = ConstantForce((0.0, 0.0, Fz))
    drift = V.Drift(L)
    drift.set_cfx_nsteps(kicks)
    drift.add_collective_effect(effect)
    B = V.Bunch6d(ME, 1e9, -1.0, phase_space(32, Pc=10000.0))
    out = line(drift).track(B)
    np.testing.assert_allclose(out.get_phase_space("%Pc")[:, 0], B.get_phase_space("%Pc")[:, 0] + Fz * L, rtol=1e-9)
    # the attached clone calls the same Python object, at kick points from the entrance to the exit (mm)
    positions = [S for S, _ in effect.kicks]
    np.testing.assert_allclose(positions, np.linspace(0.0, 1000.0 * L, kicks + 1), rtol=1e-12)


def test_effect_sees_only_the_selected_particles_and_adds_created_ones():
    class Marks(V.UserEffect):
        def compute_force(self, bunch, S, dS):
            seen.append(bunch.size())
            F = np.zeros((bunch.size(), 3))
            F[:, 2] = 1.0
            extra = V.Bunch6d(ME, 1.0, -1.0, np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 5.0]]))
            return (F, extra)

    seen = []
    X = phase_space(10)
    X[3, 0] = 1e6  # lost at the aperture of an earlier element
    stop = V.Drift(0.1)
    stop.set_aperture(0.01, 0.01, "circular")
    eff = Marks()
    d = V.Drift(1.0)
    d.set_cfx_nsteps(1)
    d.add_collective_effect(eff)
    out = line(stop, d).track(V.Bunch6d(ME, 1e9, -1.0, X))
    assert seen and all(n == 9 + k for k, n in enumerate(seen))  # created particles join the bunch
    assert out.size() == 9 + len(seen)
    # the element's own copy comes back as a plain UserEffect that still calls Python
    attached = d.get_collective_effects()
    assert type(attached) is V.UserEffect
    force, created = attached.compute_force(electrons(4), 0.0, 1.0)
    assert force.shape == (4, 3) and created.size() == 1


@pytest.mark.parametrize("result, error, text", [
    (lambda n: np.zeros((n, 2)), ValueError, "The force matrix must have exactly 3 columns."),
    (lambda n: None, TypeError, "Expected a tuple of (NumPy array, Bunch6d)"),
    (lambda n: (np.zeros((n, 3)), 1, 2), TypeError, "Expected a tuple of (NumPy array, Bunch6d)"),
    (lambda n: (np.zeros((n, 3)), None), TypeError, "Second element of the tuple must be a Bunch6d."),
    (lambda n: np.array([["a", "b", "c"]] * n), TypeError, "Cannot cast array data"),
    (lambda n: 1 / 0, ZeroDivisionError, "division by zero"),
])
def test_effect_results_that_cannot_be_used_raise_their_python_error(result, error, text, capsys):
    class Wrong(V.UserEffect):
        def compute_force(self, bunch, S, dS):
            return result(bunch.size())

    B = electrons(5)
    with pytest.raises(error, match=re.escape(text)):
        V.CollectiveEffect.compute_force(Wrong(), B, 0.0, 1.0)  # through the library's hook
    # attached to an element of a lattice: the run stops and the same error
    # reaches the caller, nothing printed on the way
    d = V.Drift(1.0)
    d.set_cfx_nsteps(2)
    d.add_collective_effect(Wrong())
    lat = line(V.Drift(1.0), d)
    capsys.readouterr()
    with pytest.raises(error, match=re.escape(text)):
        lat.track(B)
    assert lat.was_interrupted()
    assert capsys.readouterr().err == ""


def test_effect_with_the_wrong_number_of_rows_is_refused_and_the_run_goes_on(capsys):
    class Accepted(V.UserEffect):
        def compute_force(self, bunch, S, dS):
            return ([[0.0, 0.0, 1.0]] * bunch.size(), V.Bunch6d())  # a list of lists is a force too

    class Short(V.UserEffect):
        def compute_force(self, bunch, S, dS):
            return np.ones(3, dtype=int)  # one row, an integer array

    B = electrons(5)
    force, created = V.CollectiveEffect.compute_force(Accepted(), B, 0.0, 1.0)
    assert force.shape == (5, 3) and created.size() == 0
    d = V.Drift(1.0)
    d.set_cfx_nsteps(1)
    d.add_collective_effect(Short())
    lat = line(d)
    out = lat.track(B)
    assert not lat.was_interrupted()
    np.testing.assert_allclose(out.get_phase_space("%Pc"), B.get_phase_space("%Pc"), rtol=1e-14)
    assert "in UserEffect() the returned force must be a 3-column matrix" in capsys.readouterr().err


def test_user_effect_itself_is_abstract():
    with pytest.raises(RuntimeError, match="accessing abstract class or protected constructor"):
        V.UserEffect()


def _through_track(element, B):
    V.Element.track(element, B)  # the library's track_beam calls the Python method


def raising_track():
    return type("T", (V.UserElement,), {"track": lambda s, b: 1 / 0})(1.0)


def field(f):
    return lambda: type("F", (V.UserField,), {"get_field": lambda s, x, y, z, t: f()})(1.0)


def nested(make):
    return lambda: line(V.Drift(0.25), make())


def in_effect(raise_it):
    def make():
        class Fails(V.UserEffect):
            def compute_force(self, bunch, S, dS):
                raise_it()

        d = V.Drift(1.0)
        d.set_cfx_nsteps(1)
        d.add_collective_effect(Fails())
        return d
    return make


def no_key():
    return {}["E"]


# Every kind of Python-written class, alone and inside a nested lattice.
@pytest.mark.parametrize("make, error, text", [
    (raising_track, ZeroDivisionError, "division by zero"),
    (nested(raising_track), ZeroDivisionError, "division by zero"),
    (field(no_key), KeyError, "'E'"),
    (nested(field(no_key)), KeyError, "'E'"),
    (field(lambda: None), TypeError, "UserField.get_field returned None"),
    (field(lambda: (np.zeros(2), np.zeros(2))), ValueError, "Both field vectors must contain exactly 3 elements."),
    (field(lambda: (["a"] * 3, np.zeros(3))), ValueError, "could not convert"),
    # Not a pair: no field to go on with, as for None.
    (field(lambda: np.zeros(6)), TypeError, "UserField.get_field returned a 'numpy.ndarray', not a pair"),
    (field(lambda: np.zeros(3)), TypeError, "UserField.get_field returned a 'numpy.ndarray', not a pair"),
    (field(lambda: np.zeros((3, 2))), TypeError, "UserField.get_field returned a 'numpy.ndarray', not a pair"),
    (field(lambda: "E and B"), TypeError, "UserField.get_field returned a 'str', not a pair"),
    (field(lambda: (np.zeros(3),)), TypeError, "UserField.get_field returned a 'tuple', not a pair"),
    (field(lambda: np.zeros((2, 2))), ValueError, "Both field vectors must contain exactly 3 elements."),
    (in_effect(no_key), KeyError, "'E'"),
])
def test_python_errors_reach_the_caller_after_the_run_stopped(make, error, text, capsys, threads):
    V.cvar.number_of_threads = 8
    B = electrons(16)
    lat = line(V.Drift(0.5), make(), V.Drift(0.5))
    for attempt in range(2):  # the same lattice runs again, with the same outcome
        with pytest.raises(error, match=re.escape(text)):
            lat.track(B)
        assert lat.was_interrupted()
        assert "Traceback" not in capsys.readouterr().err  # raised, not printed
    assert line(V.Drift(1.0)).track(B).S == pytest.approx(1.0)


def test_python_visitor_error_reaches_the_caller():
    class Fails(V.UserVisitor):
        def visit(self, element):
            raise LookupError("no")

    with pytest.raises(LookupError, match="no"):
        line(V.Drift(1.0), PyDrift(1.0)).accept(Fails())


@pytest.mark.parametrize("make, error, text", [
    (raising_track, ZeroDivisionError, "division by zero"),
    (field(no_key), KeyError, "'E'"),
])
def test_python_errors_through_the_element_alone(make, error, text):
    with pytest.raises(error, match=re.escape(text)):
        _through_track(make(), electrons(4))


def test_length_that_is_no_number_raises_where_the_library_asks_for_it():
    class Long(V.UserElement):
        def get_length(self):
            return "long"

    lat = V.Lattice()
    with pytest.raises(TypeError, match="SWIG director type mismatch in output value of type 'double'"):
        lat.append(Long(1.0))
    assert line(V.Drift(1.0)).get_length() == 1.0  # nothing left pending


@pytest.mark.parametrize("form", [
    lambda E, B: np.array([E, B]),                 # a 2 x 3 array: E and B as its rows
    lambda E, B: np.array([E, B], dtype=">f8"),    # other byte order
    lambda E, B: np.array([E, B]).T.copy().T,      # its rows strided
    lambda E, B: (list(E), tuple(B)),              # a pair of sequences
], ids=["2x3", "2x3-big-endian", "2x3-strided", "pair-of-sequences"])
def test_natural_forms_of_a_field_pair_give_the_field(form):
    E0, B0 = np.array([1e6, 0.0, 0.0]), np.array([0.0, 0.2, 0.1])

    class Form(V.UserField):
        def get_field(self, x, y, z, t):
            return form(E0, B0)

    class Tuple(V.UserField):
        def get_field(self, x, y, z, t):
            return (E0, B0)

    B = electrons(8)
    lat = line(Form(0.3))
    out = lat.track(B).get_phase_space()
    assert not lat.was_interrupted()
    np.testing.assert_array_equal(out, line(Tuple(0.3)).track(B).get_phase_space())
    assert np.all(np.abs(out[:, 1] - B.get_phase_space()[:, 1]) > 1.0)  # deflected by mrad, not a drift


def test_missing_methods_use_the_library_defaults(capsys):
    class OnlyTrack(V.UserElement):
        def track(self, bunch):
            bunch.drift(self.get_length())  # base get_length: the stored length

    class Upcall(V.UserElement):
        def track(self, bunch):
            V.UserElement.track(self, bunch)  # the library's default, not this method again

    B = electrons(4)
    lat = line(OnlyTrack(2.0))
    out = lat.track(B)
    np.testing.assert_allclose(out.get_phase_space(), line(V.Drift(2.0)).track(B).get_phase_space(), atol=1e-9)
    back = lat.btrack(out)
    assert back.S == pytest.approx(0.0)
    assert "btrack(Bunch6d) must be overridden in UserElement subclass" in capsys.readouterr().err
    # a beam of three bunches through the plain default: one message per bunch, filtered to one line
    beam = V.Beam(B)
    beam.append(B)
    beam.append(B)
    result = line(Upcall(1.5)).track(beam)
    assert [b.S for b in result] == [pytest.approx(1.5)] * 3
    np.testing.assert_array_equal(result[0].get_phase_space(), B.get_phase_space())
    assert capsys.readouterr().err.count("track(Bunch6d) must be overridden in UserElement subclass") == 1
    plain = V.UserElement()
    assert plain.get_length() == 0.0 and V.UserElement(3).get_length() == 3.0
    assert V.UserField(1.0).get_length() == 1.0


def test_lengths_come_from_python_but_the_element_moves_by_its_own():
    class Says(V.UserElement):
        def get_length(self):
            return 2  # an int is a length

        def track(self, bunch):
            pass

    e = Says(1.0)
    lat = line(e)
    assert lat.get_length() == 2.0
    assert lat.track(electrons(2)).S == pytest.approx(1.0)


def test_copies_and_shared_elements_keep_the_python_object_alive():
    calls = []

    class Counting(V.UserElement):
        def track(self, bunch):
            calls.append(self.tag)

    lat = V.Lattice()
    copied = Counting(1.0)
    copied.tag = "before"
    lat.append(copied)           # the lattice stores a copy bound to the same object
    copied.tag = "copy"          # attributes are the Python object's, seen by every copy
    shared = Counting(1.0)
    shared.tag = "shared"
    lat.append_ref(shared)       # the caller's own element
    assert lat[1] is shared      # given back as the Python object itself
    assert type(lat[0]) is V.UserElement  # the copy: a proxy of its class, sharing it
    copied_alive, shared_alive = weakref.ref(copied), weakref.ref(shared)
    del copied, shared
    gc.collect()
    assert copied_alive() is not None and shared_alive() is not None
    twin = V.Lattice(lat)        # a copy of the lattice copies the elements again
    lat.track(electrons(2))
    twin.track(electrons(2))
    assert calls == ["copy", "shared"] * 2
    del lat, twin
    gc.collect()
    assert copied_alive() is None     # the last copy gave its reference back
    assert shared_alive() is not None  # handed to the library: it stays


def test_clone_holds_one_reference_and_releases_it():
    class Plain(V.UserElement):
        def track(self, bunch):
            pass

    e = Plain(1.0)
    before = sys.getrefcount(e)
    lat = line(e)
    assert sys.getrefcount(e) == before + 1
    del lat
    gc.collect()
    assert sys.getrefcount(e) == before


def test_bunch_given_to_python_is_valid_during_the_call_only():
    kept = []

    class Keeps(V.UserElement):
        def track(self, bunch):
            kept.append(bunch)
            bunch[0].x = 42.0  # in place, on the library's bunch

    out = line(Keeps(1.0)).track(electrons(3))
    assert out.get_phase_space()[0, 0] == 42.0
    with pytest.raises(TypeError):
        kept[0].size()


def test_python_visitor_sees_every_element_as_its_own_class(capsys):
    class Collect(V.UserVisitor):
        def __init__(self):
            super().__init__()
            self.seen = []

        def visit(self, element):
            self.seen.append(element)

    mine = PyDrift(1.0)
    inner = line(V.Drift(0.5), V.Screen())
    lat = V.Lattice()
    lat.append(V.Drift(1.0))
    lat.append_ref(mine)
    lat.append(inner)
    lat.append(V.Quadrupole(0.2, 1.0))
    v = Collect()
    lat.accept(v)
    assert [type(e).__name__ for e in v.seen] == ["Lattice", "Drift", "PyDrift", "Lattice", "Drift", "Screen",
                                                  "Quadrupole"]
    assert v.seen[2] is mine

    class Fails(V.UserVisitor):
        def visit(self, element):
            raise LookupError("no")

    with pytest.raises(LookupError, match="no"):
        lat.accept(Fails())

    class Silent(V.UserVisitor):
        pass

    lat.accept(Silent())  # the library's default reports, the walk completes
    assert "UserVisitor::visit(Element ) must be overridden in UserVisitor subclass" in capsys.readouterr().err
    with pytest.raises(AttributeError):
        V.Drift(1.0).not_a_setting = 1
    v.any_attribute = 1  # Python subclasses hold attributes of their own
