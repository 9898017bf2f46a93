"""Generated beams: a matched proton beam through a FODO beam line, a
photo-cathode electron bunch, and a photo-injector from the cathode to 9 MeV.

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
3. A photo-injector: a 100 pC bunch emitted over a 2 ps flat-top laser pulse
   from a 0.5 mm spot is tracked in time through a Volume holding a 1.6-cell
   2.998 GHz standing-wave gun (its on-axis field built here in NumPy, 100
   MV/m on the cathode, as a 1-D RF map) and a 0.17 T solenoid; the bunch
   recorded on the Volume's exit plane then goes s-based through a Lattice
   of drifts and a 9-cell booster. The gun's launch phase comes from an
   on-axis integration in NumPy, whose energy the tracking must reproduce;
   the booster is put on crest and its gain compared with a1 L / 2. Both
   transport tables give the emittance, the bunch length and the beam size
   along the line; a solenoid scan compares the emittance at the gun exit
   with the field-free one and the cathode term e B_c sigma_x^2 / (2 m c) in
   quadrature. The injector and the scan are tracked twice, without and with
   space charge (the particle-in-cell engine, with the cathode's image
   charges in the gun), and printed side by side.

The proton and cathode bunches are saved as native bunch files and as SDDS, a table of their
statistics is printed, and the phase spaces, the beam sizes along the FODO line
and the injector are plotted to PNG files (when matplotlib is installed). Output goes to the
folder named by the environment variable VIRELOC_STUDY_OUTPUT, "study_output"
by default. VIRELOC_STUDY_QUICK=1 runs the same study with a tenth of the
particles everywhere (a check of the study in a few seconds; its figures are
ten times noisier in the variance).
"""
import os
from pathlib import Path

import numpy as np

import Vireloc as V

out = Path(os.environ.get("VIRELOC_STUDY_OUTPUT", "study_output"))
out.mkdir(parents=True, exist_ok=True)
V.rng_set_seed(2026)
# A tenth of the particles in every bunch with VIRELOC_STUDY_QUICK=1.
scale = 10 if os.environ.get("VIRELOC_STUDY_QUICK", "0") not in ("", "0") else 1

