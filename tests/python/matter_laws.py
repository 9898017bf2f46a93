"""Reference laws of the matter tests, computed here from theory alone:
Moliere's multiple-scattering distribution in Bethe's form and the Vavilov
energy-loss distribution from its integral form, with the Gaussian-core
estimator the tests apply alike to drawn angles and to Moliere's density."""
import math

import numpy as np
from scipy import integrate, special

EULER = 0.5772156649015329
ALPHA = 1 / 137.035999084
HBARC = 197.3269804  # MeV fm
BOHR = 52917.721  # fm
K_SCAT = 4 * math.pi * 6.02214076e23 * (2.8179403262e-13) ** 2 * 0.51099895**2  # MeV^2 cm^2 / g

# (Z, A, mass fraction) of the elements of the materials, and the densities
ELEMENTS = {
    "water": [(1, 1.008, 2 * 1.008 / (2 * 1.008 + 15.999)), (8, 15.999, 15.999 / (2 * 1.008 + 15.999))],
    "beryllium": [(4, 4 / 0.44384, 1.0)],
    "titanium": [(22, 47.867, 1.0)],
    "copper": [(29, 63.546, 1.0)],
    "tungsten": [(74, 183.84, 1.0)],
    "liquid_hydrogen": [(1, 1.008, 1.0)],
    "aluminium": [(13, 26.9815, 1.0)],
}
DENSITY = {"water": 1.0, "beryllium": 1.848, "titanium": 4.54, "copper": 8.96, "tungsten": 19.3,
           "liquid_hydrogen": 0.0708, "aluminium": 2.699}
X0 = {"water": 36.08, "beryllium": 35.28, "titanium": 3.56, "copper": 1.436, "tungsten": 0.3504,
      "liquid_hydrogen": 890.4, "aluminium": 8.897}


# ------------------------------------------------------------ Moliere
def moliere_parameters(material, length_cm, m, P, z=1.0):
    """(chi_c (rad), B) of Moliere's theory for a layer: chi_c^2 with Z(Z + 1)
    per element, the screening angle of Thomas-Fermi atoms with Moliere's
    Coulomb correction, combined over the elements by their weight Z(Z + 1)."""
    beta = P / math.hypot(m, P)
    t = DENSITY[material] * length_cm
    weights, ln_chi_a2 = 0.0, 0.0
    for Z, A, w in ELEMENTS[material]:
        weight = w * Z * (Z + 1) / A
        chi0 = HBARC / (P * 0.885 * BOHR * Z ** (-1 / 3))
        a = Z * z * ALPHA / beta
        ln_chi_a2 += weight * math.log(chi0**2 * (1.13 + 3.76 * a * a))
        weights += weight
    chi_c2 = K_SCAT * z * z * t * weights / (P * beta) ** 2
    b = math.log(chi_c2 / (math.exp(2 * EULER - 1) * math.exp(ln_chi_a2 / weights)))
    if b <= 1:  # fewer collisions than Moliere's theory can describe
        return math.sqrt(chi_c2), math.nan
    B = b + math.log(b) + 1.0
    for _ in range(200):
        B = b + math.log(B)
    return math.sqrt(chi_c2), B


def _moliere_terms(v):
    """The projected f^(n)(v), n = 0, 1, 2, of Bethe's expansion:
    (1 / (pi n!)) int_0^inf cos(v u) e^{-u^2/4} (u^2/4 ln(u^2/4))^n du."""
    u = np.linspace(0.0, 16.0, 16001)
    q = u * u / 4
    lnq = np.where(q > 0, np.log(np.where(q > 0, q, 1.0)), 0.0)
    g = np.exp(-q)
    out = []
    for n in range(3):
        h = g * (q * lnq) ** n / math.factorial(n)
        out.append(integrate.simpson(np.cos(np.outer(v, u)) * h, x=u, axis=1) / math.pi)
    return out


_GRID = np.linspace(0.0, 12.0, 2401)
_TERMS = _moliere_terms(_GRID)


def moliere_projected(theta, chi_c, B):
    """Moliere's density of one projected angle (theta in rad) to 1 / B^2."""
    v = np.abs(theta) / (chi_c * math.sqrt(B))
    f = sum(np.interp(v, _GRID, t) / B**n for n, t in enumerate(_TERMS))
    return f / (chi_c * math.sqrt(B))


TRUNCATED = 1 - 4 * math.exp(-2) / math.sqrt(2 * math.pi) / math.erf(2 / math.sqrt(2))


def core_width(t):
    """The sigma of the Gaussian core of drawn angles: the second moment
    within +-2 sigma, corrected for the truncation, iterated from the median
    absolute deviation."""
    s = 1.4826 * np.median(np.abs(t - np.median(t)))
    for _ in range(100):
        inside = t[np.abs(t) < 2 * s]
        s, old = math.sqrt(np.mean(inside**2) / TRUNCATED), s
        if abs(s - old) < 1e-10 * s:
            break
    return s


