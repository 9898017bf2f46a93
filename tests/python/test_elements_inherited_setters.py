"""Every element class refuses, through the setters it inherits from the
element bases, numbers that mean nothing there: NaN and infinities for
lengths, offsets of time and phase, fields and tolerances; negative sizes,
counts and tolerances. The refusal is reported in the library's words (an
error line, or an exception where the class refuses that way) and every
getter reads what it read before. What is physical stays allowed."""
import inspect
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import Vireloc as V

nan, inf = math.nan, math.inf


# The classes that need arguments; every other one is made without.
MAKERS = {
    "Undulator": lambda: V.Undulator(0.03, 1.0, 10),
    "ToroidalHarmonics": lambda: V.ToroidalHarmonics(1.0, 0.1),
}


def element_classes():
    """Every concrete element class a user can make (the abstract bases and
    the director bases, which have their own tests, left out)."""
    made = {}
    for name, cls in sorted(vars(V).items()):
        if not (inspect.isclass(cls) and issubclass(cls, V.Element)) or cls is V.Element or name.startswith("User"):
            continue
        make = MAKERS.get(name, cls)
        try:
            make()
        except (AttributeError, TypeError):
            continue
        made[name] = make
    return made


CLASSES = element_classes()

# (setter, bad arguments, getter, whether it refuses by an exception)
ROWS = [
    ("set_length", (nan,), "get_length", False),
    ("set_length", (inf,), "get_length", False),
    ("set_length", (-inf,), "get_length", False),
    ("set_width", (nan,), "get_width", False),
    ("set_width", (-1.0,), "get_width", False),
    ("set_height", (nan,), "get_height", False),
    ("set_height", (-0.5,), "get_height", False),
    ("set_nsteps", (-1,), "get_nsteps", False),
    ("set_sc_nsteps", (-1,), "get_sc_nsteps", False),
    ("set_cfx_nsteps", (-3,), "get_cfx_nsteps", False),
    ("set_tt_nsteps", (-1,), "get_tt_nsteps", False),
    ("set_aperture", (nan,), "get_aperture_x", True),
    ("set_aperture", (0.01, inf, "rectangular"), "get_aperture_y", True),
    ("set_aperture_x", (nan,), "get_aperture_x", True),
    ("set_aperture_y", (-inf,), "get_aperture_y", True),
    ("set_odeint_epsabs", (nan,), "get_odeint_epsabs", False),
    ("set_odeint_epsabs", (-1e-3,), "get_odeint_epsabs", False),
    ("set_odeint_epsrel", (inf,), "get_odeint_epsrel", False),
    ("set_odeint_epsrel", (-1e-6,), "get_odeint_epsrel", False),
    ("set_static_Efield", (0.0, nan, 0.0), "get_static_Efield", False),
    ("set_static_Bfield", (inf, 0.0, 0.0), "get_static_Bfield", False),
    ("set_static_Bfield", (0.0, 0.0, -inf), "get_static_Bfield", False),
    ("set_t0", (nan,), "get_t0", False),
    ("set_phid", (inf,), "get_phid", False),
    ("set_phi", (nan,), "get_phi", False),
    ("set_frequency", (nan,), "get_frequency", False),
    ("set_hz", (0.0,), "get_hz", False),
    ("set_hz", (nan,), "get_hz", False),
    ("set_hx", (-1e-3,), "get_hx", False),
    ("set_z0", (nan,), "get_z0", False),
    ("set_z1", (inf,), "get_z1", False),
    ("set_x0", (nan,), "get_x0", False),
    ("set_P_map", (nan,), "get_P_map", False),
    ("set_P_actual", (inf,), "get_P_actual", False),
]
# Where the number has a meaning of its own: a lattice's -1 samples the
# transport table after every element; a volume's NaN length is the distance
# between its entrance and exit planes.
KEPT = {("Lattice", "set_tt_nsteps", "(-1,)"), ("Volume", "set_length", "(nan,)")}
# Words of the element bases' refusals and of the classes that raise.
WORDS = ("requires finite numbers", "requires a count of at least 0", "requires a size of at least 0",
         "requires a finite tolerance of at least 0", "requires a finite length of at least 0", "must be finite",
         "positive number of planes", "requires a finite spacing greater than 0")


def inherited(cls, setter):
    """Whether a base class of cls has the setter (cls may override it)."""
    return any(setter in vars(base) for base in getattr(V, cls).__mro__[1:])


CASES = [pytest.param(c, *row, id="%s.%s%r" % ((c,) + row[:2])) for c in CLASSES for row in ROWS
         if inherited(c, row[0]) and hasattr(getattr(V, c), row[2]) and (c, row[0], repr(row[1])) not in KEPT]


