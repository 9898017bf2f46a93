"""Lattices and transfer lines read from twiss-table files: element kinds,
signs as the optics program has them, the tracked transfer matrix against
closed-form element matrices, headers, quotes, refused files."""
import math
from pathlib import Path

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
PC = 1000.0  # MeV/c
FIXTURES = Path(__file__).resolve().parents[1] / "data"

COLUMNS = ["NAME", "KEYWORD", "S", "L", "K0L", "K0SL", "K1L", "K1SL", "K2L", "ANGLE", "E1", "E2", "HKICK",
           "VKICK", "KSI", "TILT", "VOLT", "LAG", "FREQ", "HARMON", "BETX"]


def row(name, keyword, **values):
    quoted = [f'"{name}"', f'"{keyword}"']
    return " " + " ".join(quoted + [repr(float(values.get(c, 0.0))) for c in COLUMNS[2:]])


def write(tmp_path, lines, name="line.tfs"):
    p = tmp_path / name
    p.write_text("\n".join(lines) + "\n")
    return str(p)


def header(pc=1.0, extra=()):
    return ['@ NAME             %05s "TWISS"',
            f"@ PC               %le {pc}",
            "@ CHARGE           %le 1",
            f"@ MASS             %le {MP / 1000}",
            *extra,
            "* " + " ".join(COLUMNS),
            "$ " + " ".join(["%s", "%s"] + ["%le"] * (len(COLUMNS) - 2))]


def track_matrix(lat, Pc=PC, eps=1e-3):
    """The 4x4 transfer matrix (mm, mrad) by central differences of tracked particles."""
    X = np.zeros((9, 6))
    X[:, 5] = Pc
    for j in range(4):
        X[1 + 2 * j, j] = eps
        X[2 + 2 * j, j] = -eps
    out = lat.track(V.Bunch6d(MP, 1.0, 1.0, X)).get_phase_space("%x %xp %y %yp")
    return np.column_stack([(out[1 + 2 * j] - out[2 + 2 * j]) / (2 * eps) for j in range(4)]), out[0]


# ---- closed forms (x, x', y, y'; m and rad, equal to mm and mrad) ----

def blocks(h, v):
    M = np.zeros((4, 4))
    M[:2, :2], M[2:, 2:] = h, v
    return M


def drift(L):
    d = np.array([[1.0, L], [0.0, 1.0]])
    return blocks(d, d)


def focus(L, k):
    if k > 0:
        s = math.sqrt(k)
        return np.array([[math.cos(s * L), math.sin(s * L) / s], [-s * math.sin(s * L), math.cos(s * L)]])
    s = math.sqrt(-k)
    return np.array([[math.cosh(s * L), math.sinh(s * L) / s], [s * math.sinh(s * L), math.cosh(s * L)]])


def quad(L, k):
    return blocks(focus(L, k), focus(L, -k))


def rotation(theta):
    """From the line's axes to those of an element rolled by theta (x towards y)."""
    c, s = math.cos(theta), math.sin(theta)
    return np.array([[c, 0, s, 0], [0, c, 0, s], [-s, 0, c, 0], [0, -s, 0, c]])


def sbend(L, angle, e1, e2):
    h = angle / L
    body = blocks(np.array([[math.cos(angle), math.sin(angle) / h], [-h * math.sin(angle), math.cos(angle)]]),
                  np.array([[1.0, L], [0.0, 1.0]]))
    def edge(e):
        return blocks(np.array([[1.0, 0.0], [h * math.tan(e), 1.0]]), np.array([[1.0, 0.0], [-h * math.tan(e), 1.0]]))
    return edge(e2) @ body @ edge(e1)


def skew_thin(k1sl):
    M = np.eye(4)
    M[1, 2] = k1sl  # the optics program's convention: x' += K1SL y, y' += K1SL x
    M[3, 0] = k1sl
    return M


def solenoid(L, ksi):
    K = ksi / L / 2
    C, S = math.cos(K * L), math.sin(K * L)
    return np.array([[C * C, S * C / K, S * C, S * S / K],
                     [-K * S * C, C * C, -K * S * S, S * C],
                     [-S * C, -S * S / K, C * C, S * C / K],
                     [K * S * S, -S * C, -K * S * C, C * C]])


