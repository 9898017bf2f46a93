"""Assignments to the attributes of the wrapped classes: None and wrong types
never crash the interpreter, and an attribute refuses the numbers its setter
(or its documented meaning) refuses, with the same line, changing nothing."""
import inspect
import math
import subprocess
import sys

import numpy as np
import pytest

import Vireloc as V

NAN, INF = float("nan"), float("inf")

# Classes whose fields are data and take any number.
RECORDS = {"Particle", "ParticleT", "Vector3d", "FourVector", "Rotation", "Bunch6d_info", "Bunch6dT_info",
           "Bunch6d_twiss", "Bunch6dT_twiss", "Bunch6dT_Generator"}


def writable_attributes():
    """(class name, attribute) of every attribute with a setter of every
    class that can be made without arguments."""
    found = []
    for name, cls in sorted(vars(V).items()):
        if not inspect.isclass(cls) or name.startswith("_"):
            continue
        for attr in dir(cls):
            a = inspect.getattr_static(cls, attr, None)
            if attr != "thisown" and isinstance(a, property) and a.fset is not None:
                found.append((name, attr))
    return found


SWEEP = r'''
import sys, Vireloc as V
made = {}
for line in sys.stdin.read().split(";"):
    if not line:
        continue
    name, attr = line.split(".")
    try:
        obj = made.setdefault(name, getattr(V, name)())
    except Exception:
        continue
    for bad in (None, "text", object(), [1, 2], V.Drift()):
        try:
            setattr(obj, attr, bad)
        except (TypeError, ValueError, RuntimeError, AttributeError, OverflowError):
            pass
print("survived")
'''


def test_no_assignment_of_none_or_a_wrong_type_crashes():
    """Every writable attribute of every class, assigned None, a string, an
    object, a list and an element, in a child process (a crash there is a
    failure here, not the end of the test run)."""
    pairs = writable_attributes()
    assert ("Frame", "origin") in pairs and ("Frame", "rotation") in pairs
    r = subprocess.run([sys.executable, "-c", SWEEP], input=";".join("%s.%s" % p for p in pairs),
                       capture_output=True, text=True, timeout=300)
    assert r.returncode == 0 and "survived" in r.stdout, (r.returncode, r.stderr[-2000:])


@pytest.mark.parametrize("attr, good", [("origin", V.Vector3d(1, 2, 3)), ("rotation", V.Rotation())])
def test_frame_parts_refuse_none_with_a_type_error(attr, good):
    f = V.Frame()
    setattr(f, attr, good)
    before = repr(getattr(f, attr))
    with pytest.raises(TypeError, match="Frame.%s cannot be None" % attr):
        setattr(f, attr, None)
    assert repr(getattr(f, attr)) == before


def laser():
    return V.LaserBeam(0.1)


def tracking_options():
    return V.TrackingOptions()


def volume():
    return V.Volume()


def plasma_cell():
    return V.Plasma_Cell()


def toroidal():
    return V.ToroidalHarmonics(1.0, 0.1)


