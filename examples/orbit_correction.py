"""Orbit correction of a misaligned FODO line.

A 1 GeV/c proton line of 30 FODO cells (thick quadrupoles, K1 = +-1.4 m^-2,
0.3 m long, 1.2 m drifts) carries a thin two-plane corrector and a BPM of
10 um resolution at the start of every cell. The quadrupoles are misaligned
by Gaussian offsets of 0.2 mm (cut at 2.5 sigma). The lattice measures its
response matrix on a one-particle probe (BPM noise off) and corrects the
orbit of a 2000-particle beam with a truncated SVD; the table compares the
rms orbit and the largest corrector strength before and after, for three
SVD cuts.
"""
import numpy as np

import Vireloc as V

PC, MP = 1000.0, V.cvar.protonmass
V.rng_set_seed(2026)


def line():
    lat = V.Lattice()
    for _ in range(30):
        lat.append(V.Corrector(0.0))
        lat.append(V.Bpm(0.0, 0.01))  # resolution in mm
        lat.append(V.Quadrupole(0.3, PC, 1.4))
        lat.append(V.Drift(1.2))
        lat.append(V.Quadrupole(0.3, PC, -1.4))
        lat.append(V.Drift(1.2))
    return lat


rng = np.random.default_rng(1)
X = np.column_stack([rng.normal(0, 0.5, (2000, 4)), np.zeros(2000), PC * (1 + rng.normal(0, 1e-4, 2000))])
beam = V.Bunch6d(MP, 1e10, 1.0, X)

misaligned = line()
misaligned.scatter_elements("quadrupole", 0.2, 0.2, 0.0, 0.0, 0.0, 0.0)
offsets = misaligned.get_elements_offsets()

print(f"{'cut':>8} {'rms x before':>13} {'rms y before':>13} {'rms x after':>12} {'rms y after':>12} {'max |S| (T mm)':>15}")
for cut in (1e-3, 0.05, 0.3):
    lat = line()
    lat.set_elements_offsets(offsets)  # the same misalignment every time
    lat.track(beam)
    before = lat.get_bpm_readings()
    lat.orbit_correction(beam, cut)
    after = lat.get_bpm_readings()
    rms = lambda o, k: np.sqrt(np.mean(o[:, k] ** 2))  # mm
    print(f"{cut:8.3g} {rms(before, 0):13.4f} {rms(before, 1):13.4f} {rms(after, 0):12.4f} {rms(after, 1):12.4f} "
          f"{np.abs(lat.get_correctors_strengths()).max():15.4f}")