def reading(e, getter):
    """What the setter's getter reads, and what any element reads of its
    length and aperture (a setter may change more than its own member)."""
    values = [getattr(e, g)() for g in (getter, "get_length", "get_aperture_x", "get_aperture_y")]
    return repr([np.asarray(v).tolist() for v in values])


@pytest.mark.parametrize("cls, setter, args, getter, raises", CASES)
def test_inherited_setters_refuse_bad_numbers_and_change_nothing(cls, setter, args, getter, raises, capsys):
    e = CLASSES[cls]()
    before = reading(e, getter)
    V.Lattice().track(V.Bunch6d())  # a run starts the filter of repeated messages afresh
    capsys.readouterr()
    try:
        getattr(e, setter)(*args)
        raised = None
    except RuntimeError as error:
        raised = str(error)
    err = capsys.readouterr().err
    if raises:
        assert raised is not None and "requires finite numbers" in raised
    else:
        said = raised if raised is not None else err
        assert "error:" in err and any(w in said for w in WORDS), (raised, err)
    assert reading(e, getter) == before


@pytest.mark.parametrize("call, getter, expected", [
    (lambda e: e.set_width(inf), "get_width", inf),            # unbounded, the default
    (lambda e: e.set_width(0.0), "get_width", 0.0),
    (lambda e: e.set_nsteps(0), "get_nsteps", 0),              # counts as one step
    (lambda e: e.set_sc_nsteps(0), "get_sc_nsteps", 0),        # no kicks
    (lambda e: e.set_odeint_epsrel(0.0), "get_odeint_epsrel", 0.0),
    (lambda e: e.set_static_Bfield(0.0, 0.0, 0.0), "get_static_Bfield", [0.0, 0.0, 0.0]),
    (lambda e: e.set_length(0.0), "get_length", 0.0),
    (lambda e: e.set_aperture(0.0), "get_aperture_x", 0.0),   # closed: a wall everywhere
    (lambda e: e.set_aperture(-1.0), "get_aperture_x", -1.0),  # unset: no wall
])
def test_what_is_physical_stays_allowed(call, getter, expected, capsys):
    e = V.Drift(1.0)
    capsys.readouterr()
    call(e)
    assert "error" not in capsys.readouterr().err
    assert np.ravel(getattr(e, getter)()).tolist() == np.ravel(expected).tolist()


def test_a_negative_length_of_an_absorber_is_refused(capsys):
    with pytest.raises(RuntimeError, match="Absorber\\(\\) requires a finite length of at least 0 m"):
        V.Absorber(-0.01, "water")
    a = V.Absorber(0.01, "water")
    V.Lattice().track(V.Bunch6d())
    capsys.readouterr()
    a.set_length(-0.01)
    assert "Absorber::set_length() requires a finite length of at least 0 m" in capsys.readouterr().err
    assert a.get_length() == 0.01


def test_a_lattice_refuses_before_it_forwards(capsys):
    lat = V.Lattice()
    lat.append(V.Drift(1.0))
    lat.append(V.Drift(2.0))
    V.Lattice().track(V.Bunch6d())
    capsys.readouterr()
    lat.set_width(nan)
    lat.set_sc_nsteps(-2)
    err = capsys.readouterr().err
    assert "Lattice::set_width() requires a size of at least 0 m" in err
    assert "Lattice::set_sc_nsteps() requires a count of at least 0" in err
    assert lat.get_width() == inf and lat.get_sc_nsteps() == 0


# NaN tolerances would leave an adaptive integration without an end: the
# refusal keeps the element's own, and a run through it ends. In a process of
# its own, with a time and a memory limit, should it not.
TRACK_AFTER_REFUSALS = r"""
import math, resource
import numpy as np
import Vireloc as V
resource.setrlimit(resource.RLIMIT_AS, (4 * 2**30, resource.RLIM_INFINITY))
d = V.Drift(0.5)
d.set_odeint_algorithm("rkf45")
d.set_static_Efield(0.0, 0.0, 1e6)
d.set_odeint_epsabs(math.nan)
d.set_odeint_epsrel(math.nan)
d.set_nsteps(-5)
d.set_length(math.inf)
lat = V.Lattice()
lat.append(d)
X = np.array([[0.0, 0.0, 0.0, 0.0, 0.0, 1000.0, V.cvar.protonmass, 1.0]])
out = lat.track(V.Bunch6d(X))
print("S", out.S, "good", out.get_ngood())
"""


def test_a_run_through_an_element_kept_from_bad_numbers_ends():
    run = subprocess.run([sys.executable, "-c", TRACK_AFTER_REFUSALS], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, VIRELOC_NOSPLASH="1"))
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.split() == ["S", "0.5", "good", "1"]
    assert run.stderr.count("nothing is changed") == 4
