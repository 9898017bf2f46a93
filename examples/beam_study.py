"""Two generated beams: a matched proton beam through a FODO beam line, and a
photo-cathode electron bunch.

1. A FODO line of thick quadrupoles and drifts is built as a Lattice (cells of
   4.4 m: half a focusing quadrupole, a drift, a defocusing quadrupole, a
   drift, half a focusing quadrupole). Its periodic Twiss functions are
   computed here in NumPy from the closed-form thick-quadrupole matrices, a
   2 GeV/c proton beam is generated matched to them (once from pseudo-random,
   once from quasi-random Halton numbers) and tracked through 12 cells with an
   8 mm aperture in every quadrupole. The transport table, sampled after every
   element, gives the beam sizes and the beta functions along the line, which
   are compared with the periodic solution propagated through each element.
2. A 100 pC electron bunch leaves a photo-cathode: a 10 ps flat-top laser
   pulse with 1 ps rise, a uniform 1 mm radius spot and isotropic emission
   with 0.55 eV excess energy. Its thermal emittance is compared with the
   textbook value sigma_x sqrt(2 E_kin / 3 m c^2).

Both bunches are saved as native bunch files and as SDDS, a table of their
statistics is printed, and the phase spaces and the beam sizes along the line
are plotted to PNG files (when matplotlib is installed). Output goes to the
folder named by the environment variable VIRELOC_STUDY_OUTPUT, "study_output"
by default.
"""
import os
from pathlib import Path

import numpy as np

import Vireloc as V

out = Path(os.environ.get("VIRELOC_STUDY_OUTPUT", "study_output"))
out.mkdir(parents=True, exist_ok=True)
V.rng_set_seed(2026)

# ---------------------------------------------------------------- protons
P0, emitt_geo, dp = 2000.0, 1.0, 1.0  # MeV/c, mm mrad (rms, geometric), permille
Lq, Ld, K1 = 0.4, 1.8, 1.1  # m, m, 1/m^2 (focusing strength of both quadrupoles)
aperture = 8e-3  # m, radius of every quadrupole
n_particles, n_cells = 200_000, 12
mp = V.cvar.protonmass


def quad_matrix(L, k):
    """Closed-form 2x2 matrix of a thick quadrupole of strength k (k > 0 focuses)."""
    if k == 0:
        return np.array([[1.0, L], [0.0, 1.0]])
    w = np.sqrt(abs(k))
    if k > 0:
        return np.array([[np.cos(w * L), np.sin(w * L) / w], [-w * np.sin(w * L), np.cos(w * L)]])
    return np.array([[np.cosh(w * L), np.sinh(w * L) / w], [w * np.sinh(w * L), np.cosh(w * L)]])


# The cell as (length, horizontal strength); the vertical plane sees -k.
cell = [(Lq / 2, K1), (Ld, 0.0), (Lq, -K1), (Ld, 0.0), (Lq / 2, K1)]
L_cell = sum(L for L, _ in cell)


def periodic_twiss(plane):
    M = np.eye(2)
    for L, k in cell:
        M = quad_matrix(L, plane * k) @ M
    mu = np.arccos(np.trace(M) / 2)
    beta = M[0, 1] / np.sin(mu)
    alpha = (M[0, 0] - M[1, 1]) / (2 * np.sin(mu))
    return mu, beta, alpha


def propagate_beta(beta, alpha, plane):
    """Beta function after every element of n_cells cells, from the matrices."""
    gamma = (1 + alpha ** 2) / beta
    T = np.array([[beta, -alpha], [-alpha, gamma]])
    betas = [beta]
    for _ in range(n_cells):
        for L, k in cell:
            M = quad_matrix(L, plane * k)
            T = M @ T @ M.T
            betas.append(T[0, 0])
    return np.array(betas)


mu_x, beta_x0, alpha_x0 = periodic_twiss(+1)
mu_y, beta_y0, alpha_y0 = periodic_twiss(-1)

# The beam line: thick quadrupoles normalised to the reference momentum per charge.
fodo = V.Lattice()
for _ in range(n_cells):
    for L, k in cell:
        if k == 0:
            fodo.append(V.Drift(L))
        else:
            q = V.Quadrupole(L, P0, k)
            q.set_aperture(aperture)
            fodo.append(q)

twiss = V.Bunch6d_twiss()
twiss.emitt_x = twiss.emitt_y = emitt_geo * P0 / mp  # normalised
twiss.beta_x, twiss.alpha_x = beta_x0, alpha_x0
twiss.beta_y, twiss.alpha_y = beta_y0, alpha_y0
twiss.sigma_t = 300.0  # mm/c
twiss.sigma_pt = dp
protons_in = V.Bunch6d(mp, 1e11, 1.0, P0, twiss, n_particles)
protons_qr_in = V.Bunch6d.QR(mp, 1e11, 1.0, P0, twiss, n_particles)
protons_in.save(str(out / "protons_start.dat"))
protons_in.save_as_sdds_file(str(out / "protons_start.sdds"), "matched proton beam at the FODO entrance")

