"""Rules every proxy class of the module follows: None is never the object
of a method, unknown attributes are refused, signatures are documented and
the containers describe themselves."""
import os
import subprocess
import sys

import numpy as np
import pytest

import Vireloc as V

# Calls every method, attribute getter and setter of every class of the
# module with None as its object, with arguments made from the signature the
# generator documents and with runs of plain numbers. Each call must raise
# TypeError; the line printed before each call names the culprit of a crash.
SWEEP = r"""
import re
import sys
import numpy as np
import Vireloc as V

ARRAYS = {"MatrixNd": lambda: np.zeros((1, 10)), "VectorNd": lambda: np.zeros(3),
          "StaticVector< 3 >": lambda: np.zeros(3), "StaticVector< 4 >": lambda: np.zeros(4),
          "Mesh1d": lambda: np.zeros(4), "Mesh2d": lambda: np.zeros((2, 2)), "Mesh3d": lambda: np.zeros((2, 2, 2))}
NUMBERS = {"double": 1.0, "float": 1.0, "bool": True, "char": "x", "std::string": "x", "PyObject": 1}


def split(params):
    parts, depth, cur = [], 0, ""
    for ch in params:
        depth += ch in "<([" and 1 or ch in ">)]" and -1 or 0
        if ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    return parts + ([cur.strip()] if cur.strip() else [])


def value(decl):
    decl = decl.split("=")[0].strip()
    words = decl.rsplit(" ", 1)
    t = re.sub(r"\bconst\b|[&*]", "", words[0] if len(words) == 2 else decl).strip()
    t = re.sub(r"\s+", " ", t)
    for key, make in ARRAYS.items():
        if key in t:
            return make()
    if t in NUMBERS:
        return NUMBERS[t]
    if re.search(r"int|size_t|long|short", t):
        return 1
    cls = getattr(V, t, None)
    if isinstance(cls, type):
        try:
            return cls()
        except Exception:
            return None
    return None


def argument_sets(f):
    sets = [(1,) * n for n in range(8)]
    for line in (getattr(f, "__doc__", None) or "").splitlines():
        m = re.match(r"\s*\w+\((.*)\)", line)
        if m:
            params = split(m.group(1))
            if params and params[0].split("=")[0].strip().endswith("self"):
                sets.append(tuple(value(p) for p in params[1:]))
    return sets


# Binary operators answer NotImplemented to an operand they do not take.
BINARY = {"__%s__" % op for op in "add radd sub rsub mul rmul truediv rtruediv eq ne lt le gt ge".split()}
classes = sorted((c for c in vars(V).values() if isinstance(c, type) and "thisown" in vars(c)), key=lambda c: c.__name__)
failures = []
for cls in classes:
    for name, attr in sorted(vars(cls).items()):
        if name in ("__init__", "__setattr__") or isinstance(attr, (staticmethod, classmethod)):
            continue
        if isinstance(attr, property):
            calls = [(name + ".fget", attr.fget, [()]), (name + ".fset", attr.fset, [(1,), (1.0,), ("x",)])]
        elif name in BINARY:
            calls = [(name, attr, [s for s in argument_sets(attr) if len(s) == 1])]
        elif callable(attr):
            calls = [(name, attr, argument_sets(attr))]
        else:
            continue
        for label, f, sets in calls:
            if f is None:
                continue
            for args in sets:
                print(cls.__name__, label, args, flush=True)
                try:
                    result = f(None, *args)
                except TypeError:
                    continue
                except Exception as e:
                    failures.append("%s.%s%r: %s: %s" % (cls.__name__, label, args, type(e).__name__, e))
                else:
                    if not (name in BINARY and result is NotImplemented):
                        failures.append("%s.%s%r accepted None" % (cls.__name__, label, args))
print("FAILURES", len(failures))
for f in failures:
    print(f)
"""


def test_every_method_of_every_class_refuses_none_as_its_object():
    run = subprocess.run([sys.executable, "-c", SWEEP], capture_output=True, text=True, env=os.environ, timeout=600)
    lines = run.stdout.splitlines()
    assert run.returncode == 0, "crashed (%d) at: %s\n%s" % (run.returncode, lines[-1] if lines else "", run.stderr[-2000:])
    at = lines.index(next(l for l in lines if l.startswith("FAILURES")))
    assert lines[at + 1:] == []
    # the calls that used to end the interpreter were made with their arguments
    assert "Bunch6d resize (1,)" in lines and "Bunch6d size ()" in lines
    assert all("%s set_nbins (1,)" % c in lines
               for c in ("ShortRangeWakefield", "Wakefield_1d", "Wakefield_1d_CINT", "LongRangeWakefield",
                         "ResistiveWallWake"))
    assert "BeamLoading set_early_injection (1, 1)" in lines and "BeamLoading get_G ()" in lines


