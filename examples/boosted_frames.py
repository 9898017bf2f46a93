"""Kinematics of a two-stage boost: velocities seen from moving frames.

A proton bunch moves with beta = 0.6 along z in the laboratory; inside its rest
frame a decay product leaves sideways with beta = 0.5. The table compares the
laboratory velocity from relativistic velocity addition with the one obtained
by boosting the product's four-velocity, and shows the time dilation of the
bunch's clock through the boost matrix.
"""
import numpy as np

import Vireloc as V

u = np.array([0.0, 0.0, 0.6])  # bunch velocity in the laboratory
print(f"{'angle/deg':>10} {'|v_lab| (addition)':>20} {'|v_lab| (boost)':>16}")
for angle_deg in (0, 30, 60, 90, 120, 180):
    a = np.radians(angle_deg)
    v_rest = 0.5 * np.array([np.sin(a), 0.0, np.cos(a)])
    v_lab = V.relativistic_velocity_addition(u, v_rest)[:, 0]
    # The same from the four-velocity: boost by -u takes the rest frame to the laboratory.
    g = 1 / np.sqrt(1 - v_rest @ v_rest)
    U = V.lorentz_boost(-u, np.concatenate([[g], g * v_rest]))[:, 0]
    print(f"{angle_deg:10d} {np.linalg.norm(v_lab):20.12f} {np.linalg.norm(U[1:] / U[0]):16.12f}")

L = V.lorentz_boost_matrix(u)
print("\nA tick of 1 ns in the bunch frame lasts", (np.linalg.inv(L) @ [V.cvar.ns, 0, 0, 0])[0] / V.cvar.ns, "ns in the laboratory")