def moliere_core_width(chi_c, B):
    """The same estimator applied to Moliere's projected density."""
    s = chi_c * math.sqrt(B / 2)
    for _ in range(200):
        x = np.linspace(0.0, 2 * s, 4001)
        f = moliere_projected(x, chi_c, B)
        s, old = math.sqrt(integrate.simpson(x * x * f, x=x) / integrate.simpson(f, x=x) / TRUNCATED), s
        if abs(s - old) < 1e-12 * s:
            break
    return s


# ------------------------------------------------------------ Vavilov
def vavilov_law(kappa, beta2, step=0.01):
    """(lambda, density, distribution function) of the Vavilov law on an even
    grid, from its characteristic function by one FFT: in s = kappa u,
    p(lambda) = (1/pi) Re int_0^inf G(s) e^{i s lambda} ds,
    G = exp(kappa (1 + beta2 gamma) + kappa f1(s/kappa) + i (s ln kappa + kappa f2(s/kappa))),
    f1 = beta2 (ln u - Ci u) - cos u - u Si u,  f2 = u (ln u - Ci u) + sin u + beta2 Si u.
    The grid runs from -8 over a period that holds the whole law."""
    lo = -8.0
    period = 1.5 / kappa + 200.0
    N = 1 << int(math.ceil(math.log2(period / step)))
    ds = 2 * math.pi / (N * step)
    s = ds * np.arange(N)
    keep = s < 60.0  # |G| falls as e^{-pi s / 2}
    sk = s[keep]
    u = sk / kappa
    safe = np.where(u == 0, 1.0, u)
    si, ci = special.sici(safe)
    lnmci = np.where(u == 0, -EULER, np.log(safe) - ci)
    si = np.where(u == 0, 0.0, si)
    f1 = beta2 * lnmci - np.cos(u) - u * si
    f2 = u * lnmci + np.sin(u) + beta2 * si
    G = np.zeros(N, complex)
    G[keep] = np.exp(kappa * (1 + beta2 * EULER) + kappa * f1 + 1j * (sk * math.log(kappa) + kappa * f2))
    G[0] *= 0.5
    G *= np.exp(1j * s * lo) * ds
    p = (np.fft.ifft(G) * N).real / math.pi
    lam = lo + step * np.arange(N)
    F = integrate.cumulative_trapezoid(p, lam, initial=0.0)
    return lam, p, F


# ------------------------------------------------------------ screened Rutherford, term by term
ME = 0.51099895


def rutherford_terms(material, m, P, z=1.0, electron=None):
    """The terms of the screened Rutherford law of a layer, per cm of path:
    (chi_c^2 per cm (rad^2), screening angle^2 (rad^2), largest u) with u =
    2 sin(theta / 2). Per element: the nucleus, Z^2, up to its size (hbar c
    over a radius of 0.89 fm A^(1/3)), and the atomic electrons, Z, up to the
    largest angle of a collision with a free electron at rest in the
    laboratory (sin theta = m_e / m), or, for an electron, up to the nuclear
    limit as well. Screening: Thomas-Fermi atoms with Moliere's Coulomb
    correction, alike for both terms."""
    beta = P / math.hypot(m, P)
    if electron is None:
        electron = abs(m - ME) < 1e-3 * ME
    out = []
    for Z, A, w in ELEMENTS[material]:
        per_cm = K_SCAT * z * z * DENSITY[material] * w / A / (P * beta) ** 2
        chi0 = HBARC / (P * 0.885 * BOHR * Z ** (-1 / 3))
        a = Z * z * ALPHA / beta
        a2 = chi0**2 * (1.13 + 3.76 * a * a)
        u_nucleus = min(2.0, HBARC / (0.89 * A ** (1 / 3)) / P)
        if electron or m <= ME:
            u_electron = u_nucleus
        else:
            u_electron = min(u_nucleus, 2 * math.sin(0.5 * math.asin(ME / m)))
        out.append((per_cm * Z * Z, a2, u_nucleus))
        out.append((per_cm * Z, a2, u_electron))
    return out


def transport_exponent(terms, length_cm, k):
    """Omega(k) of the small-angle transport solution: the mean number of
    collisions times the mean of 1 - J0(k u), sum over the terms of
    t chi_c^2 int_0^U 2 u (1 - J0(k u)) / (u^2 + a^2)^2 du; where k u > 60
    the oscillating J0 averages out and 1 - J0 counts as 1 (what it leaves
    out is below 1e-4 of the term)."""
    k = np.asarray(k, float)
    omega = np.zeros_like(k)
    for chi2, a2, U in terms:
        a = math.sqrt(a2)
        top = np.minimum(U, 60.0 / np.maximum(k, 1e-300))
        s = np.linspace(0.0, 1.0, 2001)
        # log grid from a 1e-3 to top, per k
        lo = math.log(a * 1e-3)
        lu = lo + np.outer(np.log(top) - lo, s)
        u = np.exp(lu)
        g = 2 * u * u * (1 - special.j0(k[:, None] * u)) / (u * u + a2) ** 2  # du = u dln u
        inner = integrate.simpson(g, x=lu, axis=1)
        inner += 1.0 / (top**2 + a2) - 1.0 / (U * U + a2)
        omega += length_cm * chi2 * inner
    return omega


