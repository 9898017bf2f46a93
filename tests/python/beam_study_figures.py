"""What examples/beam_study.py prints, checked against references computed
here: the FODO cell's periodic solution from the elements' matrices, the
emittance asked for, the thermal emittance of a uniform spot, the on-axis
field of a current sheet, the forward wave of the booster, and the CSDA
range of 100 MeV protons in water (NIST PSTAR, 7.718 g/cm^2).

The tolerances hold for the full study and for its quick form
(VIRELOC_STUDY_QUICK=1, a tenth of the particles); the figures measured on
both are beside them. Used by tests/python/test_examples.py (the quick form)
and by scripts/test.sh on the full study's output:

    python3 tests/python/beam_study_figures.py log.txt
"""
import math
import re
import sys

import numpy as np
from scipy.linalg import expm

NUMBER = r"[-+]?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?"
PROTON, ELECTRON = 938.27208816, 0.51099895  # MeV, CODATA 2018


def rows(text, columns):
    """The lines of text that are exactly `columns` numbers, as an array."""
    out = []
    for line in text.splitlines():
        fields = line.split()
        if len(fields) == columns and all(re.fullmatch(NUMBER, f) for f in fields):
            out.append([float(f) for f in fields])
    return np.array(out)


def number(text, before, after=""):
    """The number between the two pieces of text."""
    found = re.search(re.escape(before) + rf"\s*({NUMBER})\s*" + re.escape(after), text)
    assert found, f"no number after {before!r} in the study's output"
    return float(found.group(1))


def close(value, reference, rel, what):
    assert abs(value / reference - 1) <= rel, f"{what}: {value} against {reference} (more than {100 * rel:g} % off)"


def fodo_periodic_beta(Lq=0.4, Ld=1.8, K1=1.1):
    """Phase advance (deg) and beta (m) at the cell end (centre of the
    focusing quadrupole) for each plane: each element's matrix is the
    exponential of its Hill equation x'' = -k x over its length."""
    out = []
    for plane in (+1, -1):
        M = np.eye(2)
        for L, k in [(Lq / 2, K1), (Ld, 0.0), (Lq, -K1), (Ld, 0.0), (Lq / 2, K1)]:
            M = expm(L * np.array([[0.0, 1.0], [-plane * k, 0.0]])) @ M
        mu = math.acos(np.trace(M) / 2)
        out.append((math.degrees(mu), M[0, 1] / math.sin(mu)))
    return out


def check_fodo(text):
    text = text.split("photo-injector:")[0]
    (mu_x, beta_x), (mu_y, beta_y) = fodo_periodic_beta()
    assert number(text, "phase advance") == round(mu_x, 1)
    assert number(text, f"phase advance {mu_x:.1f} /") == round(mu_y, 1)
    close(number(text, "periodic beta_x"), beta_x, 2e-4, "periodic beta_x")  # 7.800 m
    close(number(text, "beta_y"), beta_y, 2e-4, "periodic beta_y")  # 3.013 m
    table = rows(text, 10)
    cell, S, sx, sy, bx, bx_model, by, by_model, enx, alive = table.T
    np.testing.assert_array_equal(cell, np.arange(13))
    np.testing.assert_allclose(S, 4.4 * cell, atol=0.05)
    np.testing.assert_allclose(bx_model, beta_x, atol=1e-4)
    np.testing.assert_allclose(by_model, beta_y, atol=1e-4)
    # The tracked beta functions follow the periodic solution: the sampling
    # of the start and the losses at the 8 mm apertures, which cut the tails,
    # keep them within 2.6 % (measured 2.61 / 2.35 % full, 2.57 / 2.37 % quick).
    for name in ("random", "Halton"):
        assert number(text, f"{name} beam: largest deviation of the tracked beta functions from the model") < 3.5
    assert np.all(np.abs(bx / beta_x - 1) < 0.035) and np.all(np.abs(by / beta_y - 1) < 0.035)
    # The beam starts with the emittance asked for, 1 mm mrad geometric at
    # 2 GeV/c, and sizes sqrt(eps beta) (0.1 % off full, 0.2 % quick).
    asked = 1.0 * 2000.0 / PROTON
    close(number(text, "requested proton emittance"), asked, 1e-4, "requested emittance")
    close(enx[0], asked, 1e-4, "emittance at the start")
    close(sx[0], math.sqrt(beta_x), 0.01, "sigma_x at the start")
    close(sy[0], math.sqrt(beta_y), 0.01, "sigma_y at the start")
    # The apertures take the tails (3.6 % in all), more than a third of
    # them in the first cell; the emittance falls with them and nothing is
    # lost once the tails are gone.
    assert np.all(np.diff(alive) <= 0) and 95.0 < alive[-1] < 98.0
    assert np.all(np.diff(enx) <= 1e-4) and enx[-1] > 0.9 * asked
    lost = re.search(rf"({NUMBER}) particles of the random beam lost at the quadrupole apertures, ({NUMBER}) of them in "
                     rf"the first cell", text)
    n = int(re.search(r"protons, random\s+(\d+)", text).group(1))
    close(float(lost.group(1)), n * (1 - alive[-1] / 100), 0.01, "particles lost")
    assert float(lost.group(1)) / 3 < float(lost.group(2)) < float(lost.group(1))