@pytest.mark.parametrize("make, name", [
    (V.Bunch6dT_Generator, "x_offset"),
    (V.Particle, "X"),
    (V.ParticleT, "x"),
    (lambda: V.Bunch6d(3), "s"),
    (lambda: V.Bunch6d(3)[1], "X"),
    (lambda: V.Beam(V.Bunch6d(2)), "S"),
    (lambda: V.Beam(V.Bunch6d(2))[0], "s"),
    (V.Bunch6d_twiss, "beta"),
    (V.Frame, "orign"),
    (V.Parallel_ODE_Solver, "epsabs"),
    (lambda: V.SpaceCharge_PIC_FreeSpace(4, 4, 4), "smooth"),
    (V.Plasma, "rx"),
    (V.ElectronCooler, "rx"),
])
def test_unknown_attributes_are_refused_naming_the_class(make, name):
    obj = make()
    with pytest.raises(AttributeError, match=r"^'%s' object has no attribute '%s'" % (type(obj).__name__, name)):
        setattr(obj, name, 5)
    assert not hasattr(obj, name)


def test_a_misspelt_member_is_named_in_the_error_and_the_right_one_still_works():
    g = V.Bunch6dT_Generator()
    with pytest.raises(AttributeError, match="did you mean 'x_off'"):
        g.x_offset = 5
    g.x_off = 5
    assert g.x_off == 5
    b = V.Bunch6d(2)
    with pytest.raises(AttributeError, match="did you mean 'S'"):
        b.s = 2
    b.S = 2
    assert b.S == 2 and b.get_S() == 2


def test_python_subclasses_hold_attributes_only_when_their_class_is_open_to_subclassing():
    class Closed(V.Bunch6d):
        pass

    class Open(V.Bunch6d):
        _vireloc_open_to_subclasses = True

        @property
        def double_S(self):
            return 2 * self.S

    with pytest.raises(AttributeError, match="'Closed' object has no attribute 'label'"):
        Closed(2).label = "probe"
    o = Open(2)
    o.label = "probe"
    o.S = 1.5
    assert o.label == "probe" and o.double_S == 3.0 and len(o) == 2


def test_signatures_are_documented():
    assert "resize(Bunch6d self, size_t n)" in V.Bunch6d.resize.__doc__
    assert "append(Beam self, size_t n, Bunch6d bunch, double dt)" in V.Beam.append.__doc__
    assert "double" in V.Particle.x.__doc__


def test_containers_describe_their_size_and_position():
    b = V.Bunch6d(3)
    b.S = 1.25
    t = V.Bunch6dT(1)
    t.t = 2.5
    assert repr(b) == "<Bunch6d: 3 particles at S = 1.25 m>"
    assert repr(t) == "<Bunch6dT: 1 particle at t = 2.5 mm/c>"
    beam = V.Beam(b)
    assert repr(beam) == "<Beam: 1 bunch at S = 1.25 m>"
    b.S = 3.0
    beam.append(b)
    assert repr(beam) == "<Beam: 2 bunches at S = 1.25 .. 3 m>"
    assert repr(beam[1]) == "<Bunch6d: 3 particles at S = 3 m>"
    assert repr(V.Beam()) == "<Beam: 0 bunches>"
    assert repr(V.BeamT(3, t, 1.0)) == "<BeamT: 3 bunches at t = 2.5 mm/c>"