# (make, attribute, refused value, text of the refusal line)
REFUSED = [
    (V.Bunch6d, "S", NAN, "Bunch6d::set_S() requires finite numbers"),
    (V.Bunch6d, "S", INF, "Bunch6d::set_S() requires finite numbers"),
    (V.Bunch6dT, "t", NAN, "Bunch6dT.t requires finite numbers"),
    (V.Bunch6dT, "t", -INF, "Bunch6dT.t requires finite numbers"),
    (laser, "M2", NAN, "LaserBeam::set_M2() requires finite numbers"),
    (laser, "M2x", INF, "LaserBeam::set_M2x() requires a finite number or NaN (unset)"),
    (laser, "length", NAN, "LaserBeam::set_length() requires finite numbers"),
    (laser, "pulse_energy", INF, "LaserBeam.pulse_energy requires finite numbers"),
    (laser, "wavelength", NAN, "LaserBeam.wavelength requires finite numbers"),
    (laser, "tLaser_IP", INF, "LaserBeam.tLaser_IP requires a finite number or NaN (set by the first bunch)"),
    (laser, "Rx", INF, "LaserBeam.Rx requires a finite number or NaN (unset)"),
    (toroidal, "M00", NAN, "ToroidalHarmonics.M00 requires finite numbers"),
    (plasma_cell, "density", NAN, "Plasma_Cell.density requires finite numbers"),
    (plasma_cell, "Pz", INF, "Plasma_Cell.Pz requires finite numbers"),
    (tracking_options, "t_max_mm", NAN, "TrackingOptions.t_max_mm requires a number (inf: no limit)"),
    (volume, "t_max_mm", NAN, "TrackingOptions.t_max_mm requires a number (inf: no limit)"),
    (volume, "t_min_mm", NAN, "TrackingOptions.t_min_mm requires a number (-inf: no limit)"),
    (volume, "emission_range", INF, "TrackingOptions.emission_range requires finite numbers"),
    (volume, "odeint_epsabs", NAN, "TrackingOptions.odeint_epsabs requires a finite tolerance of at least 0"),
    (volume, "odeint_epsrel", -1e-6, "TrackingOptions.odeint_epsrel requires a finite tolerance of at least 0"),
    (tracking_options, "odeint_epsabs", INF, "TrackingOptions.odeint_epsabs requires a finite tolerance of at least 0"),
]


def same(a, b):
    return a == b or (isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b))


@pytest.mark.parametrize("make, attr, bad, text", REFUSED, ids=lambda x: x if isinstance(x, str) else None)
def test_attribute_refuses_what_its_setter_refuses(make, attr, bad, text, capfd):
    obj = make()
    before = getattr(obj, attr)
    capfd.readouterr()
    setattr(obj, attr, bad)
    err = capfd.readouterr().err
    assert same(getattr(obj, attr), before)
    assert "error: " + text + "; nothing is changed\n" in err, err


def test_setter_and_attribute_say_the_same_line(capfd):
    b = V.Bunch6d()
    b.S = NAN
    by_attribute = capfd.readouterr().err
    b.set_S(NAN)
    assert capfd.readouterr().err == by_attribute != "" and b.S == 0.0


# Values with a documented meaning stay accepted.
ACCEPTED = [
    (laser, "M2x", NAN),
    (laser, "tLaser_IP", NAN),
    (laser, "R", NAN),
    (laser, "P", NAN),
    (volume, "t_max_mm", INF),
    (volume, "t_min_mm", -INF),
    (volume, "dt_mm", INF),
    (volume, "odeint_epsrel", 0.0),
    (plasma_cell, "density", 0.0),
    (V.Bunch6d, "S", 12.5),
    (V.Particle, "x", NAN),
    (V.Bunch6dT_Generator, "sig_x", NAN),
]


@pytest.mark.parametrize("make, attr, value", ACCEPTED, ids=lambda x: x if isinstance(x, str) else None)
def test_documented_meanings_are_kept(make, attr, value, capfd):
    obj = make()
    capfd.readouterr()
    setattr(obj, attr, value)
    assert same(getattr(obj, attr), value)
    assert "error" not in capfd.readouterr().err


def test_laser_direction_refuses_a_vector_that_is_not_finite(capfd):
    L = laser()
    before = list(L.direction)
    L.direction = np.array([NAN, 0.0, 1.0])
    assert list(L.direction) == before
    assert "LaserBeam::set_direction() requires finite numbers" in capfd.readouterr().err


def test_records_sweep_takes_every_non_finite_number_in_no_other_class():
    """Every double attribute of a default-made object that is not a record
    refuses NaN unless it is one of the members where NaN means unset."""
    nan_means_unset = {("LaserBeam", a) for a in ("M2x", "M2y", "tLaser_IP", "Rx", "Ry", "R", "P", "lambda_e")}
    taken = []
    for name, attr in writable_attributes():
        if name in RECORDS:
            continue
        try:
            obj = getattr(V, name)()
        except Exception:
            continue
        value = getattr(obj, attr)
        if not isinstance(value, float) or (name, attr) in nan_means_unset:
            continue
        setattr(obj, attr, NAN)
        if math.isnan(getattr(obj, attr)):
            taken.append((name, attr))
    assert taken == []
