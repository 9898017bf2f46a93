"""TransferLine: the Twiss map between points of an optics table against an
independent NumPy construction, step counts, dispersion, chromaticity, time
of flight, the one-row form, files and refused tables."""
import json
import math
from pathlib import Path

import numpy as np
import pytest

import Vireloc as V

MP = 938.2720813
P0 = 1000.0
FIXTURES = Path(__file__).resolve().parents[1] / "data"


def twiss_matrix(b1, a1, b2, a2, dmu):
    """Map between two points from the normalising matrices, NumPy only."""
    def N(b, a):  # normalised to physical coordinates
        return np.array([[math.sqrt(b), 0.0], [-a / math.sqrt(b), 1.0 / math.sqrt(b)]])
    R = np.array([[math.cos(dmu), math.sin(dmu)], [-math.sin(dmu), math.cos(dmu)]])
    return N(b2, a2) @ R @ np.linalg.inv(N(b1, a1))


def table(n=9, length=20.0, dispersion=True):
    S = np.linspace(0.0, length, n) + 3.0  # S taken relative to the first row
    u = S - 3.0
    T = np.column_stack([S,
                         10 + 4 * np.sin(u / 3), 0.5 * np.cos(u / 4), u / 17.0,
                         6 + 2 * np.cos(u / 5), -0.3 * np.sin(u / 2), u / 23.0,
                         0.4 + 0.1 * np.sin(u / 6), 0.02 * np.cos(u / 7), 0.05 * u / length, 0.01 * np.ones(n)])
    return T if dispersion else T[:, :7]


def bunch(rows, Pc=P0):
    X = np.array(rows, dtype=float)
    if X.shape[1] == 4:
        X = np.column_stack([X, np.zeros(len(X)), np.full(len(X), Pc)])
    return V.Bunch6d(MP, 1.0, 1.0, X)


def run(line, b, nsteps=1):
    line.set_nsteps(nsteps)
    lat = V.Lattice()
    lat.append(line)
    return lat.track(b).get_phase_space("%x %xp %y %yp %t")


def test_map_between_the_table_ends_against_numpy():
    T = table(dispersion=False)
    line = V.TransferLine(T, P0)
    assert line.get_length() == pytest.approx(20.0)
    X0 = np.array([[1.0, 0.2, -0.5, 0.3], [0.0, -1.0, 2.0, 0.0]])
    out = run(line, bunch(X0))
    for plane, cols in ((0, (1, 2, 3)), (1, (4, 5, 6))):
        b, a, mu = (T[:, c] for c in cols)
        M = twiss_matrix(b[0], a[0], b[-1], a[-1], 2 * math.pi * (mu[-1] - mu[0]))
        np.testing.assert_allclose(out[:, 2 * plane:2 * plane + 2], X0[:, 2 * plane:2 * plane + 2] @ M.T, atol=1e-12)


@pytest.mark.parametrize("rows", [2, 3, 12])
def test_step_count_does_not_change_the_result(rows):
    T = table(rows)
    for delta in (0.0, 2e-3):
        line = V.TransferLine(T, P0)  # DQ = 0: maps of one table compose exactly
        b = bunch([[1.0, 0.2, -0.5, 0.3, 0.0, P0 * (1 + delta)], [0.3, -0.4, 0.1, 0.2, 1.0, P0 * (1 + delta)]])
        np.testing.assert_allclose(run(line, b, 1), run(line, b, 13), rtol=0, atol=1e-10)


def test_two_rows_interpolate_linearly():
    T = np.array([[0.0, 10.0, 0.0, 0.0, 5.0, 0.0, 0.0], [4.0, 20.0, 0.0, 0.1, 15.0, 0.0, 0.1]])
    line = V.TransferLine(T, P0)
    # Half the line: beta and mu half way between the rows.
    half = V.TransferLine(np.array([[0.0, 10.0, 0.0, 0.0, 5.0, 0.0, 0.0],
                                    [2.0, 15.0, 0.0, 0.05, 10.0, 0.0, 0.05]]), P0)
    b = bunch([[1.0, 0.0, 1.0, 0.0]])
    line.set_tt_nsteps(2)  # a table sample at the middle
    lat = V.Lattice()
    lat.append(line)
    lat.track(b)
    S, *mid = lat.get_transport_table("%S %mean_x %mean_xp")[1]
    assert S == 2.0
    np.testing.assert_allclose(mid, run(half, b)[0, :2], atol=1e-12)


def test_a_particle_on_the_dispersion_orbit_stays_on_it():
    T = table(7)
    delta = 3e-3
    for nsteps in (1, 5):
        line = V.TransferLine(T, P0)
        x0, xp0, y0, yp0 = 1000 * delta * T[0, 7:11]
        out = run(line, bunch([[x0, xp0, y0, yp0, 0.0, P0 * (1 + delta)]]), nsteps)[0]
        np.testing.assert_allclose(out[:4], 1000 * delta * T[-1, 7:11], rtol=1e-12, atol=1e-12)


