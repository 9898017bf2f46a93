"""References for space charge at a photocathode, computed here from
electrostatics alone (no part of the library):

- the continuum model of an emitted bunch: every electron's charge spread
  uniformly over the disk that the laser spot gives, so that the bunch is a
  stack of coaxial uniform charge sheets of radius R, each with its image in
  the cathode plane, pushing each other with the mean normal field of a
  uniform disk over a coaxial disk (a Hankel integral, tabulated once);
- the space-charge-limited emission of a flat gap in that model: sheets
  emitted one after the other into the applied field, moving as rigid disks
  and lost when they fall back onto the cathode; and the same resolved in
  radius, each sheet cut into rings of equal area that move on their own;
- a direct sum over electron pairs with every image charge explicit, for
  the electrons of a snapshot that stand clear of the cathode.

Units as the library's: mm, mm/c, MeV/c, and forces in MeV/m."""
import math

import numpy as np
from scipy.special import exp1, j1

ME = 0.51099895
QE = 1.602176634e-19
EPS0 = 8.8541878128e-12
K_C = QE / (4 * math.pi * EPS0)  # e/(4 pi eps0), CODATA 2018: MeV/m between two elementary charges 1 mm apart


def sheet_pull(charge, R):
    """e sigma / (2 epsilon0) in MeV/m of a charge (C) on a disk of radius R (mm)."""
    return charge / (math.pi * (R * 1e-3) ** 2) / (2 * EPS0) / 1e6


def _disk_mean_table():
    """g(t) = int_0^inf 2 J1(x)^2 / x exp(-x t) dx: the mean over a disk of
    radius R of the normal field of a coaxial uniform disk of the same radius
    at the distance t R, in units of sigma / (2 epsilon0). Simpson's rule to
    x = 2000 (or where exp(-x t) < 2e-22) and the tail's mean 2 / (pi x^2)
    beyond: better than 1e-5."""
    t = np.concatenate([[0.0], np.geomspace(1e-7, 40.0, 241)])
    g = np.empty(len(t))

    def grid(X, n):
        x = np.linspace(1e-12, X, n)
        w = np.full(n, 2.0)
        w[1:-1:2] = 4.0
        w[0] = w[-1] = 1.0
        return x, w * (x[1] - x[0]) / 3, 2 * j1(x) ** 2 / x

    wide = grid(2000.0, 100_001)
    for i, ti in enumerate(t):
        X = 2000.0 if ti == 0 else min(2000.0, 50.0 / ti)  # beyond, exp(-x t) < 2e-22
        x, w, f = wide if X == 2000.0 else grid(X, 20_001)
        tail = 2 / (math.pi * X) if ti == 0 else 2 / math.pi * (math.exp(-X * ti) / X - ti * exp1(X * ti))
        g[i] = np.sum(w * f * np.exp(-x * ti)) + (tail if X == 2000.0 else 0.0)
    return t, g


_T, _G = None, None


def disk_mean_field(d, R):
    """Mean normal field over a disk of radius R of a coaxial uniform disk of
    radius R at the distance |d|, in units of sigma / (2 epsilon0); beyond 40 R
    the two disks' point-charge law R^2 / (2 d^2)."""
    global _T, _G
    if _T is None:
        _T, _G = _disk_mean_table()
    t = np.abs(np.asarray(d, dtype=float)) / R
    far = t > _T[-1]
    lt = np.log(np.maximum(t, 1e-7))
    out = np.interp(lt, np.log(_T[1:]), _G[1:])
    out = np.where(t < 1e-7, 1.0 - (1.0 - _G[1]) * t / 1e-7, out)
    return np.where(far, 0.5 / np.maximum(t, _T[-1]) ** 2, out)


def sheet_forces(z, q, R, on=None):
    """Fz (MeV/m) on electron sheets at heights z (mm) above the cathode from
    all the sheets, charges q (C, positive numbers for electrons), and their
    images; on: heights at which to evaluate (default z), where a sheet at
    the same height counts half below and half above."""
    z = np.asarray(z, dtype=float)
    q = np.asarray(q, dtype=float)
    on = z if on is None else np.asarray(on, dtype=float)
    unit = sheet_pull(1.0, R)  # per coulomb
    F = np.zeros(len(on))
    for start in range(0, len(on), 2048):
        zi = on[start:start + 2048, None]
        d = zi - z[None, :]
        own = np.sign(d) * disk_mean_field(d, R)  # electrons repel
        image = -disk_mean_field(zi + z[None, :], R)  # positive images attract
        F[start:start + 2048] = unit * ((own + image) @ q)
    return F


