"""A twiss-table file whose strengths, lengths or reference momentum are not
finite decimal numbers (or whose reference momentum is not positive) is
refused whole with a ValueError naming the line and the column (or header):
read as 0 they would turn a quadrupole into a quiet no-op, and no lattice is
made."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813


def write(tmp_path, pc="1.0", l="0.5", k1l="0.01", charge="1"):
    lines = ['@ NAME %05s "TWISS"', f"@ PC %le {pc}", f"@ CHARGE %le {charge}", f"@ MASS %le {MP / 1000}",
             "* NAME KEYWORD L K1L", "$ %s %s %le %le",
             ' "D1" "DRIFT" 1.0 0.0',
             f' "Q1" "QUADRUPOLE" {l} {k1l}',
             ' "D2" "DRIFT" 1.0 0.0']
    p = tmp_path / "line.tfs"
    p.write_text("\n".join(lines) + "\n")
    return str(p)


# (values written, what the refusal names, what it says of the value)
NON_FINITE = "is not a finite number"
NOT_A_NUMBER = "is not a number"
CASES = [
    (dict(k1l="nan"), "line 8 of the file '%s', column 'K1L': 'nan'", NON_FINITE),
    (dict(k1l="inf"), "line 8 of the file '%s', column 'K1L': 'inf'", NON_FINITE),
    (dict(k1l="-Infinity"), "line 8 of the file '%s', column 'K1L': '-Infinity'", NON_FINITE),
    (dict(k1l="1e999"), "line 8 of the file '%s', column 'K1L': '1e999'", NON_FINITE),
    (dict(l="nan"), "line 8 of the file '%s', column 'L': 'nan'", NON_FINITE),
    (dict(l="NaN"), "line 8 of the file '%s', column 'L': 'NaN'", NON_FINITE),
    (dict(pc="nan"), "line 2 of the file '%s', header 'PC': 'nan'", NON_FINITE),
    # Tokens that are no number at all once read as 0: the magnet did nothing.
    (dict(k1l="abc"), "line 8 of the file '%s', column 'K1L': 'abc'", NOT_A_NUMBER),
    (dict(k1l="None"), "line 8 of the file '%s', column 'K1L': 'None'", NOT_A_NUMBER),
    (dict(k1l="-"), "line 8 of the file '%s', column 'K1L': '-'", NOT_A_NUMBER),
    (dict(k1l="0,01"), "line 8 of the file '%s', column 'K1L': '0,01'", NOT_A_NUMBER),
    (dict(k1l='"0.01"'), "line 8 of the file '%s', column 'K1L': '\"0.01\"'", NOT_A_NUMBER),
    (dict(k1l="0x1p-7"), "line 8 of the file '%s', column 'K1L': '0x1p-7'", NOT_A_NUMBER),
    (dict(k1l="0.01abc"), "line 8 of the file '%s', column 'K1L': '0.01abc'", NOT_A_NUMBER),
    (dict(l="0,5"), "line 8 of the file '%s', column 'L': '0,5'", NOT_A_NUMBER),
    (dict(pc="abc"), "line 2 of the file '%s', header 'PC': 'abc'", NOT_A_NUMBER),
    # A reference momentum of 0 turns every magnet off, a negative one flips it.
    (dict(pc="0"), "line 2 of the file '%s', header 'PC': '0'", "is not a reference momentum greater than 0"),
    (dict(pc="-1"), "line 2 of the file '%s', header 'PC': '-1'", "is not a reference momentum greater than 0"),
    (dict(charge="0"), "line 3 of the file '%s', header 'CHARGE': '0'", "is not a charge other than 0"),
]


@pytest.mark.parametrize("values, named, fault", CASES, ids=[str(c[0]) for c in CASES])
def test_bad_numbers_refuse_the_file(tmp_path, capfd, values, named, fault):
    path = write(tmp_path, **values)
    capfd.readouterr()
    with pytest.raises(ValueError) as refusal:
        V.Lattice(path)
    assert str(refusal.value) == named % path + " " + fault + "; the file is refused.\n"
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize("values", [dict(k1l="1e-2"), dict(k1l="+0.01"), dict(k1l=".01"), dict(l="5e-1"),
                                    dict(k1l="1."), dict(charge="-1")])
def test_decimal_spellings_stay_accepted(tmp_path, values):
    lat = V.Lattice(write(tmp_path, **values))
    assert lat.size() == 3


def test_the_finite_file_focuses_as_the_thin_lens_closed_form(tmp_path):
    """Drift 1 m, quadrupole of 0.5 m with K1L = 0.01 /m, drift 1 m, for x
    of 1, 2, 3 mm: the thick-lens matrix of the closed form."""
    lat = V.Lattice(write(tmp_path))
    assert lat.size() == 3
    X = np.zeros((3, 6))
    X[:, 0] = [1.0, 2.0, 3.0]
    X[:, 5] = 1000.0
    out = lat.track(V.Bunch6d(MP, 1.0, 1.0, X)).get_phase_space("%x %xp")[:, 0]
    k = 0.01 / 0.5
    s = math.sqrt(k)
    Mq = np.array([[math.cos(s * 0.5), math.sin(s * 0.5) / s], [-s * math.sin(s * 0.5), math.cos(s * 0.5)]])
    D = np.array([[1.0, 1.0], [0.0, 1.0]])
    M = D @ Mq @ D
    np.testing.assert_allclose(out, M[0, 0] * np.array([1.0, 2.0, 3.0]), rtol=1e-6)
    assert M[0, 0] < 0.99  # a quadrupole that does nothing would leave x as it was
