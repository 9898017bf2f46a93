#!/usr/bin/env python3
"""Writes src/matter/energy_loss_tables.cc: the tables behind the Landau and
Vavilov functions of the energy-loss fluctuations, computed once from the
integral forms of the distributions.

  Landau density       phi(l) = (1/pi) int_0^inf exp(-t ln t - l t) sin(pi t) dt
  Landau distribution  Phi(l) = 1 - (1/pi) int_0^inf exp(-t ln t - l t) sin(pi t)/t dt
  Vavilov density      p(l) = (k/pi) e^{k(1 + b2 g)} int_0^inf e^{k f1(u)} cos(k(l + ln k) u + k f2(u)) du
                       f1 = b2 (ln u - Ci u) - cos u - u Si u,  f2 = u (ln u - Ci u) + sin u + b2 Si u

phi and Phi come from adaptive quadrature (SciPy): for l < 2 along the line
Re s = e^{-1-l} through the saddle point of the Laplace inversion
(1/2 pi i) int e^{s ln s + l s} [/s] ds, where nothing cancels; above, from
the real forms. The Vavilov density comes from the trapezoid rule over the
whole u axis: the integrand continues analytically to u < 0 as its own
conjugate, so the rule converges geometrically and its only error is the
aliasing of p at l +- 2 pi m / (k du).

Output: the inverse distribution function Q_k = Phi^-1(k/1000), k = 6..982;
the coarse tables A and B (Phi^-1 at j/118.836 and 0.79124 + j/486.178, the
end entries as the sampler defines them); Chebyshev series of phi and Phi on
the intervals of the evaluation (relative error below 1e-9 against the
quadrature); for 0.01 <= kappa < 0.29 the Vavilov density on each node's own
grid of the sampler (lambda_a to lambda_b in n steps) on a grid of ln kappa and
beta^2, with lambda_b, where the Vavilov distribution function reaches
1 - 1e-4, on the same grid.

Cross-checks printed and written into the file: scipy.stats.landau (the same
law in the variable x, l = (pi/2) x + ln(pi/2)) and GSL's Landau density and
sampler (through ctypes, when libgsl is found).

The upper tail of each Vavilov node, beyond lambda_b, is written apart as its
quantiles (src/matter/vavilov_tail_tables.cc, with --tails).

Usage: python3 scripts/energy_loss_tables.py [output.cc]   (about ten minutes)
       python3 scripts/energy_loss_tables.py --tails [output.cc]   (about ten minutes)
"""
import ctypes
import ctypes.util
import math
import os
import sys
import time

import numpy as np
from numpy.polynomial import chebyshev as C
from scipy import integrate, optimize, special, stats

EULER = 0.57721566490153286
QUAD = dict(limit=4000, epsabs=0.0, epsrel=1e-13)


# ---------------------------------------------------------------- Landau law
def _zlogz(e):
    """(1 + e) ln(1 + e) - e without cancellation for small e (complex)."""
    if abs(e) < 0.1:
        return sum((-1) ** k * e ** k / (k * (k - 1)) for k in range(2, 18))
    return (1.0 + e) * np.log(1.0 + e) - e


def _contour(lam, cdf):
    """(value, log factor): the inversion integral along Re s = c, scaled by e^c.

    With s = c (1 + e), s ln s + lam s + c = c ((1 + e) ln(1 + e) - e) exactly,
    which keeps its precision when c is large."""
    c = math.exp(-(1.0 + lam))
    sigma = math.sqrt(max(c, 1.0))  # width of the saddle in y

    def g(eta):
        e = complex(0.0, sigma * eta / c)
        v = np.exp(c * _zlogz(e))
        return (v / (c * (1.0 + e))).real if cdf else v.real

    val = integrate.quad(g, 0.0, np.inf, **QUAD)[0]
    return sigma * val / math.pi, -c


def _real(lam, cdf):
    """(1/pi) int e^{-t ln t - lam t} sin(pi t) [/t] dt with t = tau / a."""
    a = max(lam, 1.0)

    def g(tau):
        t = tau / a
        if t == 0.0:
            return math.pi / a if cdf else 0.0
        v = math.exp(-t * math.log(t) - lam * t) * math.sin(math.pi * t)
        return v / tau if cdf else v / a

    return integrate.quad(g, 0.0, np.inf, **QUAD)[0] / math.pi