def test_periodic_dispersion_of_a_file_below_the_ultra_relativistic_limit():
    # Four periodic cells at 1 GeV/c for protons, as the optics program wrote
    # them with its dispersion per PT: a particle of delta = 1e-5 started on
    # beta0 D delta comes back on it, through the transfer line of the file
    # and through the lattice of its magnets alike.
    path = FIXTURES / "twiss_fodo_bends_4cells.tfs"
    lines = path.read_text().splitlines()
    headers = {l.split()[1]: l.split()[3] for l in lines if l.startswith("@")}
    names = next(l for l in lines if l.startswith("*")).split()[1:]
    first = dict(zip(names, next(l for l in lines if l.startswith(" ")).split()))
    beta0 = float(headers["PC"]) / float(headers["ENERGY"])
    delta = 1e-5
    x0, xp0 = 1000 * beta0 * delta * float(first["DX"]), 1000 * beta0 * delta * float(first["DPX"])
    mass = 1000 * float(headers["MASS"])
    start = np.array([[x0, xp0, 0.0, 0.0, 0.0, P0 * (1 + delta)]])
    for element, rtol in ((V.TransferLine(str(path)), 1e-9), (V.Lattice(str(path)), 1e-4)):
        lat = V.Lattice()
        lat.append(element)
        out = lat.track(V.Bunch6d(mass, 1.0, 1.0, start)).get_phase_space("%x %xp %y %yp")[0]
        np.testing.assert_allclose(out, [x0, xp0, 0.0, 0.0], rtol=rtol, atol=1e-15)


def test_chromaticity_shifts_the_phase_with_momentum():
    # Equal optics at both ends and one full turn of phase: the identity on
    # momentum; off momentum a rotation by 2 pi DQ delta.
    T = np.array([[0.0, 8.0, 0.0, 0.0, 8.0, 0.0, 0.0], [5.0, 8.0, 0.0, 0.5, 8.0, 0.0, 0.5],
                  [10.0, 8.0, 0.0, 1.0, 8.0, 0.0, 1.0]])
    X0 = [[1.0, 0.1, -0.5, 0.05]]
    np.testing.assert_allclose(run(V.TransferLine(T, P0, 0.0, 0.0, 0.0), bunch(X0))[0, :4], X0[0], atol=1e-12)
    delta = 1e-3
    for DQ in (0.0, 2.5):
        out = run(V.TransferLine(T, P0, DQ, -DQ, 0.0), bunch([X0[0] + [0.0, P0 * (1 + delta)]]))[0]
        for plane, dq in ((0, DQ), (1, -DQ)):
            M = twiss_matrix(8.0, 0.0, 8.0, 0.0, 2 * math.pi * dq * delta)
            np.testing.assert_allclose(out[2 * plane:2 * plane + 2], M @ X0[0][2 * plane:2 * plane + 2], atol=1e-9)


def test_time_of_flight_and_momentum_compaction():
    T = table(5)
    L = T[-1, 0] - T[0, 0]
    beta = P0 / math.hypot(P0, MP)
    out = run(V.TransferLine(T, P0), bunch([[0.0, 0.0, 0.0, 0.0]]))
    assert out[0, 4] == pytest.approx(1000 * L / beta, rel=1e-14)
    delta, alfa = 1e-3, 0.02
    Pc = P0 * (1 + delta)
    D = 1000 * delta * T[0, 7:11]
    out = run(V.TransferLine(T, P0, 0.0, 0.0, alfa), bunch([[*D, 0.0, Pc]]))[0]
    beta_z = Pc / math.hypot(Pc, MP) * 1000 / math.hypot(out[1], out[3], 1000)
    assert out[4] == pytest.approx(1000 * L * (1 + alfa * delta) / beta_z, rel=1e-13)


def test_one_row_maps_from_the_entering_beam():
    rng = np.random.default_rng(5)
    n = 4000
    X = np.column_stack([rng.normal(0, 1.0, n), rng.normal(0, 0.2, n), rng.normal(0, 0.5, n),
                         rng.normal(0, 0.3, n)])
    X[:, 1] += -0.1 * X[:, 0]
    b = bunch(X)
    info = b.get_info()
    line = V.TransferLine(np.array([[7.0, 12.0, 0.5, 0.2, 9.0, -0.4, 0.3]]), P0)
    assert line.get_length() == 7.0
    out = run(line, b)
    for plane, (bb, ab, mu) in ((0, (12.0, 0.5, 0.2)), (1, (9.0, -0.4, 0.3))):
        ba, aa = (info.beta_x, info.alpha_x) if plane == 0 else (info.beta_y, info.alpha_y)
        M = twiss_matrix(ba, aa, bb, ab, 2 * math.pi * mu)
        np.testing.assert_allclose(out[:, 2 * plane:2 * plane + 2], X[:, 2 * plane:2 * plane + 2] @ M.T, atol=1e-9)


