"""Two generated beams: a matched proton beam through a FODO channel, and a
photo-cathode electron bunch.

1. A 2 GeV/c proton beam is generated from Twiss parameters matched to a
   thin-lens FODO channel (half-cells of L = 2 m, focal length f = 2.5 m,
   phase advance mu = 2 asin(L / 2f) per cell), once from pseudo-random and
   once from quasi-random (Halton) numbers. The sample emittances reproduce
   the requested ones exactly; the channel keeps the rms sizes, while an
   8 mm aperture scrapes the Gaussian tails in the first cells.
2. A 100 pC electron bunch leaves a photo-cathode: a 10 ps flat-top laser
   pulse with 1 ps rise, a uniform 1 mm radius spot and isotropic emission
   with 0.55 eV excess energy. Its thermal emittance is compared with the
   textbook value sigma_x sqrt(2 E_kin / 3 m c^2).

Both bunches are saved as native bunch files and as SDDS, a table of their
statistics is printed, and the phase spaces are plotted to a PNG file (when
matplotlib is installed). Output goes to the folder named by the environment
variable VIRELOC_STUDY_OUTPUT, "study_output" by default.
"""
import os
from pathlib import Path

import numpy as np

import Vireloc as V

out = Path(os.environ.get("VIRELOC_STUDY_OUTPUT", "study_output"))
out.mkdir(parents=True, exist_ok=True)
V.rng_set_seed(2026)

# ---------------------------------------------------------------- protons
L, f, aperture = 2.0, 2.5, 8.0  # m, m, mm
P0, emitt_geo, dp = 2000.0, 1.0, 1.0  # MeV/c, mm mrad (rms, geometric), permille
n_particles, n_cells = 200_000, 12
mp = V.cvar.protonmass

mu = 2 * np.arcsin(L / (2 * f))
beta_max = 2 * L * (1 + np.sin(mu / 2)) / np.sin(mu)
beta_min = 2 * L * (1 - np.sin(mu / 2)) / np.sin(mu)

twiss = V.Bunch6d_twiss()
twiss.emitt_x = twiss.emitt_y = emitt_geo * P0 / mp  # normalised
twiss.beta_x, twiss.beta_y = beta_max, beta_min  # at the centre of a focusing lens
twiss.sigma_t = 300.0  # mm/c
twiss.sigma_pt = dp
protons = V.Bunch6d(mp, 1e11, 1.0, P0, twiss, n_particles)
protons_qr = V.Bunch6d.QR(mp, 1e11, 1.0, P0, twiss, n_particles)
protons.save(str(out / "protons_start.dat"))
protons.save_as_sdds_file(str(out / "protons_start.sdds"), "matched proton beam at the FODO entrance")
start_phase_space = protons.get_phase_space("%x %xp %y %yp")


def thin_lens(bunch, focal_x):
    """Kick of a thin quadrupole (focal_x > 0 focuses x, defocuses y) with an aperture."""
    x, y, Pc = bunch.get_phase_space("%x %y %Pc", "all").T
    beta = Pc / np.hypot(Pc, mp)
    F = np.zeros((len(x), 3))
    # A force F (MeV/m) acting over one metre of path lasts 1/beta metres of
    # c t and adds F / beta MeV/c: dxp = -x / f (mrad, with x in mm, f in m).
    F[:, 0] = -beta * Pc * x / (1000 * focal_x)
    F[:, 1] = +beta * Pc * y / (1000 * focal_x)
    F[np.hypot(x, y) > aperture, 0] = np.nan  # outside the aperture: lost
    bunch.kick(F, 1.0)
    bunch.remove_lost_particles()


print(f"FODO channel: phase advance {np.degrees(mu):.1f} deg per cell, "
      f"beta_max {beta_max:.3f} m, beta_min {beta_min:.3f} m")