class SmallAngleTransport:
    """The angular distribution behind a layer (constant momentum, small
    angles) of the screened Rutherford law term by term, from Omega(k):
    projected density (1 / pi) int cos(k t) e^{-Omega} dk."""

    def __init__(self, terms, length_cm, width):
        self.width = width  # a rough projected width (rad), for the k grid
        self.k = np.linspace(0.0, 16.0 / width, 1601)
        self.g = np.exp(-transport_exponent(terms, length_cm, self.k))

    def projected_density(self, t):
        t = np.atleast_1d(np.asarray(t, float))
        return integrate.simpson(np.cos(np.outer(t, self.k)) * self.g, x=self.k, axis=1) / math.pi

    def projected_share_beyond(self, t):
        """P(|theta_x| > t) = 1 - (2 / pi) int sin(k t) / k e^{-Omega} dk."""
        k = self.k[1:]
        v = np.concatenate(([t], np.sin(k * t) / k)) * self.g
        return 1.0 - 2.0 / math.pi * integrate.simpson(v, x=self.k)

    def projected_quantile(self, p):
        """The |theta_x| that a share p stays within."""
        from scipy import optimize
        return optimize.brentq(lambda t: 1 - self.projected_share_beyond(t) - p, 1e-3 * self.width,
                               200 * self.width, xtol=1e-6 * self.width)

    def core_width(self):
        """core_width's estimator applied to the projected density."""
        s = self.width
        for _ in range(100):
            x = np.linspace(0.0, 2 * s, 401)
            f = self.projected_density(x)
            s, old = math.sqrt(integrate.simpson(x * x * f, x=x) / integrate.simpson(f, x=x) / TRUNCATED), s
            if abs(s - old) < 1e-7 * s:
                break
        return s


def turned_back_share(material, m, P, length_cm, n, seed=1, z=1.0):
    """The share of particles whose direction turns past 90 degrees inside a
    slab, from a Monte Carlo of single collisions of the screened Rutherford
    law at all angles (the terms of rutherford_terms, 1 / (u^2 + a^2)^2 in
    dOmega = 2 pi u du) along the true path: exponential free paths, each
    collision turning the direction by theta = 2 asin(u / 2) about a uniform
    azimuth; constant momentum. Returns (share, its standard error)."""
    rng = np.random.default_rng(seed)
    terms = rutherford_terms(material, m, P, z)
    rates = np.array([chi2 * (1 / a2 - 1 / (U * U + a2)) for chi2, a2, U in terms])
    total = rates.sum()
    pick = np.cumsum(rates) / total
    lo = np.array([1 / a2 for _, a2, _ in terms])
    hi = np.array([1 / (U * U + a2) for _, a2, U in terms])
    a2s = np.array([a2 for _, a2, _ in terms])
    z_ = np.zeros(n)
    d = np.zeros((n, 3))
    d[:, 2] = 1.0
    turned = 0
    while len(z_):
        z_ = z_ + rng.exponential(1 / total, len(z_)) * d[:, 2]
        inside = z_ < length_cm
        z_, d = z_[inside], d[inside]
        k = len(z_)
        t = np.minimum(np.searchsorted(pick, rng.random(k)), len(terms) - 1)
        inverse = lo[t] - rng.random(k) * (lo[t] - hi[t])
        u2 = np.clip(1 / inverse - a2s[t], 0.0, 4.0)
        cos_t, sin_t = 1 - 0.5 * u2, np.sqrt(u2 * (1 - 0.25 * u2))
        phi = 2 * math.pi * rng.random(k)
        cp, sp = np.cos(phi), np.sin(phi)
        dx, dy, dz = d[:, 0], d[:, 1], d[:, 2]
        rho = np.sqrt(dx * dx + dy * dy)
        safe = np.where(rho > 1e-12, rho, 1.0)
        e1 = np.where(rho > 1e-12, (dx * dz * cp - dy * sp) / safe, cp)
        e2 = np.where(rho > 1e-12, (dy * dz * cp + dx * sp) / safe, sp)
        e3 = np.where(rho > 1e-12, -rho * cp, 0.0)
        d = np.stack([dx * cos_t + sin_t * e1, dy * cos_t + sin_t * e2, dz * cos_t + sin_t * e3], axis=1)
        d /= np.linalg.norm(d, axis=1)[:, None]
        back = d[:, 2] <= 0.0
        turned += int(back.sum())
        z_, d = z_[~back], d[~back]
    share = turned / n
    return share, math.sqrt(share * (1 - share) / n)
