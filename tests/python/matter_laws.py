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
}
DENSITY = {"water": 1.0, "beryllium": 1.848, "titanium": 4.54, "copper": 8.96, "tungsten": 19.3,
           "liquid_hydrogen": 0.0708}
X0 = {"water": 36.08, "beryllium": 35.28, "titanium": 3.56, "copper": 1.436, "tungsten": 0.3504,
      "liquid_hydrogen": 890.4}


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