def phi(lam):
    if lam < 2.0:
        v, lg = _contour(lam, False)
        return v * math.exp(lg)
    return _real(lam, False)


def Phi(lam):
    if lam < 2.0:
        v, lg = _contour(lam, True)
        return v * math.exp(lg)
    return 1.0 - _real(lam, True)


def upper_Phi(lam):
    """1 - Phi(lam) for lam >= 2."""
    return _real(lam, True)


def Phi_inverse(p):
    """Phi^-1(p): SciPy's quantile, polished by Newton steps on the quadrature."""
    x = (stats.landau.ppf(p) * math.pi / 2.0) + math.log(math.pi / 2.0)
    for _ in range(3):
        F = Phi(x) if x < 2.0 else 1.0 - upper_Phi(x)
        x -= (F - p) / phi(x)
    return x


# --------------------------------------------- Chebyshev series of phi, Phi
def w_of(v):
    return 1.0 / (v - v * math.log(v) / (v + 1.0))


# Each piece: (kind of variable, lo, hi, function of v giving the series'
# target G, and the relative error measure is that of G).
#   "v": x = v;  "u": x = e^{v + 1};  "r": x = 1 / v.
def pdf_pieces():
    # phi / (e^{-1/u} / sqrt(2 pi u)), u = e^{v + 1}: the factor e^{-1/u} is the contour's own
    low = lambda v: _contour(v, False)[0] * math.sqrt(2.0 * math.pi * math.exp(v + 1.0))
    high = lambda v: phi(v) / w_of(v) ** 2
    return [("u", 0.0, math.exp(-4.5), low), ("v", -5.5, -1.0, low), ("v", -1.0, 1.0, phi), ("v", 1.0, 5.0, phi),
            ("r", 1.0 / 12.0, 1.0 / 5.0, high), ("r", 1.0 / 50.0, 1.0 / 12.0, high),
            ("r", 1.0 / 300.0, 1.0 / 50.0, high), ("r", 0.0, 1.0 / 300.0, high)]


def cdf_pieces():
    # Phi / (sqrt(u / 2 pi) e^{-1/u})
    low = lambda v: _contour(v, True)[0] * math.sqrt(2.0 * math.pi / math.exp(v + 1.0))
    high = lambda v: upper_Phi(v) / w_of(v)
    return [("u", 0.0, math.exp(-4.5), low), ("v", -5.5, -1.0, low), ("v", -1.0, 1.0, Phi), ("v", 1.0, 4.0, Phi),
            ("r", 1.0 / 12.0, 1.0 / 4.0, high), ("r", 1.0 / 50.0, 1.0 / 12.0, high),
            ("r", 1.0 / 300.0, 1.0 / 50.0, high), ("r", 0.0, 1.0 / 300.0, high)]


def v_of(kind, x):
    if kind == "v":
        return x
    if kind == "u":
        return math.log(x) - 1.0
    return 1.0 / x


def fit_piece(kind, lo, hi, G, tol=2e-10, max_degree=40):
    cache = {}

    def target(x):
        if x not in cache:
            cache[x] = G(v_of(kind, x))
        return cache[x]

    # check points strictly inside (the end x = 0 stands for v = -inf or +inf)
    xs = lo + (hi - lo) * (0.5 - 0.5 * np.cos(np.linspace(0.002, 0.998, 301) * math.pi))
    ref = np.array([target(x) for x in xs])
    for n in range(6, max_degree + 1, 2):
        nodes = np.cos(math.pi * (np.arange(n + 1) + 0.5) / (n + 1))
        vals = np.array([target(lo + (hi - lo) * (t + 1.0) / 2.0) for t in nodes])
        c = C.chebfit(nodes, vals, n)
        t = (2.0 * xs - lo - hi) / (hi - lo)
        err = np.max(np.abs(C.chebval(t, c) / ref - 1.0))
        if err < tol:
            return c, err
    raise RuntimeError("no fit of degree <= %d on [%g, %g] (%s): %g" % (max_degree, lo, hi, kind, err))