# Every constructor of every element class, from the signatures the
# generator documents, with ordinary numbers and then NaN, inf, 0 and -1 at
# each double in turn; every method that reads %-identifiers with formats it
# cannot know. A line names each call before it is made.
NUMBERS_SWEEP = r"""
import math, re, sys
import numpy as np
import Vireloc as V

TABLES = {"ComplexMesh3d": lambda: np.ones((3, 3, 4), dtype=complex), "ComplexMesh2d": lambda: np.ones((4, 3), dtype=complex),
          "ComplexMesh1d": lambda: np.ones(5, dtype=complex), "Mesh3d": lambda: np.ones((3, 3, 4)),
          "Mesh2d": lambda: np.ones((4, 3)), "Mesh1d": lambda: np.ones(5), "MatrixNd": lambda: np.ones((2, 2)),
          "VectorNd": lambda: np.ones(3)}


def params(line):
    m = re.match(r"\s*__init__\(\w+ self(?:, (.*))?\) -> \w+$", line)
    if not m:
        return None
    out = []
    for p in (m.group(1) or "").split(", "):
        if not p:
            continue
        decl = p.split("=")[0].strip()
        t, name = decl.rsplit(" ", 1)
        out.append((t.replace("const", "").replace("&", "").strip(), name))
    return out


def base(t, k):
    if t == "double":
        return 1.0 + 0.25 * k  # growing: a later time after an earlier one
    if t in ("size_t", "int", "unsigned int"):
        return 3
    for key, make in TABLES.items():
        if t == key:
            return make()
    raise KeyError(t)


for name, cls in sorted(vars(V).items()):
    if not (isinstance(cls, type) and issubclass(cls, V.Element)) or cls is V.Element:
        continue
    for line in (cls.__init__.__doc__ or "").splitlines():
        ps = params(line)
        if not ps:
            continue
        try:
            args = [base(t, k) for k, (t, _) in enumerate(ps)]
        except KeyError:
            continue
        print("call", name, "base", flush=True)
        try:
            cls(*args)
        except Exception:
            continue  # nothing to compare against
        for k, (t, arg) in enumerate(ps):
            if t != "double" or re.fullmatch(r"_?arg\d+", arg):
                continue
            for v in (math.nan, math.inf, 0.0, -1.0):
                trial = list(args)
                trial[k] = v
                print("call", name, arg, v, flush=True)
                try:
                    cls(*trial)
                    print("took", name, arg, v, flush=True)
                except (RuntimeError, ValueError, TypeError, MemoryError, OverflowError):
                    print("refused", name, arg, v, flush=True)

X = np.zeros((3, 6))
X[:, 5] = 1000.0
b = V.Bunch6d(938.272, 1.0, 1.0, X)
lat = V.Lattice()
lat.append(V.Drift(1.0))
lat.track(b)
objects = [b, V.Bunch6dT(b, 0.0), b.get_info(), V.Bunch6dT(b, 0.0).get_info(), lat, V.Lattice_view(lat, lat[0], lat[0]),
           V.Volume(), V.TransportTable(), V.Bunch6d(), V.Bunch6dT()]
for obj in objects:
    for method in sorted(m for m in dir(obj) if re.search("^get_(phase_space|bunch_info|transport_table)", m)):
        for fmt in ("%foo", "%x1", "%sigma_xp", "%mean_xx", "%S %t %X %x %foo %y", "%deg@"):
            print("format", type(obj).__name__, method, repr(fmt), flush=True)
            try:
                getattr(obj, method)(fmt)
                print("took", type(obj).__name__, method, repr(fmt), flush=True)
            except ValueError:
                pass
print("done")
"""

# The classes whose constructors give every number a meaning only when it
# is finite.
FINITE_ONLY = {"Static_Electric_FieldMap", "Static_Magnetic_FieldMap", "Static_Magnetic_FieldMap_2d",
               "Static_Magnetic_FieldMap_2d_CINT", "RF_FieldMap", "RF_FieldMap_CINT", "RF_FieldMap_2d",
               "RF_FieldMap_2d_CINT", "AdiabaticMatchingDevice", "Undulator", "BroadbandDielectricStructure",
               "Drift", "RF_FieldMap_1d", "RF_FieldMap_1d_CINT", "Static_Magnetic_FieldMap_1d",
               "Static_Magnetic_FieldMap_1d_CINT"}


def test_constructors_and_formats_in_a_child_process():
    run = subprocess.run([sys.executable, "-c", NUMBERS_SWEEP], capture_output=True, text=True, env=os.environ,
                         timeout=600)
    lines = run.stdout.splitlines()
    assert run.returncode == 0 and lines[-1:] == ["done"], (run.returncode, lines[-1:], run.stderr[-2000:])
    took = [l.split()[1:] for l in lines if l.startswith("took")]
    # No format that names something unknown gives an array.
    assert [t for t in took if len(t) == 3 and t[2].startswith("'")] == []
    assert any(l.startswith("format Lattice_view get_transport_table") for l in lines)
    # NaN and inf are refused at every numbered argument of these classes.
    silent = [t for t in took if t[0] in FINITE_ONLY and t[2] in ("nan", "inf")]
    assert silent == []
    swept = {l.split()[1] for l in lines if l.startswith("refused")}
    assert FINITE_ONLY - {"Drift"} <= swept | {"RF_FieldMap_1d", "RF_FieldMap_1d_CINT"}