@pytest.mark.parametrize("rows", [[[1.0, 0.1, 0.2, -0.1]], [[1.0, 0.1, 0.2, -0.1], [-0.5, 0.3, 0.1, 0.2]]])
def test_one_row_refuses_a_beam_without_twiss_functions(rows, capsys):
    # One or two particles span no phase-space area: nothing to map from.
    line = V.TransferLine(np.array([[7.0, 12.0, 0.5, 0.2, 9.0, -0.4, 0.3]]), P0)
    b = bunch(rows)
    lat = V.Lattice()
    lat.append(line)
    capsys.readouterr()
    out = lat.track(b)
    err = capsys.readouterr().err
    assert f"its {len(rows)} good particles give none" in err and "tracking is interrupted" in err
    np.testing.assert_array_equal(out.get_phase_space("%x %xp %y %yp %t %Pc"), b.get_phase_space("%x %xp %y %yp %t %Pc"))
    assert out.get_ngood() == len(rows)


def test_file_rows_copies_and_refusals(tmp_path, capsys):
    p = tmp_path / "optics.tfs"
    p.write_text("\n".join([
        "@ PC %le 2.0", "@ DQ1 %le 1.5", "@ DQ2 %le -0.5", "@ ALFA %le 0.01", "@ OTHER %s x",
        "* NAME L BETX ALFX MUX BETY ALFY MUY DX S",
        "$ %s %le %le %le %le %le %le %le %le %le",
        ' "START" 0 10 0 0 5 0 0 0.1 99',
        ' "M" 0 11 0 0 6 0 0 0.1 99',       # a marker at the same S: dropped
        ' "A" 2.0 12 0.1 0.1 7 0 0.05 0.2 99',
        ' "B" 3.0 10 0 0.3 5 0 0.2 0.1 99']) + "\n")
    line = V.TransferLine(str(p))
    assert (line.get_P_ref(), line.get_DQ1(), line.get_DQ2(), line.get_ALFA()) == (2000.0, 1.5, -0.5, 0.01)
    assert line.get_nrows() == 3 and line.get_length() == 5.0  # S from the L column
    assert V.TransferLine(str(p), 1500.0).get_P_ref() == 1500.0
    # The same optics as a matrix.
    M = np.array([[0, 10, 0, 0, 5, 0, 0, 0.1], [2, 12, 0.1, 0.1, 7, 0, 0.05, 0.2], [5, 10, 0, 0.3, 5, 0, 0.2, 0.1]])
    from_matrix = V.TransferLine(M, 2000.0, 1.5, -0.5, 0.01)
    b = bunch([[1.0, 0.1, 0.2, -0.1, 0.0, 2010.0]])
    np.testing.assert_array_equal(run(line, b, 3), run(from_matrix, b, 3))
    copy = V.TransferLine(line)
    other = V.TransferLine()
    other.__assign__(line)
    for l in (copy, other):
        np.testing.assert_array_equal(run(l, b, 3), run(line, b, 3))

    capsys.readouterr()
    assert V.TransferLine(np.zeros((3, 6)), P0).get_length() == 0.0
    assert "TransferLine() requires a 7-to-11-column matrix as an input" in capsys.readouterr().err
    q = tmp_path / "bad.tfs"
    q.write_text("@ PC %le 1\n* NAME L BETX ALFX BETY ALFY MUY\n A 1 1 0 1 0 0\n")
    # A file refused is an error, not an empty table.
    with pytest.raises(ValueError, match="cannot read the twiss file .*: line 3 lacks the optics column.s. MUX "):
        V.TransferLine(str(q))
    q.write_text("* NAME L BETX ALFX MUX BETY ALFY MUY\n A 1 1 0 0 1 0 0\n A 1 1 0 0.1 1 0 0.1\n")
    with pytest.raises(ValueError, match="gives no reference momentum"):
        V.TransferLine(str(q))
    for pc in ("0", "-1", "abc"):
        q.write_text(f"@ PC %le {pc}\n* NAME L BETX ALFX MUX BETY ALFY MUY\n A 1 1 0 0 1 0 0\n")
        with pytest.raises(ValueError, match=f"line 1 of the file .*, header 'PC': '{pc}' is not"):
            V.TransferLine(str(q), 1000.0)
    q.write_text("@ PC %le 1\n* NAME L BETX ALFX MUX BETY ALFY MUY\n A 1 1 0 0 1 0 0\n A 1 0,5 0 0.1 1 0 0.1\n")
    with pytest.raises(ValueError, match="line 4 of the file .*, column 'BETX': '0,5' is not a number"):
        V.TransferLine(str(q))
    q.write_text("@ PC %le 1\n* NAME L BETX ALFX MUX BETY ALFY MUY\n A 1 1 0 0 1 0 0\n A -2 1 0 0.1 1 0 0.1\n")
    assert V.TransferLine(str(q)).get_length() == 0.0
    assert "TransferLine() requires positions S that grow from row to row." in capsys.readouterr().err