def test_transfer_matrix_of_a_file_against_closed_forms(tmp_path, capsys):
    tilt = 0.3
    lines = header() + [
        row("START", "MARKER"),
        row("D1", "DRIFT", L=1.0),
        row("QF", "QUADRUPOLE", L=0.5, K1L=0.4),
        row("QT", "QUADRUPOLE", L=0.4, K1L=-0.3, TILT=tilt),
        row("B1", "SBEND", L=1.0, ANGLE=0.1, E1=0.05, E2=0.02),
        row("B2", "RBEND", L=1.0, ANGLE=0.1, E1=0.06, E2=0.04),
        row("SK", "MULTIPOLE", K1SL=0.05),
        row("SOL", "SOLENOID", L=1.0, KSI=0.3),
        row("D2", "DRIFT", L=0.5),
        row("M1", "MONITOR"),
    ]
    lat = V.Lattice(write(tmp_path, lines))
    assert capsys.readouterr().err == ""
    names = [e.get_name() for e in lat]
    assert names == ["START", "D1", "QF", "QT", "B1", "B2", "SK", "SOL", "D2", "M1"]
    kinds = [type(e).__name__ for e in lat]
    assert kinds == ["Drift", "Drift", "Quadrupole", "Quadrupole", "SBend", "SBend", "Multipole", "Solenoid",
                     "Drift", "Bpm"]

    a = 0.1
    expected = np.eye(4)
    for m in [drift(1.0), quad(0.5, 0.8),
              rotation(-tilt) @ quad(0.4, -0.75) @ rotation(tilt),
              sbend(1.0, a, 0.05, 0.02), sbend(1.0, a, 0.06, 0.04),
              skew_thin(0.05), solenoid(1.0, 0.3), drift(0.5)]:
        expected = m @ expected
    M, ref = track_matrix(lat)
    np.testing.assert_allclose(M, expected, rtol=0, atol=1e-6)
    np.testing.assert_allclose(ref, 0.0, atol=1e-9)
    # A rectangular bend's row holds its arc length and its whole face angles.
    assert lat[4].get_length() == 1.0 and lat[5].get_length() == 1.0


def file_columns(path):
    """The data rows of a twiss table as dicts of column name to text."""
    lines = path.read_text().splitlines()
    names = next(l for l in lines if l.startswith("*")).split()[1:]
    return [dict(zip(names, l.split())) for l in lines if l.startswith(" ")]


def twiss_after(M, beta, alpha):
    """beta, alpha and the phase advance (units of 2 pi) after the 2x2 map M."""
    gamma = (1 + alpha ** 2) / beta
    b = M[0, 0] ** 2 * beta - 2 * M[0, 0] * M[0, 1] * alpha + M[0, 1] ** 2 * gamma
    a = -M[0, 0] * M[1, 0] * beta + (M[0, 0] * M[1, 1] + M[0, 1] * M[1, 0]) * alpha - M[0, 1] * M[1, 1] * gamma
    return b, a, math.atan2(M[0, 1], M[0, 0] * beta - M[0, 1] * alpha) / (2 * math.pi)


def test_rectangular_bend_of_the_optics_program():
    # A 3 m line around a rectangular bend of 1.5 m and -0.08 rad, as the
    # optics program wrote it: its own length, the map of the bend built
    # directly, and the optics program's Twiss functions at the end.
    path = FIXTURES / "twiss_rbend_line.tfs"
    lat = V.Lattice(str(path))
    assert lat.get_length() == pytest.approx(3.0, abs=1e-9)
    bend = V.Lattice()
    bend.append(lat[2])
    direct = V.Lattice()
    direct.append(V.RBend(1.5, -0.08, PC))
    np.testing.assert_allclose(track_matrix(bend)[0], track_matrix(direct)[0], rtol=0, atol=1e-9)
    M = track_matrix(lat)[0]
    rows = file_columns(path)
    start, end = rows[0], rows[-1]
    for plane, (i, j) in (("X", (0, 2)), ("Y", (2, 4))):
        b, a, mu = twiss_after(M[i:j, i:j], float(start["BET" + plane]), float(start["ALF" + plane]))
        assert (b, a, mu) == pytest.approx((float(end["BET" + plane]), float(end["ALF" + plane]), float(end["MU" + plane])),
                                           rel=1e-8, abs=1e-9)