# ---------------------------------------------------------------- protons
P0, emitt_geo, dp = 2000.0, 1.0, 1.0  # MeV/c, mm mrad (rms, geometric), permille
Lq, Ld, K1 = 0.4, 1.8, 1.1  # m, m, 1/m^2 (focusing strength of both quadrupoles)
aperture = 8e-3  # m, radius of every quadrupole
n_particles, n_cells = 200_000 // scale, 12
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
electrons = V.Bunch6dT(gun, 200_000 // scale)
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

# --------------------------------------------------------- photo-injector
# The gun: the on-axis field of a 1.6-cell standing-wave gun at 2.998 GHz,
# a 0.6 cell (cathode at its field maximum) and a full cell of half a
# wavelength, with a Gaussian fall-off into the beam pipe; E_gun on the
# cathode. Electrons leave the cathode when Ez < 0 there.
F_RF, E_gun = 2.998e9, 100e6  # Hz, V/m
lam = 299.792458e9 / F_RF  # mm
k_rf = 2 * np.pi / lam  # rad/mm (omega/c)
hz = 0.25  # mm
z_gun = np.arange(0.0, 100.0 + hz / 2, hz)  # mm
half, full = 0.3 * lam, 0.5 * lam
Ez_gun = E_gun * np.where(z_gun < half, -np.cos(np.pi * z_gun / (2 * half)),
                          np.where(z_gun < half + full / 2, np.sin(np.pi * (z_gun - half) / full),
                                   np.exp(-((z_gun - half - full / 2) / 12.0) ** 2)))
field_integral = 1e-6 * np.trapezoid(np.abs(Ez_gun), z_gun / 1000)  # MV: the bound of the energy gain


def on_axis_gain(phi, dt=0.05):
    """Kinetic energy (MeV) of an electron started at rest on the cathode at t = 0 in
    Ez(z) cos(omega t + phi), integrated here on the axis with RK4 in NumPy alone."""
    def rhs(y, t):
        return np.array([y[1] / np.hypot(me, y[1]),
                         -1e-9 * np.interp(y[0], z_gun, Ez_gun, right=0.0) * np.cos(k_rf * t + phi)])  # Q = -1
    y, t = np.array([0.0, 1e-6]), 0.0
    while y[0] < z_gun[-1] and t < 500.0:
        a = rhs(y, t)
        b = rhs(y + dt / 2 * a, t + dt / 2)
        c = rhs(y + dt / 2 * b, t + dt / 2)
        d = rhs(y + dt * c, t + dt)
        y, t = y + dt / 6 * (a + 2 * b + 2 * c + d), t + dt
        if y[0] < 0.0:  # pulled back onto the cathode
            return 0.0
    return np.hypot(me, y[1]) - me


scan = np.arange(-80.0, 21.0, 5.0)  # deg
gains = np.array([on_axis_gain(np.radians(p)) for p in scan])
phi_gun = scan[np.argmax(gains)]
gun_rf = V.RF_FieldMap_1d_CINT(Ez_gun.astype(complex), hz / 1000, -1, F_RF, 1)
gun_rf.set_t0(0.0)
gun_rf.set_phid(phi_gun)

# The laser: a 2 ps flat-top pulse (0.2 ps rise) on a 0.5 mm radius spot.
laser = V.Bunch6dT_Generator()
laser.species = "electron"
laser.q_total = 0.1  # nC
laser.cathode = True
laser.ref_ekin = 0.0
laser.dist_z, laser.lt, laser.rt = "plateau", 2e-3, 0.2e-3  # ns
laser.dist_x, laser.lx = "radial-uniform", 0.5  # mm
laser.dist_pz = laser.dist_px = laser.dist_py = "isotropic"
laser.le = 0.55e-3  # keV
n_injector, n_scan = 20_000 // scale, 5_000 // scale


def first_out_first(bunch):
    """Swap the earliest-emitted particle into the bunch's first place. The first particle is
    the reference of a time-based bunch's statistics (the space-charge kicks take them while
    the cathode still emits); while it has not left the cathode the centroid stands in for it."""
    k = int(np.argmin(bunch.get_phase_space("%t0")[:, 0]))
    a, b = bunch[0], bunch[k]
    for name in ("X", "Y", "Z", "Px", "Py", "Pz", "t0"):
        va, vb = getattr(a, name), getattr(b, name)
        setattr(a, name, vb)
        setattr(b, name, va)
    return bunch


cathode = first_out_first(V.Bunch6dT(laser, n_injector))
cathode_scan = first_out_first(V.Bunch6dT(laser, n_scan))  # a smaller bunch for the scans
sigma_cathode = cathode.get_info().sigma_X  # mm


# Space charge: in the gun a free-space particle-in-cell engine whose cathode plane z = 0
# adds the image charges while the bunch is near it; downstream the start-up engine
# (cvar.SC_engine, 32^3 nodes, no mirror). The scan's smaller bunches take 16^3 nodes.
# Kicks every 10 mm/c in the Volume (25 mm/c for the scan) and 30 along the line.
sc_line = V.cvar.SC_engine
sc_gun = V.SpaceCharge_PIC_FreeSpace(32, 32, 32)
sc_gun.set_mirror(0.0)
sc_gun_scan = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)
sc_gun_scan.set_mirror(0.0)
sc_line_scan = V.SpaceCharge_PIC_FreeSpace(16, 16, 16)


def gun_volume(B, bunch, sc=None, sc_dt=10.0):
    """The gun and a 0.2 m solenoid (a current sheet of 50 mm radius, entrance at 0.15 m) in a
    Volume whose exit plane lies at 0.8 m, 0.45 m beyond the solenoid. The fringe has not quite
    gone there: Bz is 1.8e-3 of the solenoid's peak, and the beam handed on keeps that share of
    the field's canonical momentum, so Busch's theorem holds on the plane to about 0.3 %."""
    v = V.Volume()
    v.add(gun_rf, 0, 0, 0)
    v.add(V.Solenoid(0.2, B, 0.05), 0, 0, 0.15)
    v.set_s1(0.8)
    v.odeint_algorithm = "rk4"
    v.dt_mm = 0.5  # the first trial step: rk4 adapts its steps to the tolerance
    v.odeint_epsabs = 1e-5  # mm and MeV/c: the default 1e-3 MeV/c would blur a 1 mrad beam by 1 %
    v.tt_dt_mm, v.tt_select = 20.0, "active"  # a sample every 20 mm/c of the particles emitted so far
    v.sc_dt_mm = sc_dt if sc else 0.0
    v.verbosity = 0
    V.cvar.SC_engine = sc  # None: no space charge
    v.track(bunch)
    V.cvar.SC_engine = sc_line
    return v