print(f"FODO line: {fodo}, phase advance {np.degrees(mu_x):.1f} / {np.degrees(mu_y):.1f} deg per cell, "
      f"periodic beta_x {beta_x0:.3f} m, beta_y {beta_y0:.3f} m at the cell ends")
columns = "%S %sigma_x %sigma_y %beta_x %beta_y %emitt_x %emitt_y %N"
protons_qr = fodo.track(protons_qr_in)
table_qr = fodo.get_transport_table(columns)  # one bunch: one matrix, a row per sample
protons = fodo.track(protons_in)
table = fodo.get_transport_table(columns)
lost = fodo.get_lost_particles()
S, sx, sy, bx, by, ex, ey, alive = table.T
bx_model = propagate_beta(beta_x0, alpha_x0, +1)
by_model = propagate_beta(beta_y0, alpha_y0, -1)

print(f"{'cell':>4} {'S/m':>6} {'sigma_x/mm':>11} {'sigma_y/mm':>11} {'beta_x/m':>9} {'model':>7} "
      f"{'beta_y/m':>9} {'model':>7} {'enx':>8} {'alive/%':>8}")
for row in range(0, len(S), len(cell)):  # the cell ends: the centres of the focusing quadrupoles
    print(f"{row // len(cell):4d} {S[row]:6.1f} {sx[row]:11.4f} {sy[row]:11.4f} {bx[row]:9.4f} "
          f"{bx_model[row]:7.4f} {by[row]:9.4f} {by_model[row]:7.4f} {ex[row]:8.4f} {100 * alive[row] / alive[0]:8.2f}")
for name, t in (("random", table), ("Halton", table_qr)):
    dev = max(np.max(np.abs(t[:, 3] / bx_model - 1)), np.max(np.abs(t[:, 4] / by_model - 1)))
    print(f"{name:>7} beam: largest deviation of the tracked beta functions from the model "
          f"{100 * dev:.2f} % over {len(S)} samples")
in_first_cell = np.count_nonzero(lost[:, 6] < L_cell)
print(f"{len(lost)} particles of the random beam lost at the quadrupole apertures, "
      f"{in_first_cell} of them in the first cell (the Gaussian tails beyond {1e3 * aperture:.0f} mm)")
protons.save(str(out / "protons_end.dat"))
protons.save_as_sdds_file(str(out / "protons_end.sdds"), "proton beam after the FODO line")
start_phase_space = protons_in.get_phase_space("%x %xp %y %yp")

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
for name, bunch in (("protons, random", protons_in),
                    ("protons, Halton", protons_qr_in),
                    ("Halton after FODO", protons_qr),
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
    # A random subset: quasi-random beams are ordered, so every k-th particle would draw stripes.
    pick = np.random.default_rng(1).permutation
    fig, ax = plt.subplots(1, 3, figsize=(14, 4.2))
    for M, label in ((start_phase_space, "entrance"), (end_phase_space, f"after {n_cells} cells")):
        M = M[pick(len(M))[:10_000]]
        ax[0].plot(M[:, 0], M[:, 1], ",", label=label)
        ax[1].plot(M[:, 2], M[:, 3], ",", label=label)
    ax[0].set(xlabel="x / mm", ylabel="x' / mrad", title="protons, horizontal")
    ax[1].set(xlabel="y / mm", ylabel="y' / mrad", title="protons, vertical")
    for a in ax[:2]:
        a.legend(markerscale=20, loc="upper right")
    E = e_phase_space[pick(len(e_phase_space))[:20_000]]
    ax[2].plot(E[:, 0], 1e3 * E[:, 1], ",")
    ax[2].set(xlabel="X / mm", ylabel="Px / keV/c", title="electrons at the cathode")
    fig.tight_layout()
    fig.savefig(out / "phase_space.png", dpi=120)

    fig, ax = plt.subplots(1, 2, figsize=(12, 4))
    ax[0].plot(S, sx, label="sigma_x")
    ax[0].plot(S, sy, label="sigma_y")
    ax[0].set(xlabel="S / m", ylabel="rms size / mm", title="proton beam sizes from the transport table")
    ax[1].plot(S, bx, "o", ms=3, label="beta_x tracked")
    ax[1].plot(S, by, "o", ms=3, label="beta_y tracked")
    ax[1].plot(S, bx_model, "-", lw=1, label="beta_x periodic solution")
    ax[1].plot(S, by_model, "-", lw=1, label="beta_y periodic solution")
    ax[1].set(xlabel="S / m", ylabel="beta / m", title="beta functions")
    for a in ax:
        a.legend(loc="lower left", fontsize=7, ncol=2)
    fig.tight_layout()
    fig.savefig(out / "fodo_line.png", dpi=120)
    print(f"plots written to {out / 'phase_space.png'} and {out / 'fodo_line.png'}")
print(f"bunch files (native .dat and SDDS) written to {out}/")