def test_kicks_and_skew_terms_deflect_as_in_the_optics_program(tmp_path):
    # Positive HKICK: +x'; positive VKICK and positive skew dipole K0SL: +y';
    # positive K0L: towards -x, like a positive bending angle.
    cases = [({"HKICK": 1e-3}, "KICKER", (1.0, 0.0)),
             ({"VKICK": 1e-3}, "KICKER", (0.0, 1.0)),
             ({"VKICK": -2e-3}, "VKICKER", (0.0, -2.0)),
             ({"K0SL": 1e-3}, "MULTIPOLE", (0.0, 1.0)),
             ({"K0L": 1e-3}, "MULTIPOLE", (-1.0, 0.0))]
    for values, keyword, (xp, yp) in cases:
        for charge, pc in ((1, 1.0), (-1, 1.0)):
            lines = header(pc, extra=[f"@ CHARGE %le {charge}"]) + [row("K", keyword, **values)]
            lat = V.Lattice(write(tmp_path, lines))
            X = np.array([[0.0, 0.0, 0.0, 0.0, 0.0, PC]])
            out = lat.track(V.Bunch6d(MP, 1.0, float(charge), X)).get_phase_space("%xp %yp")[0]
            np.testing.assert_allclose(out, (xp, yp), atol=1e-9, err_msg=f"{keyword} {values} charge {charge}")


def test_coefficients_and_strengths(tmp_path):
    lines = header(2.0) + [
        row("M", "MULTIPOLE", K0L=0.1, K1L=0.2, K1SL=0.3, K2L=0.4),
        row("S", "SEXTUPOLE", K2L=0.5),
        row("SOL", "SOLENOID", L=2.0, KSI=0.5),
    ]
    lat = V.Lattice(write(tmp_path, lines))
    knl = np.ravel(lat[0].get_KnL(2000.0))
    assert len(knl) == 21
    # The library's coefficient is the conjugate of the file's KnL + i KnSL.
    np.testing.assert_allclose(knl[:3], [0.1, 0.2 - 0.3j, 0.4])
    np.testing.assert_allclose(np.ravel(lat[1].get_KnL(2000.0)), [0, 0, 0.5])
    # B = (P/q) (KSI / L) / 299.792458 T, the field table following it.
    sol = lat[2]
    assert sol.get_KS(2000.0) == pytest.approx(0.25, rel=1e-14)
    E, B = sol.get_field(0.0, 0.0, 1000.0, 0.0)
    assert B[2] == pytest.approx(0.25 * 2000.0 / 299.792458, rel=1e-12)


def test_headers_anywhere_and_without_momentum(tmp_path, capsys):
    body = [row("QF", "QUADRUPOLE", L=0.5, K1L=0.4), row("D", "DRIFT", L=1.0)]
    with_pc = V.Lattice(write(tmp_path, header(1.0) + body, "a.tfs"))
    # The momentum header after the data still counts.
    h = header(1.0)
    late = V.Lattice(write(tmp_path, [h[0]] + h[2:] + body + [h[1]], "b.tfs"))
    capsys.readouterr()
    no_pc = V.Lattice(write(tmp_path, [h[0]] + h[2:] + body, "c.tfs"))
    assert 'gives no reference momentum (header "PC")' in capsys.readouterr().err
    assert math.isnan(no_pc[0].get_strength())  # unset, not 0
    M, _ = track_matrix(with_pc)
    for other in (late, no_pc):  # the second is completed from the reference particle
        np.testing.assert_allclose(track_matrix(other)[0], M, rtol=1e-12, atol=1e-12)
    assert M[1, 0] < -0.3  # focusing: a real quadrupole, not switched off