def check_cathode(text):
    # A uniform spot of radius 1 mm has sigma = R / 2, and isotropic emission
    # with 0.55 eV the thermal emittance sigma_x sqrt(2 E / 3 m c^2): measured
    # 0.4235 mm mrad (to 1e-4 of it, full and quick).
    line = re.search(rf"electrons at cathode\s+\d+\s+({NUMBER})\s+({NUMBER})\s+({NUMBER})\s+({NUMBER})", text)
    sx, sy, ex, ey = (float(v) for v in line.groups())
    close(sx, 0.5, 0.01, "cathode sigma_x")
    close(sy, 0.5, 0.01, "cathode sigma_y")
    thermal = 1e3 * sx * math.sqrt(2 * 0.55e-6 / (3 * ELECTRON))
    close(ex, thermal, 0.01, "thermal emittance in x")
    close(ey, thermal, 0.01, "thermal emittance in y")
    close(number(text, "thermal emittance of the cathode sigma_x sqrt(2 E / 3 mc^2) ="), thermal, 1e-3,
          "thermal emittance printed")


def check_injector(text):
    part = text.split("photo-injector:")[1].split("protons in water")[0]
    # The gun: the tracked energy is the on-axis integration's (3.7839 and
    # 3.7842 MeV), below the field integral.
    tracked = float(re.search(rf"({NUMBER}) MeV tracked, ({NUMBER}) MeV on the axis", part).group(1))
    on_axis = float(re.search(rf"({NUMBER}) MeV on the axis", part).group(1))
    close(tracked, on_axis, 1e-3, "gun energy")
    assert tracked < number(part, "below the field integral")
    # The booster on crest: the forward wave of 25 MV/m over 0.45 m gives
    # a1 L / 2 = 5.625 MeV at v = c (measured 5.613).
    close(number(part, "gain"), 25.0 * 0.45 / 2, 0.01, "booster gain")
    n = int(re.search(r"(\d+) macro-particles", part).group(1))
    assert int(re.search(r"(\d+) of \d+ electrons at the end", part).group(1)) == n
    # The 0.5 mm spot's thermal emittance (sigma 0.25 mm): 0.2118 mm mrad.
    thermal = 1e3 * 0.25 * math.sqrt(2 * 0.55e-6 / (3 * ELECTRON))
    close(number(part, "thermal emittance on the cathode sigma_x sqrt(2 E / 3 mc^2) ="), thermal, 0.01,
          "injector thermal emittance")
    line = rows(part.split("at the end:")[0], 10)
    z, sx, enx, eny, sz, sx_sc, enx_sc, eny_sc, sz_sc, K = line.T
    # Without space charge the beam leaves the solenoid with its thermal
    # emittance and the cathode field's term (0.218 against 0.212 mm mrad),
    # and keeps it down the line; space charge lengthens the bunch and
    # grows its emittance; the booster adds its gain.
    end = len(z) - 1
    assert abs(enx[end] / thermal - 1) < 0.06 and np.ptp(enx[z >= 0.8]) < 0.002
    assert np.all(sz_sc > sz) and enx_sc[end] > 2 * enx[end]
    close(K[end], tracked + number(part, "gain"), 0.01, "energy at the end")
    # The solenoid scan: B_c on the cathode is the current sheet's on-axis
    # field 0.15 m before its entrance (radius 0.05 m, length 0.2 m), and
    # the model the B = 0 emittance and e B_c sigma^2 / (2 m c) in quadrature.
    scan = []  # B, B_c, enx at 0.8 m, model; a row without a waist says "none"
    for line in part.split("sigma_x/mm at end")[1].splitlines():
        fields = [f for f in line.split() if f != "none"]
        if len(fields) in (8, 10) and all(re.fullmatch(NUMBER, f) for f in fields):
            scan.append([float(f) for f in fields[:4]])
    B, Bc, e_exit, model = np.array(scan).T
    np.testing.assert_allclose(B, [0.0, 0.10, 0.14, 0.16, 0.17, 0.18, 0.20])
    a, z1, z2 = 0.05, 0.15, 0.35
    sheet = 1e3 * B / 2 * (z2 / math.hypot(z2, a) - z1 / math.hypot(z1, a))
    np.testing.assert_allclose(Bc, sheet, atol=2e-3)  # printed to 1e-3 mT
    cathode = 0.5 * 299.792458 / ELECTRON * 1e-3 * Bc * 0.25**2
    np.testing.assert_allclose(model, np.hypot(e_exit[0], cathode), atol=2e-4)
    # Measured: within 6.3 % (the 0.10 T row; 3 % elsewhere), full and quick.
    assert np.all(np.abs(e_exit / model - 1) < 0.07)


def check_water(text):
    part = text.split("protons in water")[1]
    stopped = re.search(r"stopped (\d+) of (\d+)", part)
    assert stopped.group(1) == stopped.group(2)
    # The median depth against the CSDA range of 100 MeV protons in water,
    # 7.718 g/cm^2 (NIST PSTAR): measured 7.770 cm (+0.7 %), full and quick;
    # the range of the study's own mean stopping power 7.776 cm.
    median = number(part, "median depth", "cm")
    close(median, 7.718, 0.015, "median depth")
    close(number(part, "range of the mean stopping power", "cm"), 7.718, 0.015, "range of the mean stopping power")
    close(median, number(part, "range of the mean stopping power", "cm"), 0.005, "median depth against the mean range")
    # Bohr's straggling for water, 1.1-1.2 % of the range: measured 1.09 %.
    straggling = number(part, "mm =", "% of the range")
    assert 0.95 < straggling < 1.3


def check(text):
    check_fodo(text)
    check_cathode(text)
    check_injector(text)
    check_water(text)


if __name__ == "__main__":
    with open(sys.argv[1]) as f:
        check(f.read())
    print("main example: its figures agree with their references")
