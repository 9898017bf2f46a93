"""The field maps and elements whose numbers have a meaning only when finite
(and, for spacings, drive powers, lengths and undulator strengths, only
when positive or at least zero) refuse any other number at construction,
naming the argument, as Drift(nan) does: no object is made, instead of one
that loses every particle or has no field."""
import math
import re

import numpy as np
import pytest

import Vireloc as V

F, P, Z, NZ = "finite", "positive", "at least zero", "other than zero"
BAD = {F: (math.nan, math.inf, -math.inf), P: (math.nan, math.inf, 0.0, -1.0), Z: (math.nan, math.inf, -1.0),
       NZ: (math.nan, math.inf, -math.inf, 0.0)}
GOOD = {F: (0.0, -1.0), P: (), Z: (0.0,), NZ: (-1.0,)}
WORDS = {F: "a finite number", P: "a finite number greater than 0", Z: "a finite number of at least 0",
         NZ: "a finite number other than 0"}

m3 = np.ones((3, 3, 4))
c3 = np.ones((3, 3, 4), dtype=complex)
m2 = np.ones((4, 3))
c2 = np.ones((4, 3), dtype=complex)

# (class, leading arguments that are tables, [(name, value, demand), ...])
GEOMETRY = [("x0", -0.01, F), ("y0", -0.01, F), ("hx", 0.01, P), ("hy", 0.01, P), ("hz", 0.01, P),
            ("length", -1.0, F)]
RF_NUMBERS = [("length", -1.0, F), ("frequency", 1.3e9, F), ("direction", 1.0, F), ("P_map", 1.0, P),
              ("P_actual", 1.0, Z)]
CASES = [
    ("Static_Electric_FieldMap", (m3,), GEOMETRY),
    ("Static_Electric_FieldMap", (m3, m3, m3), GEOMETRY + [("cutoff", 1.0, F)]),
    ("Static_Magnetic_FieldMap", (m3, m3, m3, m3), GEOMETRY),
    ("Static_Magnetic_FieldMap", (m3, m3, m3), GEOMETRY + [("cutoff", 1.0, F)]),
    ("Static_Magnetic_FieldMap_1d", (np.ones(5),), [("hz", 0.01, P), ("length", -1.0, F)]),
    ("Static_Magnetic_FieldMap_1d_CINT", (np.ones(5),), [("hz", 0.01, P), ("length", -1.0, F)]),
    ("RF_FieldMap_1d", (np.ones(5, dtype=complex),), [("hz", 0.01, P)] + RF_NUMBERS),
    ("Static_Magnetic_FieldMap_2d", (m2, m2), [("hr", 0.01, P), ("hz", 0.01, P), ("length", -1.0, F)]),
    ("Static_Magnetic_FieldMap_2d_CINT", (m2, m2), [("hr", 0.01, P), ("hz", 0.01, P), ("length", -1.0, F)]),
    ("RF_FieldMap", (c3,) * 6, [("xa", -0.01, F), ("ya", -0.01, F), ("hx", 0.01, P), ("hy", 0.01, P),
                                ("hz", 0.01, P)] + RF_NUMBERS),
    ("RF_FieldMap_CINT", (c3, c3, c3, 0.0, 0.0, 0.0), [("xa", -0.01, F), ("ya", -0.01, F), ("hx", 0.01, P),
                                                       ("hy", 0.01, P), ("hz", 0.01, P)] + RF_NUMBERS),
    ("RF_FieldMap_2d", (c2,) * 4, [("hr", 0.01, P), ("hz", 0.01, P)] + RF_NUMBERS),
    ("RF_FieldMap_2d_CINT", (0.0, 0.0, c2, c2), [("hr", 0.01, P), ("hz", 0.01, P)] + RF_NUMBERS),
    ("AdiabaticMatchingDevice", (), [("L", 0.1, Z), ("B0", 5.0, F), ("mu", 30.0, F)]),
    ("Undulator", (), [("lambda", 0.02, P), ("K", 1.0, Z), ("N_periods", 10.0, Z), ("kx2", 0.0, F)]),
    ("BroadbandDielectricStructure", (), [("x0", -0.003, F), ("y0", -0.002, F), ("hx", 0.001, P),
                                          ("hy", 0.001, P), ("hz", 0.002, P), ("L", 0.012, Z), ("t0", -5.0, F),
                                          ("t1", 60.0, F), ("N", 3, None), ("P_map", 2.0, P),
                                          ("P_actual", 8.0, Z)]),
    # A length below 0 would move the particles backwards through the element.
    ("LaserBeam", (), [("length", 0.1, Z)]),
    ("TimeDependent_Field", (), [("L", 0.1, Z)]),
    # Without a finite reference momentum every particle would be lost.
    ("TransferLine", (np.array([[0, 10, 0, 0, 5, 0, 0], [2, 12, 0.1, 0.1, 7, 0, 0.05]], float),),
     [("P_ref", 1000.0, NZ), ("DQ1", 0.5, F), ("DQ2", -0.5, F), ("ALFA", 0.01, F)]),
    # A negative length: the whole profile.
    ("Aperture_1d", (np.ones(4),), [("hz", 0.01, P), ("length", -1.0, F)]),
]


