"""A solenoid focusing a cold electron beam, and its fringe field.

1. A parallel 5 MeV/c electron beam of 1 mm rms size enters a 0.2 m solenoid
   of 0.1 T. In the frame that turns with the Larmor angle the solenoid is a
   thick lens of strength k = eB/(2P), so a parallel beam comes to a point
   cos(kL)/(k sin(kL)) after the exit. The transport table through the drift
   that follows shows the waist there; a beam-position monitor at the end
   reads the off-axis centroid inverted through the focus and turned by the
   Larmor angle kL.
2. The same solenoid's on-axis field, tabulated from its current sheet with
   its fringes, against the closed form B/2 (e/hypot(R, e) - b/hypot(R, b)).

Prints two tables; nothing is written.
"""
import numpy as np

import Vireloc as V

P, L, B, R = 5.0, 0.2, 0.1, 0.03  # MeV/c, m, T, m
k = 0.5 * 299.792458 * B / P  # 1/m (electron charge -1 only turns the other way)
focus = np.cos(k * L) / (k * np.sin(k * L))

rng = np.random.default_rng(7)
n = 20_000
X = np.zeros((n, 6))
X[:, 0] = rng.normal(1.0, 1.0, n)  # mm: centred 1 mm off the axis
X[:, 2] = rng.normal(0.0, 1.0, n)
X[:, 5] = P
beam = V.Bunch6d(V.cvar.electronmass, 1e9, -1.0, X)

line = V.Lattice()
line.append(V.Solenoid(L, B, R))
for _ in range(40):
    line.append(V.Drift(focus / 20))
line.append(V.Bpm())
line.track(beam)

table = line.get_transport_table("%S %sigma_x %sigma_y %mean_x %mean_y")
print(f"parallel beam through a {L} m, {B} T solenoid; expected waist {focus:.4f} m after its exit")
print("   S (m)   sigma_x (mm)   sigma_y (mm)")
for S, sx, sy, _, _ in table[::4]:
    print(f"{S:8.4f} {sx:14.5f} {sy:14.5f}")
waist = table[np.argmin(table[:, 1]), 0] - L
print(f"smallest beam {waist:.4f} m after the exit")
x, y, t = np.ravel(line[len(line) - 1].get_reading())
turn = np.arctan2(-y, -x)  # undo the inversion through the focus; the start was on +x
print(f"monitor at the end: x = {x:.4f} mm, y = {y:.4f} mm: the centroid turned by {turn:.4f} rad,"
      f" k L = {k * L:.4f} (the sample mean is good to about 0.01 rad)\n")

s = V.Solenoid(L, B, R)
h, Rmm = 500 * L, 1000 * R
print("  z from centre (mm)   Bz table (T)   Bz closed form (T)")
for dz in (0.0, 50.0, 100.0, 130.0, 200.0, 400.0):
    _, Bf = s.get_field(0.0, 0.0, h + dz, 0.0)
    e, b = dz + h, dz - h
    print(f"{dz:20.1f} {np.ravel(Bf)[2]:14.6f} {B / 2 * (e / np.hypot(Rmm, e) - b / np.hypot(Rmm, b)):18.6f}")