def test_columns_in_any_order_and_missing(tmp_path):
    lines = ["@ PC %le 1", "* L KEYWORD UNKNOWN NAME", "$ %le %s %s %s",
             ' 1.5 "DRIFT" whatever "A"', ' 0.5 "MONITOR" 7 "B"']
    lat = V.Lattice(write(tmp_path, lines))
    assert [(e.get_name(), type(e).__name__, e.get_length()) for e in lat] == [("A", "Drift", 1.5),
                                                                            ("B", "Bpm", 0.5)]
    # No KEYWORD column: drifts; no L: length 0.
    lat = V.Lattice(write(tmp_path, ["* NAME L", " X 2", " Y 3"]))
    assert [type(e).__name__ for e in lat] == ["Drift", "Drift"] and lat.get_length() == 5.0
    lat = V.Lattice(write(tmp_path, ["* NAME KEYWORD", " X QUADRUPOLE"]))
    assert lat.get_length() == 0.0


def test_unknown_keywords_and_thin_solenoids_become_drifts(tmp_path, capsys):
    lines = header() + [row("Q", "quadrupole", L=0.5), row("W", "WIGGLER\x07", L=2.0),
                        row("S", "SOLENOID", KSI=0.2)]
    capsys.readouterr()
    lat = V.Lattice(write(tmp_path, lines))
    err = capsys.readouterr().err
    assert "element type 'quadrupole' is not implemented - replacing it with a Drift." in err
    assert "element type 'WIGGLER\\x07' is not implemented" in err  # escaped
    assert "thin solenoids are not yet implemented, replacing the solenoid with a drift." in err
    assert [(type(e).__name__, e.get_name(), e.get_length()) for e in lat] == [
        ("Drift", "Q", 0.5), ("Drift", "W", 2.0), ("Drift", "S", 0.0)]


def test_rf_cavities(tmp_path, capsys):
    ring = ["@ LENGTH %le 100"]
    lines = header(1.0, extra=ring) + [row("C1", "RFCAVITY", L=0.5, VOLT=1.0, LAG=0.25, FREQ=500.0),
                                       row("C2", "RFCAVITY", L=0.5, VOLT=1.0, HARMON=10),
                                       row("C3", "RFCAVITY", L=0.0, VOLT=1.0, FREQ=500.0)]
    capsys.readouterr()
    lat = V.Lattice(write(tmp_path, lines))
    assert "thin RF cavities are not implemented, replacing the cavity 'C3' with a drift." in capsys.readouterr().err
    c1, c2, c3 = lat[0], lat[1], lat[2]
    assert type(c1).__name__ == "Pillbox_Cavity" and type(c3).__name__ == "Drift"
    assert [c.get_name() for c in lat.get_rf_elements()] == ["C1", "C2"]
    assert c1.get_frequency() == pytest.approx(500e6)
    assert c1.get_phid() == pytest.approx(0.0, abs=1e-12)
    assert c1.get_length() == pytest.approx(0.5)
    # Without FREQ: beta c HARMON / LENGTH, beta from PC and the mass.
    beta = PC / math.hypot(PC, MP)
    assert c2.get_frequency() == pytest.approx(beta * 299792458.0 * 10 / 100.0, rel=1e-12)


def test_refused_files(tmp_path, capsys, monkeypatch):
    """A file the reader refuses is an error naming what is wrong, never an
    empty lattice."""
    capsys.readouterr()
    with pytest.raises(ValueError, match="cannot open file '%s'." % (tmp_path / "missing.tfs")):
        V.Lattice(str(tmp_path / "missing.tfs"))
    # A row too short for its columns.
    p = write(tmp_path, ["* NAME KEYWORD L", ' "A" "DRIFT" 1', ' "B" "DRIFT"'])
    with pytest.raises(ValueError, match="line 3 of the file"):
        V.Lattice(p)
    p = write(tmp_path, [' "A" "DRIFT" 1', "* NAME KEYWORD L"])
    with pytest.raises(ValueError, match="holds data before the column names"):
        V.Lattice(p)
    assert capsys.readouterr().err == ""  # the error says it, once
    # "~" stands for HOME, by plain concatenation.
    write(tmp_path, ["* NAME L", " X 2"], "home.tfs")
    monkeypatch.setenv("HOME", str(tmp_path))
    assert V.Lattice("~/home.tfs").get_length() == 2.0
    with pytest.raises(ValueError, match="cannot open file '~/missing.tfs'."):
        V.TransferLine("~/missing.tfs", 1000.0)