# ----------------------------------------------------------- Vavilov law
def _vavilov_terms(u, beta2):
    safe = np.where(u == 0.0, 1.0, u)
    si, ci = special.sici(safe)
    lnmci = np.where(u == 0.0, -EULER, np.log(safe) - ci)
    si = np.where(u == 0.0, 0.0, si)
    return beta2 * lnmci - np.cos(u) - u * si, u * lnmci + np.sin(u) + beta2 * si


def vavilov_pdf(lams, kappa, beta2, period=None):
    """p at lams; period: the aliasing distance in lambda (default 3 times the span)."""
    lams = np.atleast_1d(np.asarray(lams, float))
    if period is None:
        period = max(3.0 * (lams.max() - min(lams.min(), -6.0)), 200.0)
    du = 2.0 * math.pi / (kappa * period)
    umax = 40.0 / kappa  # |integrand| ~ e^{-pi kappa u / 2}
    u = np.arange(0.0, umax, du)
    f1, f2 = _vavilov_terms(u, beta2)
    g = np.exp(kappa * (1.0 + beta2 * EULER) + kappa * f1) * du
    g[0] *= 0.5
    out = np.empty(lams.size)
    for k0 in range(0, lams.size, 512):
        L = lams[k0:k0 + 512]
        out[k0:k0 + 512] = np.cos(kappa * (L[:, None] + math.log(kappa)) * u[None, :] + kappa * f2[None, :]) @ g
    return kappa / math.pi * out


def lambda_b_of(kappa, beta2, target=1.0 - 1e-4):
    """Where the Vavilov distribution function reaches target."""
    lo, hi = -6.0, 6.0 / kappa + 30.0  # nothing below; beyond, several collisions near T_max
    lam = np.linspace(lo, hi, int((hi - lo) / 0.05) + 1)
    p = vavilov_pdf(lam, kappa, beta2)
    F = integrate.cumulative_simpson(p, x=lam, initial=0.0)
    assert abs(F[-1] - 1.0) < 1e-7 and abs(p[0]) < 1e-12, (kappa, beta2, F[-1], p[0])
    k = int(np.searchsorted(F, target))
    return float(optimize.brentq(lambda x: F[k - 1] + integrate.quad(
        lambda y: vavilov_pdf([y], kappa, beta2)[0], lam[k - 1], x, epsabs=1e-13)[0] - target, lam[k - 1], lam[k]))


# The upper tail beyond lambda_b, the last TAIL_MASS of the law, held as its
# quantiles at TAIL_POINTS + 1 fractions v of that mass: v = k / TAIL_POINTS
# for k < TAIL_POINTS, and the last at 1 - 1e-4 (the law's 1 - 1e-8), so that
# draws from the tail reach the several collisions near T_max that give the
# law its variance.
TAIL_MASS = 1e-4
TAIL_POINTS = 64
TAIL_FRACTIONS = np.append(np.arange(TAIL_POINTS) / TAIL_POINTS, 1.0 - 1e-4)


def vavilov_tail_quantiles(kappa, beta2):
    """lambda at which the mass above is TAIL_MASS (1 - v), for v in TAIL_FRACTIONS."""
    lo, hi = -6.0, 8.0 / kappa + 40.0
    lam = np.linspace(lo, hi, int((hi - lo) / 0.05) + 1)
    p = vavilov_pdf(lam, kappa, beta2)
    # the mass above each point, summed from the top where it is smallest
    above = integrate.cumulative_simpson(p[::-1], x=-lam[::-1], initial=0.0)[::-1]
    total = integrate.simpson(p, x=lam)
    assert abs(total - 1.0) < 1e-7, (kappa, beta2, total)
    targets = TAIL_MASS * (1.0 - TAIL_FRACTIONS)
    keep = above > 0.0
    # ln(mass above) falls monotonically with lambda; interpolate in it
    la, ll = np.log(above[keep])[::-1], lam[keep][::-1]
    la, first = np.unique(la, return_index=True)
    return np.interp(np.log(targets), la, ll[first])


def vavilov_tails():
    """The tail quantiles at every (ln kappa, beta^2) node, in parallel."""
    from concurrent.futures import ProcessPoolExecutor
    args = [(math.exp(l), b2) for l in LN_KAPPA_NODES for b2 in BETA2_NODES]
    with ProcessPoolExecutor(max_workers=2) as pool:
        q = list(pool.map(vavilov_tail_quantiles, *zip(*args)))
    return np.array(q).reshape(LN_KAPPA_NODES.size, BETA2_NODES.size, TAIL_FRACTIONS.size)