# Numbers refused before, in words of their own (naming the argument too).
OWN_WORDS = {("Undulator", "lambda"), ("Undulator", "N_periods"), ("RF_FieldMap_1d", "hz"), ("Aperture_1d", "hz")}


def make(cls, tables, numbers, k=None, value=None):
    args = [v for _, v, _ in numbers]
    if k is not None:
        args[k] = value
    return getattr(V, cls)(*tables, *args)


@pytest.mark.parametrize("cls, tables, numbers", CASES, ids=[c[0] for c in CASES])
def test_each_number_at_each_position(cls, tables, numbers):
    make(cls, tables, numbers)  # the reference arguments are taken
    for k, (name, _, demand) in enumerate(numbers):
        if demand is None:
            continue
        for value in GOOD[demand]:
            make(cls, tables, numbers, k, value)
        for value in BAD[demand]:
            with pytest.raises(RuntimeError) as e:
                make(cls, tables, numbers, k, value)
            text = str(e.value)
            assert "requires" in text and name in text, (cls, name, value, text)
            if (cls, name) not in OWN_WORDS and name != "cutoff":
                assert WORDS[demand] + " for " + name + " (it is " in text, text


def test_the_refusal_names_the_argument_and_its_value():
    with pytest.raises(RuntimeError, match=r"^Static_Magnetic_FieldMap_2d\(\) requires a finite number greater than "
                                           r"0 for hr \(it is 0\)\n$"):
        V.Static_Magnetic_FieldMap_2d(m2, m2, 0.0, 0.01)
    with pytest.raises(RuntimeError, match=r"RF_FieldMap\(\) requires a finite number for direction \(it is nan\)"):
        make(*next(c for c in CASES if c[0] == "RF_FieldMap"), 7, math.nan)


def test_a_taper_that_reaches_an_infinite_field_is_refused():
    # 1 + mu z = 0 at z = 0.1 m: the field B0 / (1 + mu z) is infinite there.
    with pytest.raises(RuntimeError, match="1 \\+ mu L greater than 0"):
        V.AdiabaticMatchingDevice(0.2, 5.0, -10.0)
    amd = V.AdiabaticMatchingDevice(0.05, 5.0, -10.0)  # still finite over its length
    assert amd.get_length() == pytest.approx(0.05)


def test_time_slices_must_follow_one_another():
    with pytest.raises(RuntimeError, match="t1 after t0"):
        V.BroadbandDielectricStructure(0, 0, 0.001, 0.001, 0.001, 0.01, 5.0, 5.0, 3)
    V.BroadbandDielectricStructure(0, 0, 0.001, 0.001, 0.001, 0.01, 5.0, 5.0, 1)  # one slice has no interval


def test_an_accepted_undulator_still_has_its_closed_form_field():
    # On the axis at z = 0: By = B0 = K ku / 586.679... T.
    u = V.Undulator(0.02, 1.5, 10)
    E, B = u.get_field(0.0, 0.0, 0.0, 0.0)
    assert B[1] == pytest.approx(1.5 * 2 * math.pi / 0.02 / 586.6792055068462, rel=1e-12)


def test_the_short_forms_and_the_filling_offset_are_refused_too(tmp_path, capsys):
    twiss = CASES[[c[0] for c in CASES].index("TransferLine")][1][0]
    optics = tmp_path / "optics.tfs"
    optics.write_text("* NAME L BETX ALFX MUX BETY ALFY MUY\n A 1 1 0 0 1 0 0\n B 1 1 0 0.1 1 0 0.1\n")
    for value in BAD[NZ]:
        for make_line in (lambda: V.TransferLine(twiss, value), lambda: V.TransferLine(str(optics), value)):
            with pytest.raises(RuntimeError, match=r"TransferLine\(\) requires a finite number other than 0 for "
                                                   r"P_ref \(it is %s\)" % re.escape("%.17g" % value)):
                make_line()
    assert V.TransferLine(str(optics), 1000.0).get_nrows() == 2  # -1 still means: the file gives it
    for value in BAD[F]:
        with pytest.raises(RuntimeError, match=r"TW_Field\(\) requires a finite number for t_offset \(it is "):
            V.TW_Field(np.full(4, 1e6), 500.0, value, np.array([1e4]), np.array([5e3]), np.array([0.01]), 3e9,
                       2 * math.pi / 3, 10)
    # None of them wrote a line as if the object had been made.
    assert capsys.readouterr().err == ""