def emission(charge, R, duration, E0, sheets=400, pz0=1e-3, dt=None, t_end=None, field=disk_mean_field, born=None):
    """Space-charge-limited emission of a flat gap: `sheets` equal sheets of
    the charge (C) on a disk of radius R (mm), emitted evenly over `duration`
    (mm/c) from t = 0, or at the times `born` (mm/c, from t = 0, one per sheet),
    at pz0 (MeV/c) into the accelerating field E0 (MeV/m), rigid disks under
    the applied field and every other sheet with its image, integrated by the
    midpoint rule; a sheet back on the cathode is lost. Returns the extracted
    charge (C) and the final heights and momenta, and which sheets were lost."""
    if born is None:
        born = (np.arange(sheets) + 0.5) * duration / sheets
    born = np.sort(np.asarray(born, dtype=float))
    sheets = len(born)
    dt = duration / sheets / 4 if dt is None else dt
    t_end = 3 * duration if t_end is None else t_end
    q = charge / sheets
    z = np.zeros(sheets)
    p = np.full(sheets, pz0)
    lost = np.zeros(sheets, bool)
    unit = sheet_pull(q, R)

    def force(z, act):
        zi = z[act]
        d = zi[:, None] - zi[None, :]
        f = np.sign(d) * field(d, R) - field(zi[:, None] + zi[None, :], R)
        out = np.zeros(len(z))
        out[act] = E0 + unit * f.sum(axis=1)
        return out

    _fly(force, born, z, p, lost, dt, t_end)
    return q * np.count_nonzero(~lost), z, p, lost


def _fly(force, born, z, p, lost, dt, t_end):
    """The midpoint rule of the emission models, in place: each element
    starts at its time in `born` and moves under force(z, active) (MeV/m)
    until t_end; one back on the cathode is lost there."""
    alive = np.zeros(len(z), bool)
    t = 0.0
    while t < t_end:
        alive |= (born <= t) & ~lost
        act = alive & ~lost
        F = force(z, act)
        ph = p + 0.5e-3 * dt * F
        zh = z + 0.5 * dt * ph / np.hypot(ME, ph)
        F = force(zh, act)
        p[:] = np.where(act, p + 1e-3 * dt * F, p)
        z[:] = np.where(act, z + dt * ph / np.hypot(ME, ph), z)
        fell = act & (z < 0)
        lost |= fell
        z[fell] = 0.0
        t += dt


def direct_images(X, q, soft, on):
    """Fz (MeV/m) at the electrons `on` (indices into X) of every other
    electron at X (mm) with charge numbers q (electrons: negative), each
    with its image at -Z and the opposite charge (a macro-particle's own
    image, which vanishes as the sample grows, is left out like its own
    charge), Coulomb softened by `soft`
    (mm): the force on one electron (or one charge of q_i's sign),
    k sign(q_i) q_j r / (r^2 + soft^2)^(3/2)."""
    X = np.asarray(X, dtype=float)
    Xi = np.column_stack([X[:, 0], X[:, 1], -X[:, 2]])
    F = np.zeros(len(on))
    for start in range(0, len(on), 1024):
        idx = on[start:start + 1024]
        P = X[idx]
        out = np.zeros(len(idx))
        for src, sign in ((X, 1.0), (Xi, -1.0)):
            d = P[:, None, :] - src[None, :, :]
            r2 = (d ** 2).sum(axis=2) + soft ** 2
            w = sign * q[None, :] / r2 ** 1.5
            w[np.arange(len(idx)), idx] = 0.0  # neither itself nor its own image
            out += (w * d[:, :, 2]).sum(axis=1)
        F[start:start + 1024] = K_C * np.sign(q[idx]) * out
    return F