def write_tails(out_path):
    t0 = time.time()
    q = vavilov_tails()
    with open(out_path, "w") as f:
        f.write("// Generated by scripts/energy_loss_tables.py --tails; do not edit.\n")
        f.write('#include "vireloc/matter/energy_loss_tables.hh"\n\nnamespace energy_loss_tables {\n\n')
        f.write("const double vavilov_tail_mass = %s;\n" % fmt(TAIL_MASS))
        f.write("const int vavilov_tail_points = %d;\n" % TAIL_POINTS)
        f.write("const double vavilov_tail_last_fraction = %s;\n" % fmt(TAIL_FRACTIONS[-1]))
        f.write("// [ln kappa node][beta^2 node][k], k = 0 .. vavilov_tail_points\n")
        f.write(array_text("vavilov_tail", q.ravel(), per_line=6, digits=12))
        f.write("\n}  // namespace energy_loss_tables\n")
    print("wrote %s (%.0f s)" % (out_path, time.time() - t0))


VAVILOV_ROWS = [  # (kappa from, kappa to, n, lambda_a)
    (0.22, 0.29, 150, -3.05),
    (0.12, 0.22, 200, -3.04),
    (0.02, 0.12, 200, -3.03),
    (0.01, 0.02, 200, -3.03),
]
# One grid of ln kappa for every table: from 0.01 (one node below) past 0.29
# (two nodes above), so that cubic interpolation has its four nodes everywhere.
DLNK = 0.1
LN_KAPPA0 = math.log(0.01) - DLNK
LN_KAPPA_NODES = LN_KAPPA0 + DLNK * np.arange(int(math.ceil(math.log(0.29 / 0.01) / DLNK)) + 3)
BETA2_NODES = np.linspace(0.0, 1.0, 11)


def row_nodes(lo, hi):
    """Indices of the ln kappa nodes a row needs: one below lo, two above hi."""
    i0 = int(math.floor((math.log(lo) - LN_KAPPA0) / DLNK + 1e-9)) - 1
    i1 = int(math.floor((math.log(hi) - LN_KAPPA0) / DLNK + 1e-9)) + 2
    return max(i0, 0), min(i1, LN_KAPPA_NODES.size - 1)


# ------------------------------------------------------------------- GSL
class _GslRngType(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("max", ctypes.c_ulong), ("min", ctypes.c_ulong),
                ("size", ctypes.c_size_t), ("set", ctypes.c_void_p), ("get", ctypes.c_void_p),
                ("get_double", ctypes.c_void_p)]


class _GslRng(ctypes.Structure):
    _fields_ = [("type", ctypes.POINTER(_GslRngType)), ("state", ctypes.c_void_p)]


def gsl_landau():
    """(density, sampler at a given u) of GSL, or None."""
    name = ctypes.util.find_library("gsl")
    if not name:
        return None
    ctypes.CDLL(ctypes.util.find_library("gslcblas") or "libgslcblas.so", mode=ctypes.RTLD_GLOBAL)
    lib = ctypes.CDLL(name)
    lib.gsl_ran_landau_pdf.restype = ctypes.c_double
    lib.gsl_ran_landau_pdf.argtypes = [ctypes.c_double]
    lib.gsl_ran_landau.restype = ctypes.c_double
    lib.gsl_ran_landau.argtypes = [ctypes.POINTER(_GslRng)]
    current = [0.5]
    GET = ctypes.CFUNCTYPE(ctypes.c_ulong, ctypes.c_void_p)
    GETD = ctypes.CFUNCTYPE(ctypes.c_double, ctypes.c_void_p)
    get = GET(lambda s: int(current[0] * 4294967296.0))
    getd = GETD(lambda s: current[0])
    t = _GslRngType(b"fixed", 4294967295, 0, 0, None, ctypes.cast(get, ctypes.c_void_p),
                    ctypes.cast(getd, ctypes.c_void_p))
    r = _GslRng(ctypes.pointer(t), None)
    keep = (get, getd, t)

    def sample(u):
        current[0] = u
        return lib.gsl_ran_landau(ctypes.byref(r))

    sample.keep = keep
    return lib.gsl_ran_landau_pdf, sample


# ---------------------------------------------------------------- output
def fmt(x):
    return repr(float(x))