# The line downstream: 0.7 m of drift, a 9-cell booster (standing wave, first harmonic
# 25 MV/m over 0.45 m), 1 m of drift; the transport table has a row after every element.
booster = V.SW_Structure(25e6, F_RF, 0.05, 9)
booster.set_t0(0.0)


def downstream(phid, sc=False):
    booster.set_phid(phid)
    booster.set_sc_nsteps(0)  # the booster is shared by all the lines: no kicks left from the last one
    line = V.Lattice()
    for _ in range(7):
        line.append(V.Drift(0.1))
    line.append_ref(booster)
    for _ in range(10):
        line.append(V.Drift(0.1))
    if sc:
        line.distribute_sc_nsteps(30)
    return line


B_scan, B_nominal = [0.0, 0.10, 0.14, 0.16, 0.17, 0.18, 0.20], 0.17  # T
scan_exit = {B: gun_volume(B, cathode_scan).get_bunch_at_s1() for B in B_scan}
cathode_scan_sc = first_out_first(V.Bunch6dT(laser, n_scan // 2))  # the same charge in fewer, heavier macro-particles
scan_exit_sc = {B: gun_volume(B, cathode_scan_sc, sc_gun_scan, 25.0).get_bunch_at_s1() for B in B_scan}


# Booster crest: every 30 deg, then a parabola through the best and its neighbours 10 deg away.
def booster_gain(phid, bunch=scan_exit[B_nominal]):
    return downstream(phid).track(bunch).get_info().mean_K - bunch.get_info().mean_K


coarse = np.arange(0.0, 360.0, 30.0)
best = coarse[np.argmax([booster_gain(p) for p in coarse])]
g = [booster_gain(best + d) for d in (-10.0, 0.0, 10.0)]
phi_booster = best + 10.0 * (g[0] - g[2]) / (2 * (g[0] - 2 * g[1] + g[2]))

vol = gun_volume(B_nominal, cathode)
at_exit = vol.get_bunch_at_s1()
line = downstream(phi_booster)
final = line.track(at_exit)
columns_t = "%mean_Z %sigma_X %emitt_x %emitt_y %sigma_Z %mean_K"
columns_s = "%S %sigma_x %emitt_x %emitt_y %sigma_t %mean_K"
T_gun = vol.get_transport_table(columns_t)
T_gun[:, 0] /= 1000.0  # m
T_line = line.get_transport_table(columns_s)
# The same with space charge; the samples fall at the same places (every 20 mm/c, element ends).
vol_sc = gun_volume(B_nominal, cathode, sc_gun)
line_sc = downstream(phi_booster, sc=True)
final_sc = line_sc.track(vol_sc.get_bunch_at_s1())
T_gun_sc = vol_sc.get_transport_table(columns_t)
T_gun_sc[:, 0] /= 1000.0
T_line_sc = line_sc.get_transport_table(columns_s)

print()
print(f"photo-injector: {1e3 * laser.q_total:.0f} pC from a {1e3 * laser.lt:.0f} ps flat-top laser pulse on a "
      f"{laser.lx:.1f} mm spot, {n_injector} macro-particles")
print(f"  tracked without and with space charge: {sc_gun!r} in the gun, {sc_line!r} (the start-up engine) "
      f"downstream")
K_gun, K_end = at_exit.get_info().mean_K, final.get_info().mean_K
print(f"  gun: {1e-6 * E_gun:.0f} MV/m on the cathode, launch phase {phi_gun:+.0f} deg (the best of an on-axis "
      f"scan in NumPy): {K_gun:.4f} MeV tracked, {gains.max():.4f} MeV on the axis in NumPy, "
      f"below the field integral {field_integral:.3f} MV")
print(f"  booster: crest at {phi_booster:.1f} deg, gain {K_end - K_gun:.3f} MeV; the forward wave of a "
      f"standing wave gives a1 L / 2 = {25.0 * 0.45 / 2:.3f} MeV at v = c")
print(f"  {len(final)} of {n_injector} electrons at the end; thermal emittance on the cathode "
      f"sigma_x sqrt(2 E / 3 mc^2) = {1e3 * sigma_cathode * np.sqrt(2 * laser.le * 1e-3 / (3 * me)):.4f} mm mrad")
print("  (inside the solenoid the emittance from the kinetic momenta holds the field's share of "
      "the canonical momentum: it falls back once the beam has left the field)")
print(f"{'':9} {'---- without space charge ----':>37} {'------ with space charge ------':>37}")
print(f"{'z or S/m':>9} {'sigma_x/mm':>10} {'enx':>7} {'eny':>7} {'sigma_z/mm':>10}  "
      f"{'sigma_x/mm':>10} {'enx':>7} {'eny':>7} {'sigma_z/mm':>10} {'K/MeV':>7}")


def at(T, x):
    """The table's columns at the positions x of its first column (the tables with
    space charge have rows of their own at the kicks)."""
    return np.column_stack([np.interp(x, T[:, 0], T[:, k]) for k in range(T.shape[1])])


z_gun = np.arange(0.05, 0.8001, 0.05)
S_line = T_line[::3, 0] if (len(T_line) - 1) % 3 == 0 else np.append(T_line[::3, 0], T_line[-1, 0])
for row, rsc in zip(np.vstack([at(T_gun, z_gun), at(T_line, S_line)]), np.vstack([at(T_gun_sc, z_gun), at(T_line_sc, S_line)])):
    print(f"{row[0]:9.3f} {row[1]:10.4f} {row[2]:7.4f} {row[3]:7.4f} {row[4]:10.4f}  "
          f"{rsc[1]:10.4f} {rsc[2]:7.4f} {rsc[3]:7.4f} {rsc[4]:10.4f} {rsc[5]:7.3f}")
K_sc = final_sc.get_info().mean_K
print(f"  at the end: {len(final_sc)} electrons with space charge, {K_sc:.3f} MeV; the space-charge force "
      f"of the bunch grows its size and length and its emittance in the gun, where it is slow")

# Solenoid scan: at the gun exit the emittance is the field-free one and, in
# quadrature, e B_c sigma_x^2 / (2 m c) of the solenoid's fringe B_c on the cathode.
print(f"{'B/T':>5} {'B_c/mT':>7} {'enx at 0.8 m':>12} {'model':>7} {'enx at end':>10} {'waist S/m':>9} "
      f"{'sigma_x/mm':>10}   {'with space charge: enx at 0.8 m':>31} {'at end':>7} {'sigma_x/mm at end':>17}")
scan_rows = []
for B in B_scan:
    l = downstream(phi_booster)
    l.track(scan_exit[B])
    T = l.get_transport_table("%S %sigma_x %emitt_x")
    B_c = np.ravel(V.Solenoid(0.2, B, 0.05).get_field(0, 0, -150.0, 0)[1])[2]  # T, on the cathode
    e_exit = scan_exit[B].get_info().emitt_x
    model = np.hypot(scan_exit[0.0].get_info().emitt_x, 0.5 * 299.792458 / me * B_c * sigma_cathode ** 2)
    w = np.argmin(T[:, 1])
    waist = f"{T[w, 0]:9.2f} {T[w, 1]:10.4f}" if 0 < w < len(T) - 1 else f"{'none':>9} {'':>10}"
    V.cvar.SC_engine = sc_line_scan
    end_sc = downstream(phi_booster, sc=True).track(scan_exit_sc[B]).get_info()
    V.cvar.SC_engine = sc_line
    e_exit_sc = scan_exit_sc[B].get_info().emitt_x
    scan_rows.append((B, e_exit, model, T[-1, 2], e_exit_sc, end_sc.emitt_x))
    print(f"{B:5.2f} {1e3 * B_c:7.3f} {e_exit:12.4f} {model:7.4f} {T[-1, 2]:10.4f} {waist}   "
          f"{e_exit_sc:31.4f} {end_sc.emitt_x:7.4f} {end_sc.sigma_x:17.4f}")
scan_rows = np.array(scan_rows)

# ------------------------------------------------------------------ protons in water
# 100 MeV protons stop in 100 slabs of water 1 mm thick: each slab slows,
# straggles and scatters them in ten kicks; where they stop is the depth of
# the Bragg peak, compared with the range of the mean stopping power
# (the Bethe formula of the same material, integrated down to the energy
# where it stops being valid).
print("\n100 MeV protons in water (100 x Absorber(0.001, 'water'))")
T0, n_p = 100.0, 20_000 // scale
X = np.zeros((n_p, 10))
X[:, 5] = np.sqrt(T0 * (T0 + 2 * mp))
X[:, 6], X[:, 7], X[:, 8], X[:, 9] = mp, 1.0, 1.0, np.arange(1, n_p + 1)
water = V.Lattice()
for _ in range(100):
    water.append(V.Absorber(0.001, "water"))
water.set_tt_nsteps(0)  # every proton stops: no table of the empty end
water.track(V.Bunch6d(X))
stops = water.get_lost_particles()
depth = 100.0 * stops[:, 6]  # cm


def bethe_water(T):
    """-dE/dx of protons in water, MeV/cm, and the log term of the formula."""
    me_ = V.cvar.electronmass
    E = T + mp
    b2, bg2, g = 1.0 - (mp / E) ** 2, (E * E - mp * mp) / mp**2, E / mp
    Tmax = 2 * me_ * bg2 / (1 + 2 * g * me_ / mp + (me_ / mp) ** 2)
    L = 0.5 * np.log(2 * me_ * bg2 * Tmax / 79.7e-6**2)
    return 0.307075 * 0.55509 / b2 * (L - b2), L


T_grid = np.geomspace(0.05, T0, 20_000)
dEdx, L = bethe_water(T_grid)
valid = L > 1.0
T_v, inv = T_grid[valid], 1.0 / dEdx[valid]
R_csda = float(np.sum(0.5 * (inv[1:] + inv[:-1]) * np.diff(T_v)))
q16, q50, q84 = np.percentile(depth, [16, 50, 84])
print(f"  stopped {len(stops)} of {n_p}; median depth {q50:.3f} cm, range of the mean stopping power {R_csda:.3f} cm")
print(f"  range straggling (half the 16-84 % width) {10 * 0.5 * (q84 - q16):.2f} mm = "
      f"{100 * 0.5 * (q84 - q16) / q50:.2f} % of the range (Bohr's estimate for water: about 1.1-1.2 %)")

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

    fig, ax = plt.subplots(2, 2, figsize=(12, 8))
    # The same colour for a stretch of the line, solid without and dashed with space charge.
    runs = ((T_gun, T_gun_sc, "C0", "gun and solenoid (Volume, time-based)"),
            (T_line, T_line_sc, "C1", "booster line (Lattice, s-based)"))
    for T, T_sc, colour, label in runs:
        for a, k in ((ax[0, 0], 2), (ax[0, 1], 4), (ax[1, 0], 1)):
            a.plot(T[:, 0], T[:, k], ".-", ms=3, color=colour, label=label)
            a.plot(T_sc[:, 0], T_sc[:, k], ".--", ms=3, color=colour, label=label + ", space charge")
    ax[0, 0].set(xlabel="z or S / m", ylabel="enx / mm mrad", yscale="log", title="normalised emittance")
    ax[0, 1].set(xlabel="z or S / m", ylabel="sigma_z or c sigma_t / mm", title="bunch length")
    ax[1, 0].set(xlabel="z or S / m", ylabel="sigma_x / mm", title=f"rms size, solenoid at {B_nominal} T")
    for a in (ax[0, 0], ax[0, 1], ax[1, 0]):
        a.legend(fontsize=7)
    ax[1, 1].plot(scan_rows[:, 0], scan_rows[:, 1], "o-", label="tracked, gun exit")
    ax[1, 1].plot(scan_rows[:, 0], scan_rows[:, 2], "--", label="field-free and cathode term in quadrature")
    ax[1, 1].plot(scan_rows[:, 0], scan_rows[:, 3], "s:", label="tracked, end of the line")
    ax[1, 1].plot(scan_rows[:, 0], scan_rows[:, 4], "^-", label="with space charge, gun exit")
    ax[1, 1].plot(scan_rows[:, 0], scan_rows[:, 5], "v:", label="with space charge, end of the line")
    ax[1, 1].set(xlabel="solenoid field / T", ylabel="enx / mm mrad", title="solenoid scan")
    ax[1, 1].legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(out / "injector.png", dpi=120)
    print(f"plots written to {out / 'phase_space.png'}, {out / 'fodo_line.png'} and {out / 'injector.png'}")
print(f"bunch files (native .dat and SDDS) written to {out}/")