@pytest.mark.parametrize("pc, dq_per_pt, dq_per_delta", [
    # The optics program's DELTAP scan of a ring at 0.5 GeV/c gives
    # dQx/ddelta = 2.0477 where its twiss table writes DQ1 = 4.3542 per PT.
    (0.5, 4.3542, 2.0477),
    (100.0, -4.151619941023969, -4.151619941023969 * 100.0 / math.hypot(100.0, 0.9382720882)),
])
def test_chromaticity_of_a_file_is_per_delta_like_its_dispersion(tmp_path, pc, dq_per_pt, dq_per_delta):
    p = tmp_path / "ring.tfs"
    p.write_text("\n".join([
        f"@ PC %le {pc}", "@ MASS %le 0.9382720882", f"@ DQ1 %le {dq_per_pt}", f"@ DQ2 %le {-dq_per_pt}",
        "* NAME L BETX ALFX MUX BETY ALFY MUY",
        "$ %s %le %le %le %le %le %le %le",
        ' "START" 0 10 0 0 5 0 0',
        ' "END" 20 10 0 3.3 5 0 3.1']) + "\n")
    line = V.TransferLine(str(p))
    assert line.get_DQ1() == pytest.approx(dq_per_delta, abs=2e-4)
    assert line.get_DQ2() == pytest.approx(-dq_per_delta, abs=2e-4)


def one_turn_matrix(line, eps=1e-3):
    """The 4 x 4 transverse map (mm, mrad) of one pass, by central differences of tracking."""
    rows = [[0.0] * 5 + [100000.0]]
    for j in range(4):
        for s in (1, -1):
            r = [0.0] * 5 + [100000.0]
            r[[0, 1, 2, 3][j]] = s * eps
            rows.append(r)
    X = line.track(V.Bunch6d(MP, 1.0, 1.0, np.array(rows))).get_phase_space("%x %xp %y %yp")
    return np.column_stack([(X[1 + 2 * j] - X[2 + 2 * j]) / (2 * eps) for j in range(4)])


def test_a_coupled_file_carries_its_coupling_as_the_optics_program_does(capsys):
    # A ring coupled by a rolled quadrupole (ks 0.01): the optics program's
    # one-turn matrix, its eigen-tunes, and the exchange of x and y it makes.
    ref = json.loads((FIXTURES / "madx_coupled_ring.json").read_text())
    line = V.TransferLine(str(FIXTURES / "madx_coupled_ring.tfs"))
    assert capsys.readouterr().err == ""
    M = one_turn_matrix(line)
    R = np.array(ref["one_turn_R_6x6_madx_units_m_rad_pt"])[:4, :4]
    # Before: the x-y blocks (up to 0.28) were 0. Measured: 6.3e-9 (the file's ten digits).
    np.testing.assert_allclose(M, R, rtol=0, atol=1e-7)
    tunes = sorted(np.abs(np.angle(np.linalg.eigvals(M)))[::2] / (2 * math.pi))
    # Eigenvalues give a fractional tune q only as min(q, 1 - q).
    assert tunes == pytest.approx(sorted(min(q % 1, 1 - q % 1) for q in (ref["Q1"], ref["Q2"])), abs=1e-8)
    # What a user sees: x 1 mm turns into y over 100 turns as it does in the ring itself.
    lattice = V.Lattice(str(FIXTURES / "madx_coupled_ring.tfs"))
    paths = []
    for carrier in (line, lattice):
        b = V.Bunch6d(MP, 1.0, 1.0, np.array([[1.0, 0, 0, 0, 0, 100000.0]]))
        ys = []
        for _ in range(100):
            b = carrier.track(b)
            ys.append(b.get_phase_space("%y")[0, 0])
        paths.append(np.array(ys))
    assert np.abs(paths[1]).max() > 1.0  # about 1.12 mm (before, along the line: 0)
    np.testing.assert_allclose(paths[0], paths[1], rtol=0, atol=1e-5)  # measured 1.0e-7 mm
    V.TransferLine(str(FIXTURES / "twiss_fodo_bends_4cells.tfs"))
    assert capsys.readouterr().err == ""
