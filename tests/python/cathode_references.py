"""References for space charge at a photocathode, computed here from
electrostatics alone (no part of the library):

- the continuum model of an emitted bunch: every electron's charge spread
  uniformly over the disk that the laser spot gives, so that the bunch is a
  stack of coaxial uniform charge sheets of radius R, each with its image in
  the cathode plane, pushing each other with the mean normal field of a
  uniform disk over a coaxial disk (a Hankel integral, tabulated once);
- the space-charge-limited emission of a flat gap in that model: sheets
  emitted one after the other into the applied field, moving as rigid disks
  and lost when they fall back onto the cathode;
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
        g[i] = w @ (f * np.exp(-x * ti)) + (tail if X == 2000.0 else 0.0)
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
    alive = np.zeros(sheets, bool)
    lost = np.zeros(sheets, bool)
    unit = sheet_pull(q, R)

    def force(z, act):
        zi = z[act]
        d = zi[:, None] - zi[None, :]
        f = np.sign(d) * field(d, R) - field(zi[:, None] + zi[None, :], R)
        out = np.zeros(len(z))
        out[act] = E0 + unit * f.sum(axis=1)
        return out

    t = 0.0
    while t < t_end:
        alive |= (born <= t) & ~lost
        act = alive & ~lost
        F = force(z, act)
        ph = p + 0.5e-3 * dt * F
        zh = z + 0.5 * dt * ph / np.hypot(ME, ph)
        F = force(zh, act)
        p = np.where(act, p + 1e-3 * dt * F, p)
        z = np.where(act, z + dt * ph / np.hypot(ME, ph), z)
        fell = act & (z < 0)
        lost |= fell
        z[fell] = 0.0
        t += dt
    return q * np.count_nonzero(~lost), z, p, lost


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
