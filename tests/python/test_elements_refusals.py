"""Input the library cannot use is refused with a clear error and changes
nothing: numbers that are not finite, None where an element is inserted,
and Python subclasses of library elements whose overrides the library
would never call."""
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import Vireloc as V

nan, inf = math.nan, math.inf
P = 1000.0  # MeV/c per charge


# ---- constructors: no object is made ----
@pytest.mark.parametrize("make", [
    lambda: V.Drift(nan),
    lambda: V.ConstantField(inf),
    lambda: V.Quadrupole(nan, P, 1.0),
    lambda: V.Quadrupole(1.0, inf, 1.0),
    lambda: V.Quadrupole(1.0, nan),            # a strength that is no number
    lambda: V.Sextupole(0.2, P, nan),
    lambda: V.Multipole(0.0, P, np.array([0.1, nan])),
    lambda: V.Corrector(0.0, -inf, 0.0),
    lambda: V.Corrector(0.0, P, nan, 0.0),
    lambda: V.SBend(1.0, nan, P),
    lambda: V.SBend(1.0, 0.1, inf),
    lambda: V.RBend(1.0, nan, P),
    lambda: V.Bpm(0.0, nan),
    lambda: V.Solenoid(1.0, nan, 0.1),
    lambda: V.Coil(0.0, inf, 0.1),
    lambda: V.UserElement(nan),
    lambda: V.UserField(inf),
])
def test_constructors_refuse_numbers_that_are_not_finite(make):
    with pytest.raises(RuntimeError, match="requires finite numbers"):
        make()


@pytest.mark.parametrize("make", [
    lambda P: V.Quadrupole(0.4, P, 1.2),
    lambda P: V.SBend(1.0, 0.05, P),
    lambda P: V.Corrector(0.0, P, 0.5, -0.25),
])
def test_an_unset_momentum_stays_allowed(make):
    # NaN P/q is taken from the reference particle at autophase: the element
    # keeps its geometry, its field stays unset until then, and afterwards it
    # tracks as the element made with that P/q.
    e, ref = make(nan), make(P)
    assert e.get_length() == ref.get_length()
    field = e.get_strength() if hasattr(e, "get_strength") else e.get_P_over_Q()
    assert np.all(np.isnan(field))
    M = np.array([[1.0, 0.5, -2.0, 0.3, 0.0, P, 938.272, 1.0, 1.0]])
    out = []
    for element in (e, ref):
        lat = V.Lattice()
        lat.append_ref(element)
        lat.autophase(V.Bunch6d(M, 0.0))
        out.append(lat.track(V.Bunch6d(M, 0.0)).get_phase_space())
    np.testing.assert_allclose(out[0], out[1], rtol=1e-14, atol=0)
    assert not np.allclose(out[0][0, :4], M[0, :4])  # the element acted


def in_lattice(element):
    lat = V.Lattice()
    lat.append_ref(element)
    lat.append(V.Drift(1.0))
    return lat


# ---- setters: the object keeps what it had ----
# (object, the refused call, what must not change)
SETTERS = [
    (lambda: V.Quadrupole(1.0, P, 0.5), lambda q: q.set_K1(P, nan), lambda q: q.get_strength()),
    (lambda: V.Quadrupole(1.0, P, 0.5), lambda q: q.set_P_over_Q(inf), lambda q: q.get_strength()),
    (lambda: V.Quadrupole(1.0, P, 0.5), lambda q: q.set_length(inf), lambda q: q.get_length()),
    (lambda: V.Sextupole(0.2, P, 3.0), lambda s: s.set_strength(nan), lambda s: s.get_strength()),
    (lambda: V.SBend(1.0, 0.1, P), lambda b: b.set_angle(nan), lambda b: (b.get_angle(), b.get_h())),
    (lambda: V.SBend(1.0, 0.1, P), lambda b: b.set_E1(inf), lambda b: b.get_E1()),
    (lambda: V.Corrector(0.0, P, 0.1, 0.2), lambda c: c.set_kick(P, nan, 0.0), lambda c: tuple(c.get_strength())),
    (lambda: V.Multipole(0.5, P, np.array([0.0, 0.2])), lambda m: m.set_Bn(np.array([nan])),
     lambda m: tuple(m.get_Bn())),
    (lambda: V.Drift(1.0), lambda d: d.set_static_Bfield(0.0, nan, 0.0), lambda d: tuple(d.get_static_Bfield())),
    (lambda: V.Drift(1.0), lambda d: d.set_length(nan), lambda d: d.get_length()),
    (lambda: V.Solenoid(1.0, 0.5, 0.1), lambda s: s.set_KS(nan, P), lambda s: s.get_KS(P)),
    (lambda: V.Coil(0.0, 0.5, 0.1), lambda c: c.set_B0(nan), lambda c: c.get_B0()),
    (lambda: in_lattice(V.Drift(1.0)), lambda l: l.scatter_elements(0.1, nan, 0.0, 0.0, 0.0, 0.0),
     lambda l: l.get_elements_offsets().tobytes()),
    (lambda: in_lattice(V.Drift(1.0)), lambda l: l.scatter_elements("drift", 0.1, 0.1, 0.1, nan, 0.0, 0.0),
     lambda l: l.get_elements_offsets().tobytes()),
    (lambda: in_lattice(V.Drift(1.0)), lambda l: l.set_elements_offsets(np.array([[0.0] * 7, [0, 0, 0, 1, 0, 0, 0]])),
     lambda l: l.get_elements_offsets().tobytes()),
    (lambda: in_lattice(V.Drift(1.0)), lambda l: l[0].set_offsets(0.001, nan, 0.0),
     lambda l: l.get_elements_offsets().tobytes()),
    (lambda: in_lattice(V.Drift(1.0)), lambda l: l[0].scatter_element(nan, 0.0, 0.0, 0.0, 0.0, 0.0),
     lambda l: l.get_elements_offsets().tobytes()),
]


