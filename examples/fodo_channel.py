"""A proton beam through a thin-lens FODO channel with a round aperture.

Half-cells of L = 2 m between thin quadrupoles of focal length f = 2.5 m give a
phase advance per cell of mu = 2 asin(L / 2f). The bunch starts matched at the
centre of a focusing lens (alpha = 0, beta = beta_max in x, beta_min in y), with
a 1 % momentum spread: the rms sizes stay put. The aperture scrapes the
Gaussian tails in the first cells, which shows in the transmission and in the
(normalised, rms) emittances. Lenses are applied as momentum kicks from a force
matrix; particles outside the 8 mm aperture get a NaN force row, which marks
them lost, and are removed after each lens.
"""
import numpy as np

import Vireloc as V

L, f, aperture = 2.0, 2.5, 8.0  # m, m, mm
P0, emitt, dp = 2000.0, 1.0, 0.01  # MeV/c, mm mrad (geometric, rms), relative
n_particles, n_cells = 200_000, 12

mu = 2 * np.arcsin(L / (2 * f))
beta_max = 2 * L * (1 + np.sin(mu / 2)) / np.sin(mu)
beta_min = 2 * L * (1 - np.sin(mu / 2)) / np.sin(mu)

rng = np.random.default_rng(2026)
M = np.empty((n_particles, 6))
for (col, beta) in ((0, beta_max), (2, beta_min)):
    M[:, col] = rng.normal(scale=np.sqrt(emitt * beta), size=n_particles)  # mm
    M[:, col + 1] = rng.normal(scale=np.sqrt(emitt / beta), size=n_particles)  # mrad
M[:, 4] = 0.0
M[:, 5] = P0 * (1 + dp * rng.normal(size=n_particles))
bunch = V.Bunch6d(V.cvar.protonmass, 1e10, 1.0, M)


def thin_lens(bunch, focal_x):
    """Kick of a thin quadrupole (focal_x > 0 focuses x, defocuses y) with an aperture."""
    X = bunch.get_phase_space("%x %y %Pc", "all")
    x, y, Pc = X.T
    beta = Pc / np.hypot(Pc, V.cvar.protonmass)
    F = np.zeros((len(x), 3))
    # Over one metre a force F (MeV/m) acts for 1/beta metres of c t and adds
    # F / beta MeV/c: dxp = -x / f (mrad, with x in mm and f in m).
    F[:, 0] = -beta * Pc * x / (1000 * focal_x)
    F[:, 1] = +beta * Pc * y / (1000 * focal_x)
    F[np.hypot(x, y) > aperture, 0] = np.nan
    bunch.kick(F, 1.0)
    bunch.remove_lost_particles()


print(f"phase advance per cell {np.degrees(mu):.1f} deg, beta_max {beta_max:.3f} m, beta_min {beta_min:.3f} m")
print(f"{'cell':>4} {'S/m':>6} {'sigma_x/mm':>11} {'sigma_y/mm':>11} {'enx/mm mrad':>12} {'eny/mm mrad':>12} {'alive':>7}")
S = 0.0
for cell in range(n_cells + 1):
    info = bunch.get_info()
    print(f"{cell:4d} {S:6.1f} {info.sigma_x:11.4f} {info.sigma_y:11.4f} {info.emitt_x:12.4f} {info.emitt_y:12.4f} {len(bunch):7d}")
    if cell == n_cells:
        break
    # Half a focusing lens starts the cell, so the table is sampled at its centre.
    thin_lens(bunch, 2 * f)
    bunch.drift(L)
    thin_lens(bunch, -f)
    bunch.drift(L)
    thin_lens(bunch, 2 * f)
    S += 2 * L
    bunch.set_S(S)