print(f"{'cell':>4} {'S/m':>6} {'sigma_x/mm':>11} {'sigma_y/mm':>11} {'enx/mm mrad':>12} {'eny/mm mrad':>12} {'alive':>7}")
S = 0.0
for cell in range(n_cells + 1):
    info = protons.get_info()
    print(f"{cell:4d} {S:6.1f} {info.sigma_x:11.4f} {info.sigma_y:11.4f} "
          f"{info.emitt_x:12.4f} {info.emitt_y:12.4f} {len(protons):7d}")
    if cell == n_cells:
        break
    # Half a focusing lens starts and ends the cell, so the table is sampled at its centre.
    thin_lens(protons, 2 * f)
    protons.drift(L)
    thin_lens(protons, -f)
    protons.drift(L)
    thin_lens(protons, 2 * f)
    S += 2 * L
    protons.set_S(S)
protons.save(str(out / "protons_end.dat"))
protons.save_as_sdds_file(str(out / "protons_end.sdds"), "proton beam after the FODO channel")

# -------------------------------------------------------------- electrons
gun = V.Bunch6dT_Generator()
gun.species = "electron"
gun.q_total = 0.1  # nC
gun.cathode = True
gun.ref_ekin = 0.0  # MeV: particles start at rest apart from the emission energy
gun.dist_z, gun.lt, gun.rt = "plateau", 10e-3, 1e-3  # ns
gun.dist_x, gun.lx = "radial-uniform", 1.0  # mm radius
gun.dist_pz = gun.dist_px = gun.dist_py = "isotropic"
gun.le = 0.55e-3  # keV of excess energy
electrons = V.Bunch6dT(gun, 200_000)
electrons.save(str(out / "electrons_cathode.dat"))
electrons.save_as_sdds_file(str(out / "electrons_cathode.sdds"), "photo-cathode electron bunch")

# ------------------------------------------------------------ statistics
print()
print(f"{'bunch':<22} {'N':>7} {'sigma_x/mm':>10} {'sigma_y/mm':>10} {'enx/mm mrad':>12} {'eny/mm mrad':>12}")
for name, bunch in (("protons, random", V.Bunch6d(mp, 1e11, 1.0, P0, twiss, n_particles)),
                    ("protons, Halton", protons_qr),
                    ("protons after FODO", protons)):
    i = bunch.get_info()
    print(f"{name:<22} {len(bunch):7d} {i.sigma_x:10.4f} {i.sigma_y:10.4f} {i.emitt_x:12.5f} {i.emitt_y:12.5f}")
ie = electrons.get_info()
me = V.cvar.electronmass
thermal = 1e3 * ie.sigma_X * np.sqrt(2 * gun.le * 1e-3 / (3 * me))  # mm mrad
print(f"{'electrons at cathode':<22} {len(electrons):7d} {ie.sigma_X:10.4f} {ie.sigma_Y:10.4f} "
      f"{ie.emitt_x:12.5f} {ie.emitt_y:12.5f}")
print(f"requested proton emittance {twiss.emitt_x:.5f} mm mrad; "
      f"thermal emittance of the cathode sigma_x sqrt(2 E / 3 mc^2) = {thermal:.5f} mm mrad")

# ------------------------------------------------------------------ plot
try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    print("matplotlib is not installed: no plot (pip install matplotlib)")
else:
    end_phase_space = protons.get_phase_space("%x %xp %y %yp")
    e_phase_space = electrons.get_phase_space("%X %Px %Y")
    fig, ax = plt.subplots(1, 3, figsize=(14, 4.2))
    for M, label in ((start_phase_space, "entrance"), (end_phase_space, f"after {n_cells} cells")):
        ax[0].plot(M[::20, 0], M[::20, 1], ",", label=label)
        ax[1].plot(M[::20, 2], M[::20, 3], ",", label=label)
    ax[0].set(xlabel="x / mm", ylabel="x' / mrad", title="protons, horizontal")
    ax[1].set(xlabel="y / mm", ylabel="y' / mrad", title="protons, vertical")
    for a in ax[:2]:
        a.legend(markerscale=20, loc="upper right")
    ax[2].plot(e_phase_space[::10, 0], 1e3 * e_phase_space[::10, 1], ",")
    ax[2].set(xlabel="X / mm", ylabel="Px / keV/c", title="electrons at the cathode")
    fig.tight_layout()
    fig.savefig(out / "phase_space.png", dpi=120)
    print(f"phase-space plot written to {out / 'phase_space.png'}")
print(f"bunch files (native .dat and SDDS) written to {out}/")
