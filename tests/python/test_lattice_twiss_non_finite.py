"""A twiss-table file whose strengths, lengths or reference momentum are not
finite numbers is refused whole, naming the line and the column (or header):
read as 0 they would turn a quadrupole into a quiet no-op."""
import math

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813


def write(tmp_path, pc="1.0", l="0.5", k1l="0.01"):
    lines = ['@ NAME %05s "TWISS"', f"@ PC %le {pc}", "@ CHARGE %le 1", f"@ MASS %le {MP / 1000}",
             "* NAME KEYWORD L K1L", "$ %s %s %le %le",
             ' "D1" "DRIFT" 1.0 0.0',
             f' "Q1" "QUADRUPOLE" {l} {k1l}',
             ' "D2" "DRIFT" 1.0 0.0']
    p = tmp_path / "line.tfs"
    p.write_text("\n".join(lines) + "\n")
    return str(p)


# (values written, what the refusal names)
CASES = [
    (dict(k1l="nan"), "line 8 of the file '%s', column 'K1L': 'nan'"),
    (dict(k1l="inf"), "line 8 of the file '%s', column 'K1L': 'inf'"),
    (dict(k1l="-Infinity"), "line 8 of the file '%s', column 'K1L': '-Infinity'"),
    (dict(k1l="1e999"), "line 8 of the file '%s', column 'K1L': '1e999'"),
    (dict(l="nan"), "line 8 of the file '%s', column 'L': 'nan'"),
    (dict(l="NaN"), "line 8 of the file '%s', column 'L': 'NaN'"),
    (dict(pc="nan"), "line 2 of the file '%s', header 'PC': 'nan'"),
]


@pytest.mark.parametrize("values, named", CASES)
def test_non_finite_numbers_refuse_the_file(tmp_path, capfd, values, named):
    path = write(tmp_path, **values)
    capfd.readouterr()
    lat = V.Lattice(path)
    err = capfd.readouterr().err
    assert lat.size() == 0
    assert ("error: " + named % path + " is not a finite number; the file is refused.\n") in err, err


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