def array_text(name, values, ctype="double", per_line=4, digits=None):
    vals = [fmt(v) if digits is None else "%.*g" % (digits, v) for v in values]
    lines = [", ".join(vals[i:i + per_line]) for i in range(0, len(vals), per_line)]
    return "const %s %s[%d] = {\n    %s};\n" % (ctype, name, len(vals), ",\n    ".join(lines))


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "src", "matter", "energy_loss_tables.cc")
    t0 = time.time()
    notes = []

    # inverse distribution function
    Q = [Phi_inverse(k / 1000.0) for k in range(6, 983)]
    print("Q_6 %.7f Q_7 %.7f Q_500 %.7f Q_981 %.7f Q_982 %.7f" % (Q[0], Q[1], Q[494], Q[975], Q[976]))
    A = [Phi_inverse(j / 118.836) if 0 < j < 99 else None for j in range(100)]
    # the entries the sampler is defined with (the inner ones differ from
    # Phi^-1 by up to 2e-5 in A and 0.17 in B, at B_98)
    A[0], A[1], A[59], A[60], A[99] = -2.57, -2.15412, 1.32887, 1.39362, 7.0
    B = [Phi_inverse(0.79124 + j / 486.178) if 0 < j < 99 else None for j in range(100)]
    B[0], B[4], B[50], B[98], B[99] = 5.5, 5.75133, 11.02508, 143.78539, 200.0
    print("Phi^-1 at A_1 %.6f A_59 %.6f A_60 %.6f B_4 %.6f B_50 %.6f B_98 %.6f  (%.0f s)" %
          tuple([Phi_inverse(j / 118.836) for j in (1, 59, 60)] +
                [Phi_inverse(0.79124 + j / 486.178) for j in (4, 50, 98)] + [time.time() - t0]))

    # density and distribution function
    fits = {}
    for label, pieces in (("pdf", pdf_pieces()), ("cdf", cdf_pieces())):
        fits[label] = []
        for kind, lo, hi, G in pieces:
            c, err = fit_piece(kind, lo, hi, G)
            fits[label].append((kind, lo, hi, c, err))
            print("%s %s [%.6g, %.6g]: degree %d, relative error %.2g" % (label, kind, lo, hi, len(c) - 1, err))
    worst = {k: max(f[4] for f in v) for k, v in fits.items()}
    notes.append("largest relative error of the series against the quadrature: density %.1e, "
                 "distribution function %.1e" % (worst["pdf"], worst["cdf"]))
    print("(%.0f s)" % (time.time() - t0))

    # Vavilov
    lb_all = np.array([[lambda_b_of(math.exp(l), b2) for b2 in BETA2_NODES] for l in LN_KAPPA_NODES])
    print("lambda_b table: %d x %d, %.4f .. %.4f (%.0f s)" %
          (LN_KAPPA_NODES.size, BETA2_NODES.size, lb_all.min(), lb_all.max(), time.time() - t0))
    rows = []
    for lo, hi, n, lam_a in VAVILOV_ROWS:
        i0, i1 = row_nodes(lo, hi)
        q = np.empty((i1 - i0 + 1, BETA2_NODES.size, n + 1))
        for i in range(i0, i1 + 1):
            for j, b2 in enumerate(BETA2_NODES):
                lb = lb_all[i, j]
                lam = lam_a + (lb - lam_a) * np.arange(n + 1) / n
                q[i - i0, j] = vavilov_pdf(lam, math.exp(LN_KAPPA_NODES[i]), b2) * (lb - lam_a)
        q[:, :, 0] = 0.0  # the sampler takes the density at lambda_a as 0
        rows.append((lo, hi, n, lam_a, i0, q))
        print("vavilov row [%g, %g): nodes %d .. %d, least density %.2g (%.0f s)" %
              (lo, hi, i0, i1, q[:, :, 1:].min(), time.time() - t0))

    # cross-checks
    grid = np.concatenate([np.linspace(-5.5, 12.0, 1751), np.geomspace(12.0, 1e5, 400)])
    ref_pdf = np.array([phi(v) for v in grid])
    sp = stats.landau.pdf((grid - math.log(math.pi / 2)) / (math.pi / 2)) / (math.pi / 2)
    notes.append("scipy.stats.landau against the quadrature, density at -5.5 <= l <= 1e5: largest relative "
                 "difference %.1e" % np.max(np.abs(sp / ref_pdf - 1.0)))
    gsl = gsl_landau()
    if gsl:
        gpdf, gsample = gsl
        g = np.array([gpdf(v) for v in grid])
        notes.append("GSL gsl_ran_landau_pdf against the quadrature at -5.5 <= l <= 1e5: largest absolute "
                     "difference %.1e, largest relative %.1e" %
                     (np.max(np.abs(g - ref_pdf)), np.max(np.abs(g / ref_pdf - 1.0))))
        us = (np.arange(1, 1000) - 0.5) / 1000.0
        us = np.concatenate([us, [0.0071, 0.0069, 0.9809, 0.9811, 0.995, 0.9995]])
        gs = np.array([gsample(u) for u in us])
        inv = np.array([Phi_inverse(u) for u in us])
        inside = (us >= 0.007) & (us <= 0.981)
        notes.append("GSL gsl_ran_landau(u) against Phi^-1(u): largest difference %.1e for 0.007 <= u <= 0.981, "
                     "relative %.1e outside" % (np.max(np.abs(gs - inv)[inside]),
                                                np.max(np.abs(gs / inv - 1.0)[~inside])))
    for n_ in notes:
        print(n_)

    # write
    with open(out_path, "w") as f:
        f.write("// Generated by scripts/energy_loss_tables.py; do not edit.\n")
        for n_ in notes:
            f.write("// %s.\n" % n_)
        f.write('#include "vireloc/matter/energy_loss_tables.hh"\n\nnamespace energy_loss_tables {\n\n')
        f.write("// Phi^-1(k / 1000), k = 6 .. 982.\n")
        f.write(array_text("landau_quantiles", Q))
        f.write("\n// Phi^-1(j / 118.836) and Phi^-1(0.79124 + j / 486.178), but for the entries the coarse sampler is defined with.\n")
        f.write(array_text("landau_coarse_A", A))
        f.write(array_text("landau_coarse_B", B))
        for label in ("pdf", "cdf"):
            f.write("\nconst ChebyshevPiece landau_%s_pieces[%d] = {\n" % (label, len(fits[label])))
            for kind, lo, hi, c, err in fits[label]:
                f.write("    {%s, %s, %d, {%s}},\n" % (fmt(lo), fmt(hi), len(c) - 1, ", ".join(fmt(x) for x in c)))
            f.write("};\n")
        f.write("\n")
        for r, (lo, hi, n, lam_a, i0, q) in enumerate(rows):
            f.write(array_text("vavilov_density_%d" % r, q.ravel(), per_line=8, digits=10))
        f.write("\nconst VavilovRow vavilov_rows[%d] = {\n" % len(rows))
        for r, (lo, hi, n, lam_a, i0, q) in enumerate(rows):
            f.write("    {%s, %s, %d, %s, %d, %d, vavilov_density_%d},\n" % (fmt(lo), fmt(hi), n, fmt(lam_a), i0, q.shape[0], r))
        f.write("};\n\n")
        f.write("const double vavilov_ln_kappa0 = %s;\n" % fmt(LN_KAPPA0))
        f.write("const double vavilov_ln_kappa_step = %s;\n" % fmt(DLNK))
        f.write("const int vavilov_ln_kappa_nodes = %d;\n" % LN_KAPPA_NODES.size)
        f.write("const double vavilov_beta2_step = %s;\n" % fmt(BETA2_NODES[1] - BETA2_NODES[0]))
        f.write("const int vavilov_beta2_nodes = %d;\n" % BETA2_NODES.size)
        f.write("// lambda_b at [ln kappa node][beta^2 node]\n")
        f.write(array_text("vavilov_lambda_b", lb_all.ravel(), per_line=6))
        f.write("\n}  // namespace energy_loss_tables\n")
    print("wrote %s (%.0f s)" % (out_path, time.time() - t0))


if __name__ == "__main__":
    if "--tails" in sys.argv[1:]:
        rest = [a for a in sys.argv[1:] if a != "--tails"]
        write_tails(rest[0] if rest else os.path.join(
            os.path.dirname(os.path.abspath(__file__)), "..", "src", "matter", "vavilov_tail_tables.cc"))
    else:
        main()