def annulus_mean_tables(edges, X=4000.0, n=400_001):
    """The radially resolved form of disk_mean_field: for annuli between the
    radii `edges` (mm, from 0 to R), G[t, j, i] is the mean over annulus j of
    the normal field of a uniform charge on annulus i at the distance t R, in
    units of sigma_i / (2 epsilon0) (sigma_i its surface density):
    2 / (e_j^2 - c_j^2) int_0^inf exp(-k d) B_i(k) B_j(k) / k dk with
    B(k) = b J1(k b) - a J1(k a) for an annulus from a to b. Simpson's rule
    on n points to k R = X and, beyond, the non-oscillating part of the Bessel products'
    asymptotic forms (r / (pi k^2) for each pair of equal radii). Returns the
    distances t (in units of R, from 0) and the tables."""
    edges = np.asarray(edges, dtype=float)
    R = edges[-1]
    r = edges / R
    t = np.concatenate([[0.0], np.geomspace(1e-7, 40.0, 161)])
    k = np.linspace(1e-9, X, n)
    w = np.full(n, 2.0)
    w[1:-1:2] = 4.0
    w[0] = w[-1] = 1.0
    w *= (k[1] - k[0]) / 3
    W = r[:, None] * j1(k[None, :] * r[:, None])
    B = W[1:] - W[:-1]
    area = r[1:] ** 2 - r[:-1] ** 2
    # The tail's non-oscillating part: +r for equal outer or inner radii,
    # -r where one annulus's outer radius is the other's inner one.
    m = len(area)
    share = np.zeros((m, m))
    for j in range(m):
        for i in range(m):
            share[j, i] = (r[j + 1] * (j == i) + r[j] * (j == i and j > 0)
                           - r[j + 1] * (i == j + 1) - r[j] * (i == j - 1 and j > 0))
    G = np.empty((len(t), m, m))
    for s, ts in enumerate(t):
        e = np.exp(-np.minimum(k * ts, 600.0))  # no subnormal numbers: they are slow
        tail = 1 / (math.pi * X) if ts == 0 else (math.exp(-X * ts) / X - ts * exp1(X * ts)) / math.pi
        # (einsum rather than a BLAS product, whose threads wait on a busy machine)
        G[s] = (np.einsum("ik,jk->ij", B * (w * e / k), B) + share * tail) * 2 / area[:, None]
    return t, G


def radial_emission(charge, R, born, E0, annuli=10, pz0=1e-3, dt=None, t_end=None, grid=(4000.0, 400_001)):
    """Space-charge-limited emission of a flat gap resolved in radius: the
    sheets of `emission` (equal charges emitted at the times `born`, mm/c)
    cut into `annuli` rings of equal area, each ring of each sheet a rigid
    ring moving along z under E0 (MeV/m) and the field of every other ring
    and image (annulus_mean_tables), lost when back on the cathode. Returns
    the extracted charge (C) and, per annulus, the extracted share. One
    annulus is the model of whole sheets (emission)."""
    born = np.sort(np.asarray(born, dtype=float))
    sheets = len(born)
    edges = R * np.sqrt(np.arange(annuli + 1) / annuli)
    tt, G = annulus_mean_tables(edges, *grid)
    lt = np.log(np.maximum(tt[1:], 1e-7))
    span = born[-1] - born[0]
    dt = span / sheets / 2 if dt is None else dt
    t_end = 2.5 * span if t_end is None else t_end
    q = charge / sheets / annuli
    unit = q / (math.pi * (R * 1e-3) ** 2 / annuli) / (2 * EPS0) / 1e6  # MeV/m per unit of G
    ring = np.tile(np.arange(annuli), sheets)
    birth = np.repeat(born, annuli)
    z = np.zeros(len(ring))
    p = np.full(len(ring), pz0)
    lost = np.zeros(len(ring), bool)

    def table(d, rows, cols):
        u = np.abs(d) / R
        x = np.log(np.maximum(u, 1e-7))
        s = np.clip(np.searchsorted(lt, x) - 1, 0, len(lt) - 2)
        f = (x - lt[s]) / (lt[s + 1] - lt[s])
        flat = G[1:].reshape(len(lt), -1)
        idx = rows[:, None] * annuli + cols[None, :]
        g = (1 - f) * flat[s, idx] + f * flat[s + 1, idx]
        g = np.where(u < 1e-7, G[0].reshape(-1)[idx] + (G[1].reshape(-1)[idx] - G[0].reshape(-1)[idx]) * u / 1e-7, g)
        return np.where(u > tt[-1], 0.5 / np.maximum(u, tt[-1]) ** 2 / annuli, g)

    def force(z, act):
        a = np.flatnonzero(act)
        zi, ri = z[a], ring[a]
        d = zi[:, None] - zi[None, :]
        f = np.sign(d) * table(d, ri, ri) - table(zi[:, None] + zi[None, :], ri, ri)
        out = np.zeros(len(z))
        out[a] = E0 + unit * f.sum(axis=1)
        return out

    _fly(force, birth, z, p, lost, dt, t_end)
    kept = ~lost
    return q * np.count_nonzero(kept), np.bincount(ring[kept], minlength=annuli) / sheets