def test_skew_quadrupole_rows_couple_as_in_the_optics_program(tmp_path, capsys):
    # A thin quadrupole row of K1L and K1SL kicks as the optics program's
    # thin multipole: px' = -K1L x + K1SL y, py' = K1L y + K1SL x (its
    # RMATRIX has R23 = +0.025 for K1SL = 0.025 alone).
    for K1L, K1SL in ((0.0, 0.025), (0.02, 0.01), (-0.03, 0.025)):
        lat = V.Lattice(write(tmp_path, header() + [row("SQ", "QUADRUPOLE", K1L=K1L, K1SL=K1SL)]))
        M, _ = track_matrix(lat)
        np.testing.assert_allclose([M[1, 0], M[1, 2], M[3, 0], M[3, 2]], [-K1L, K1SL, K1SL, K1L], atol=1e-9)
    # Thick: the same magnet written with its skew part or as a normal
    # quadrupole rolled by TILT (a roll of pi/4 turns a positive normal
    # quadrupole into a negative skew one).
    skew = V.Lattice(write(tmp_path, header() + [row("SQ", "QUADRUPOLE", L=0.5, K1SL=-0.04)]))
    tilted = V.Lattice(write(tmp_path, header() + [row("SQ", "QUADRUPOLE", L=0.5, K1L=0.04, TILT=math.pi / 4)]))
    np.testing.assert_allclose(track_matrix(skew)[0], track_matrix(tilted)[0], atol=1e-9)
    assert capsys.readouterr().err == ""


def test_columns_an_element_cannot_take_are_named(tmp_path, capsys):
    lat = V.Lattice(write(tmp_path, header() + [row("B1", "SBEND", L=1.0, ANGLE=0.1, K0L=0.1, K2L=0.3),
                                                row("D", "DRIFT", L=1.0),
                                                row("Q", "QUADRUPOLE", L=1.0, K1L=0.1, KSI=0.2)]))
    err = capsys.readouterr().err
    assert len(lat.get_sbends()) == 1
    assert "'K2L'" in err and "'B1'" in err and "'KSI'" in err and "'Q'" in err
    assert "'D'" not in err and "'K0L'" not in err and "'ANGLE'" not in err


def test_ring_coupled_by_a_tilted_or_a_skew_quadrupole_against_the_optics_program(tmp_path):
    # The optics program's twiss file of a 16-cell ring coupled by a 0.2 m
    # quadrupole K1 0.05 rolled by pi/4 (TILT), and the same ring with that
    # quadrupole written as K1SL = -K1L: both give its one-turn RMATRIX and
    # eigen-tunes.
    import json
    ref = json.loads((FIXTURES / "madx_coupled_ring.json").read_text())
    R = np.array(ref["one_turn_R_6x6_madx_units_m_rad_pt"])[:4, :4]
    text = (FIXTURES / "madx_coupled_ring.tfs").read_text().splitlines()
    names = next(l for l in text if l.startswith("*")).split()[1:]
    skew = []
    for l in text:
        if l.startswith(' "SQ"'):
            f = l.split()
            f[names.index("K1SL")], f[names.index("K1L")], f[names.index("TILT")] = "-0.01", "0", "0"
            l = " " + " ".join(f)
        skew.append(l)
    for lines in (text, skew):
        lat = V.Lattice(write(tmp_path, lines))
        M, _ = track_matrix(lat, Pc=100000.0, eps=1e-4)
        # Measured: 1.4e-12 (both forms).
        np.testing.assert_allclose(M, R, atol=1e-7)
        mu = np.sort(np.abs(np.angle(np.linalg.eigvals(M)))[::2] / (2 * math.pi))
        np.testing.assert_allclose(np.sort(1 - mu), sorted([ref["Q1"] % 1, ref["Q2"] % 1]), atol=1e-7)