@pytest.mark.parametrize("make, refused, state", SETTERS)
def test_setters_refuse_numbers_that_are_not_finite_and_change_nothing(make, refused, state, capsys):
    obj = make()
    before = state(obj)
    V.Lattice().track(V.Bunch6d())  # a run starts the filter of repeated messages afresh
    capsys.readouterr()
    refused(obj)
    err = capsys.readouterr().err
    assert "requires finite numbers" in err and "nothing is changed" in err
    assert state(obj) == before


# The aperture refuses as the constructors do: by an exception.
@pytest.mark.parametrize("refused", [lambda d: d.set_aperture(nan), lambda d: d.set_aperture(0.01, inf),
                                     lambda d: d.set_aperture_x(-inf), lambda d: d.set_aperture_y(inf)])
def test_apertures_that_are_not_finite_raise_and_change_nothing(refused):
    d = V.Drift(1.0)
    d.set_aperture(0.02, 0.01, "rectangular")
    with pytest.raises(RuntimeError, match="set_aperture.* requires finite numbers"):
        refused(d)
    assert (d.get_aperture_x(), d.get_aperture_y(), d.get_aperture_shape()) == (0.02, 0.01, "rectangular")


def test_a_lattice_kept_from_bad_input_still_tracks_as_before():
    X = np.array([[1.0, 0.5, -1.0, 0.2, 0.0, P]])
    B = V.Bunch6d(938.272, 1.0, 1.0, X)
    lat = in_lattice(V.Quadrupole(0.5, P, 0.8))
    reference = lat.track(B).get_phase_space()
    lat.scatter_elements(nan, 0.0, 0.0, 0.0, 0.0, 0.0)
    lat[0].set_K1(P, inf)
    np.testing.assert_array_equal(lat.track(B).get_phase_space(), reference)


# ---- None inserted: a null element must never reach a container ----
NONE_INSERTIONS = [
    "V.Lattice().append(None)",
    "V.Lattice().append_ref(None)",
    "V.Lattice().insert(None)",
    "V.Lattice().insert_ref(None)",
    "V.Volume().add(None)",
    "V.Volume().add_ref(None)",
    "placed().insert(None)",
    "placed().insert_ref(None)",
    "placed().insert_after(None)",
    "placed().insert_ref_after(None, 0, 0, 0, 0, 0, 0)",
    "placed().replace_with(None)",
]
SCRIPT = """
import Vireloc as V
LAT = V.Lattice()
def placed():
    d = V.Drift(1.0)
    LAT.append_ref(d)
    return d
try:
    %s
except TypeError as e:
    print("TypeError:", str(e).splitlines()[0])
print("records", LAT.size())
"""


@pytest.mark.parametrize("call", NONE_INSERTIONS)
def test_none_is_refused_where_an_element_is_inserted(call):
    run = subprocess.run([sys.executable, "-c", SCRIPT % call], capture_output=True, text=True, env=os.environ,
                         timeout=60)
    assert run.returncode == 0, run.stderr[-2000:]
    out = run.stdout.splitlines()
    assert any(l.startswith("TypeError: invalid null reference in method") for l in out), run.stdout
    assert out[-1] == "records %d" % (1 if call.startswith("placed") else 0)


# ---- Python subclasses whose overrides the library would not call ----
@pytest.mark.parametrize("base, name", [
    (V.Quadrupole, "track"),
    (V.Quadrupole, "get_length"),
    (V.SBend, "get_field"),
    (V.Drift, "set_length"),
    (V.Lattice, "btrack"),
    (V.IncoherentSynchrotronRadiation, "compute_force"),
])
def test_subclasses_overriding_what_the_library_calls_are_refused(base, name):
    with pytest.raises(TypeError, match="%s.*must derive from User" % name):
        type("Mine", (base,), {name: lambda self, *args: None})


def test_subclasses_through_a_mixin_are_refused_too():
    class Length:
        def get_length(self):
            return 3.0

    with pytest.raises(TypeError, match="overrides GenericField.get_length"):
        type("Mixed", (Length, V.Drift), {})


def test_subclasses_that_only_add_methods_and_user_classes_stay_allowed():
    class Named(V.Quadrupole):
        def describe(self):
            return "Q of %g m" % self.get_length()

    q = Named(0.5, P, 0.8)
    assert q.describe() == "Q of 0.5 m"
    lat = in_lattice(q)
    assert lat.track(V.Bunch6d(938.272, 1.0, 1.0, np.array([[1.0, 0, 0, 0, 0, P]]))).S == pytest.approx(1.5)

    class Field(V.UserField):
        def get_field(self, x, y, z, t):
            return (np.zeros(3), np.zeros(3))

        def get_length(self):
            return 2.0

    assert Field(1.0).get_length() == 2.0
